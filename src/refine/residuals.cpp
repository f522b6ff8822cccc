/*
 * Measures whether a formula's residuals are still smooth across feature space. The constructor
 * standardises each non-constant feature over at most the first 1000 rows and records each row's
 * five nearest other rows. explained then evaluates a tree on those rows and compares the spread
 * of each residual about the overall mean with its spread about its neighbours' mean. The check
 * keeps a reference to the dataset, which must outlive it.
 */
#include "refine/residuals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "expr/compiled.h"

namespace quorvex {

namespace {

constexpr size_t kNeighbours = 5;
// Rows the check reads at most: the neighbours cost the square of them.
constexpr size_t kCheckRows = 1000;
// With fewer rows than this, n_ stays 0 and explained always returns NaN.
constexpr size_t kMinRows = 20;

}  // namespace

ResidualCheck::ResidualCheck(const Dataset& rows)
    : rows_(rows), n_(std::min(rows.n_rows(), kCheckRows)) {
  if (n_ < kMinRows) {
    n_ = 0;
    return;
  }
  const size_t d = rows.features().size();
  // Row-major, each feature over its standard deviation (a constant one
  // left out): neighbours by one feature's units would ignore the others.
  std::vector<double> x;
  size_t used = 0;
  for (size_t j = 0; j < d; ++j) {
    const double* col = rows.column(rows.column_of_feature(j)).data();
    double mean = 0.0;
    for (size_t i = 0; i < n_; ++i) mean += col[i];
    mean /= static_cast<double>(n_);
    double ss = 0.0;
    for (size_t i = 0; i < n_; ++i) ss += (col[i] - mean) * (col[i] - mean);
    const double sd = std::sqrt(ss / static_cast<double>(n_));
    // A constant column (sd 0) or a non-finite sd is skipped; `used` counts the kept features, and
    // x grows by one block of n_ values for each.
    if (!(sd > 0.0) || !std::isfinite(sd)) continue;
    x.resize((used + 1) * n_);
    for (size_t i = 0; i < n_; ++i) x[used * n_ + i] = (col[i] - mean) / sd;
    ++used;
  }
  neighbours_.assign(n_ * kNeighbours, 0);
  std::vector<std::pair<double, uint32_t>> dist(n_);
  for (size_t i = 0; i < n_; ++i) {
    for (size_t m = 0; m < n_; ++m) {
      double s = 0.0;
      for (size_t j = 0; j < used; ++j) {
        const double t = x[j * n_ + i] - x[j * n_ + m];
        s += t * t;
      }
      // The row itself gets an infinite distance so it is never its own neighbour; with n_ at
      // least 20, five other rows always exist.
      dist[m] = {m == i ? std::numeric_limits<double>::infinity() : s, static_cast<uint32_t>(m)};
    }
    std::partial_sort(dist.begin(), dist.begin() + kNeighbours, dist.end());
    for (size_t k = 0; k < kNeighbours; ++k) neighbours_[i * kNeighbours + k] = dist[k].second;
  }
}

double ResidualCheck::explained(const Expr& tree) const {
  constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
  if (n_ == 0) return kUnknown;
  // Kept per thread so that concurrent calls on different threads never share a program or buffer.
  thread_local CompiledExpr program;
  thread_local std::vector<double> r;
  r.resize(n_);
  program.compile(tree, rows_);
  evaluate_rows(program, n_, r.data());
  const std::vector<double>& y = rows_.targets();
  double mean = 0.0;
  for (size_t i = 0; i < n_; ++i) {
    // Weights of 1/σ² make the weighted residual's spread the same on every row.
    r[i] = (y[i] - r[i]) * (rows_.weighted() ? std::sqrt(rows_.weights()[i]) : 1.0);
    if (!std::isfinite(r[i])) return kUnknown;
    mean += r[i];
  }
  mean /= static_cast<double>(n_);
  double total = 0.0;
  double left = 0.0;
  for (size_t i = 0; i < n_; ++i) {
    double near = 0.0;
    for (size_t k = 0; k < kNeighbours; ++k) near += r[neighbours_[i * kNeighbours + k]];
    near /= static_cast<double>(kNeighbours);
    total += (r[i] - mean) * (r[i] - mean);
    left += (r[i] - near) * (r[i] - near);
  }
  // Equal residuals on every row give a total of 0, which is reported as unknown.
  if (!(total > 0.0)) return kUnknown;
  // If every residual equals its neighbours' mean, left is 0 and the result is 1; if left equals
  // total, the result is 0.
  return 1.0 - left / total;
}

}  // namespace quorvex
