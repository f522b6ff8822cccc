#include "refine/correction.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "baselines/baselines.h"
#include "expr/compiled.h"
#include "expr/read_json.h"
#include "refine/inner_search.h"
#include "refine/seeds.h"

namespace quorvex {

namespace {

// A term's shape shows on a few hundred rows.
constexpr size_t kTermRows = 600;
// Each term's search: as wide and patient as the caller's (a term of two
// features, as a sine of their product, is as hard to find as a law),
// shorter.
constexpr uint32_t kTermGenerations = 100;
// Searches for the term at most.
constexpr uint64_t kAttempts = 2;
// A formula that leaves more than this share of y's variance is no base
// for a term: what it leaves is most of the law.
constexpr double kMostLeft = 0.75;
// Under a time limit, a term search with less time left is not started.
constexpr double kLeastSeconds = 0.05;

// None where the search's best formula leaves only noise. Else the simplest
// formula that explains enough of y and leaves more than noise: an
// approximant that has taken part of the missing term leaves a residual no
// term writes.
std::optional<Expr> base_of(const Dataset& rows, const std::vector<FrontEntry>& front, double floor,
                            const ResidualCheck& check) {
  const auto lowest =
      std::min_element(front.begin(), front.end(),
                       [](const FrontEntry& a, const FrontEntry& b) { return a.bic < b.bic; });
  if (lowest == front.end() || !(lowest->mse_train > floor) ||
      !(check.explained(lowest->tree) > 0.0))
    return std::nullopt;
  const double var = const_predictor(rows).second;
  for (const FrontEntry& e : front)
    if (e.mse_train <= kMostLeft * var && !expression_features(e.tree).empty() &&
        check.explained(e.tree) > 0.0)
      return e.tree;
  return std::nullopt;
}

// What `base` leaves of the first `n` rows' targets, as a target; none when
// it is not finite on every row.
std::optional<Dataset> left_by(const Expr& base, const Dataset& rows, size_t n) {
  const std::vector<std::string> names = distinct_features(rows);
  std::vector<const double*> cols;
  for (const std::string& name : names) cols.push_back(rows.column(rows.find_column(name)).data());
  std::vector<double> f(rows.n_rows());
  CompiledExpr program;
  program.compile(base, rows);
  evaluate_rows(program, rows.n_rows(), f.data());
  Dataset left(rows.target_name());
  for (const std::string& name : names) left.add_feature(name);
  left.reserve_rows(n);
  std::vector<double> x(names.size());
  for (size_t r = 0; r < n; ++r) {
    for (size_t j = 0; j < names.size(); ++j) x[j] = cols[j][r];
    const double t = rows.targets()[r] - f[r];
    if (!std::isfinite(t)) return std::nullopt;
    left.push_row(x.data(), t);
  }
  if (rows.weighted())
    left.set_weights({rows.weights().begin(), rows.weights().begin() + static_cast<long>(n)});
  return left;
}

}  // namespace

std::optional<Expr> corrected_tree(const Dataset& rows, const std::vector<FrontEntry>& front,
                                   double floor, const ResidualCheck& check,
                                   const RefinedConfig& cfg, const Deadline& deadline,
                                   const std::function<bool()>& pulse) {
  const std::optional<Expr> base = base_of(rows, front, floor, check);
  if (!base) return std::nullopt;
  const std::optional<Dataset> left = left_by(*base, rows, std::min(kTermRows, rows.n_rows()));
  if (!left) return std::nullopt;
  // A search that finds nothing better than a constant gave up early
  // (patience): another seed often finds the term.
  for (uint64_t attempt = 0; attempt < kAttempts; ++attempt) {
    RefinedConfig sub = inner_config(cfg);
    sub.population = cfg.population;
    sub.generations = kTermGenerations;
    sub.patience = cfg.patience;
    sub.restarts = cfg.restarts;
    sub.seed = cfg.seed * 0xBF58476D1CE4E5B9ULL + attempt + 1;
    if (const double seconds = deadline.seconds_left(); std::isfinite(seconds)) {
      sub.time_limit = seconds / static_cast<double>(kAttempts - attempt + 1);
      if (!(sub.time_limit > kLeastSeconds)) return std::nullopt;
    }
    std::optional<RefinedResult> found = inner_search(*left, sub, pulse);
    if (!found) return std::nullopt;
    if (!found->front.empty() && !expression_features(found->best).empty())
      return Expr::bin(Op::Add, *base, std::move(found->best));
  }
  return std::nullopt;
}

}  // namespace quorvex
