// The seed of a term the search's formulas lack: found on what a formula
// leaves, and offered only where that is more than noise.

#include "refine/correction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "baselines/baselines.h"
#include "expr/parse.h"
#include "refine/scaled.h"
#include "rng/lcg.h"

namespace quorvex {
namespace {

// 300 rows of a, b in [-3, 3]: y = a·b + term(a, b) + noise of that spread.
template <typename Term>
Dataset data(Term term, double noise) {
  Dataset d("y");
  d.add_feature("a");
  d.add_feature("b");
  Lcg rng(5);
  for (int i = 0; i < 300; ++i) {
    const double row[2] = {-3.0 + 6.0 * rng.next_f64(), -3.0 + 6.0 * rng.next_f64()};
    const double e = noise * (rng.next_f64() - 0.5) * std::sqrt(12.0);
    d.push_row(row, row[0] * row[1] + term(row[0], row[1]) + e);
  }
  return d;
}

// A front as a search that found a·b and the mean would hold.
std::vector<FrontEntry> front_of(const Dataset& d) {
  std::vector<FrontEntry> front(2);
  front[0].tree = Expr::constant(const_predictor(d).first);
  front[1].tree = parse_formula("a * b");
  for (FrontEntry& e : front) {
    e.mse_train = score_scaled(e.tree, d, 0.0, OperatorSet::defaults()).mse;
    e.complexity = e.tree.k();
    e.bic = refined_bic(e.mse_train, 300.0, e.complexity, 0.0);
  }
  return front;
}

std::optional<Expr> corrected(const Dataset& d) {
  RefinedConfig cfg;
  cfg.seed = 2;
  cfg.population = 300;
  return corrected_tree(d, front_of(d), 1e-12 * const_predictor(d).second, ResidualCheck(d), cfg,
                        Deadline(), [] { return true; });
}

TEST(CorrectionSeed, AddsTheTermWhatTheFormulaLeavesIsMadeOf) {
  const Dataset d = data([](double a, double b) { return 2.0 * std::exp(-0.5 * b * b) + a; }, 0.0);
  const std::optional<Expr> tree = corrected(d);
  ASSERT_TRUE(tree);
  // The term's constants as its own search fitted them: the sum is the law.
  const double err = score_scaled(*tree, d, 0.0, OperatorSet::defaults()).mse;
  EXPECT_LT(err / const_predictor(d).second, 1e-8) << tree->formula();
}

TEST(CorrectionSeed, NoneWhereTheFormulaLeavesOnlyNoise) {
  EXPECT_FALSE(corrected(data([](double, double) { return 0.0; }, 0.3)));
}

}  // namespace
}  // namespace quorvex
