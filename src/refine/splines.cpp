/*
 * Builds cubic spline bases for single features and fits y as a product of one-feature parts.
 * spline_of scales a feature to [0, 1] and places knots at row quantiles, and design turns splines
 * into least-squares columns with a leading intercept. fit_product gives each feature its own
 * design, then calls alternate from two starts. alternate refits one part at a time with the other
 * parts held fixed as row weights. The start with the lower generalised cross-validation score is
 * returned.
 */
#include "refine/splines.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvex {

Spline spline_of(std::vector<double> x, size_t knots) {
  Spline s;
  std::sort(x.begin(), x.end());
  s.lo = x.front();
  // Constant features keep scale 0, no knots and contribute no columns downstream.
  if (!(x.back() > x.front())) return s;
  s.scale = 1.0 / (x.back() - x.front());
  for (size_t k = 1; k <= knots; ++k) {
    // Knot k sits at sorted index k·(n−1)/(knots+1); with 101 rows and 3 knots that is indices 25,
    // 50 and 75.
    const double u = (x[k * (x.size() - 1) / (knots + 1)] - s.lo) * s.scale;
    // Knots at the ends or repeating the previous one (tied quantiles) are dropped, so knots stay
    // strictly increasing inside (0, 1).
    if (u > 0.0 && u < 1.0 && (s.knots.empty() || u > s.knots.back())) s.knots.push_back(u);
  }
  return s;
}

std::vector<Spline> splines_of(const std::vector<const double*>& cols, size_t n, size_t knots) {
  std::vector<Spline> splines;
  for (const double* c : cols) splines.push_back(spline_of(std::vector<double>(c, c + n), knots));
  return splines;
}

Eigen::MatrixXd design(const std::vector<Spline>& splines, const std::vector<const double*>& cols,
                       const std::vector<size_t>& at) {
  size_t m = 1;
  // The width counts only non-constant splines, matching the skip in the fill loop so the columns
  // line up.
  for (const Spline& s : splines) m += s.scale > 0.0 ? s.columns() : 0;
  Eigen::MatrixXd x(static_cast<Eigen::Index>(at.size()), static_cast<Eigen::Index>(m));
  std::vector<double> row(m);
  for (size_t r = 0; r < at.size(); ++r) {
    row[0] = 1.0;
    size_t c = 1;
    for (size_t f = 0; f < splines.size(); ++f) {
      if (!(splines[f].scale > 0.0)) continue;
      splines[f].fill(cols[f][at[r]], &row[c]);
      c += splines[f].columns();
    }
    for (size_t c2 = 0; c2 < m; ++c2)
      x(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c2)) = row[c2];
  }
  return x;
}

namespace {

constexpr int kSweeps = 30;
constexpr double kSettled = 1e-9;

// One run of alternating fits from parts started at `start`; the fit's sum
// of squares.
double alternate(const std::vector<Eigen::MatrixXd>& x, const Eigen::VectorXd& y,
                 std::vector<Eigen::VectorXd>& parts) {
  // Starting at infinity means the first sweep can never count as settled.
  double sse = std::numeric_limits<double>::infinity();
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    for (size_t f = 0; f < x.size(); ++f) {
      Eigen::VectorXd others = Eigen::VectorXd::Ones(y.size());
      for (size_t g = 0; g < x.size(); ++g)
        if (g != f) others.array() *= parts[g].array();
      // With the other parts fixed, the model is linear in this part's coefficients once its
      // columns are scaled row by row by their product.
      const Eigen::MatrixXd a = others.asDiagonal() * x[f];
      const Eigen::VectorXd coef = a.colPivHouseholderQr().solve(y);
      parts[f] = x[f] * coef;
      // The scale rides on the part fitted last; keep the others near 1.
      if (f + 1 < x.size()) {
        const double rms = std::sqrt(parts[f].squaredNorm() / static_cast<double>(y.size()));
        if (rms > 0.0 && std::isfinite(rms)) parts[f] /= rms;
      }
    }
    Eigen::VectorXd model = Eigen::VectorXd::Ones(y.size());
    for (const Eigen::VectorXd& p : parts) model.array() *= p.array();
    const double now = (y - model).squaredNorm();
    if (!std::isfinite(now)) return std::numeric_limits<double>::infinity();
    // Stops once the drop is at most 1e-9 of the new error; a rise also stops it.
    const bool settled = sse - now <= kSettled * now;
    sse = now;
    if (settled) break;
  }
  return sse;
}

}  // namespace

ProductFit fit_product(const std::vector<const double*>& cols, const std::vector<double>& y,
                       size_t knots) {
  const size_t n = y.size();
  std::vector<size_t> all(n);
  for (size_t r = 0; r < n; ++r) all[r] = r;
  const std::vector<Spline> splines = splines_of(cols, n, knots);
  std::vector<Eigen::MatrixXd> x;
  // Each design carries its own intercept, so a part adds its columns minus one, and one overall
  // scale is counted once.
  double params = 1.0;
  for (size_t f = 0; f < splines.size(); ++f) {
    x.push_back(design({splines[f]}, {cols[f]}, all));
    params += static_cast<double>(x.back().cols() - 1);
  }
  const Eigen::VectorXd yv =
      Eigen::Map<const Eigen::VectorXd>(y.data(), static_cast<Eigen::Index>(n));
  ProductFit best;
  best.held_out_mse = std::numeric_limits<double>::infinity();
  const double rows = static_cast<double>(n);
  // Without more than twice as many rows as parameters, an empty fit with infinite held-out error
  // is returned.
  if (!(rows > 2.0 * params)) return best;
  // Two starts: flat parts, and rising ones (a flat start stalls where a
  // part averages to nothing over the rows).
  for (int start = 0; start < 2; ++start) {
    std::vector<Eigen::VectorXd> parts;
    // A constant feature's design is just the intercept, so it has no column 1 to start from.
    for (size_t f = 0; f < x.size(); ++f)
      parts.push_back(start == 0 || x[f].cols() < 2
                          ? Eigen::VectorXd(Eigen::VectorXd::Ones(yv.size()))
                          : Eigen::VectorXd(Eigen::VectorXd::Ones(yv.size()) + x[f].col(1)));
    const double sse = alternate(x, yv, parts);
    const double mse = sse / rows;
    // Generalised cross-validation inflates the fitted error by (n/(n−p))²; with 100 rows and 10
    // parameters that is about 1.23.
    const double held_out = mse * (rows / (rows - params)) * (rows / (rows - params));
    if (held_out < best.held_out_mse) {
      best.held_out_mse = held_out;
      best.fitted_mse = mse;
      best.parts.clear();
      for (const Eigen::VectorXd& p : parts) best.parts.emplace_back(p.data(), p.data() + p.size());
    }
  }
  return best;
}

}  // namespace quorvex
