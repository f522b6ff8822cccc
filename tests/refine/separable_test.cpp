// The seed of separable laws: each feature's part found by a search of its
// own and the parts joined, and when no seed is offered.

#include "refine/separable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "baselines/baselines.h"
#include "dataset/dataset.h"
#include "expr/read_json.h"
#include "refine/scaled.h"
#include "rng/lcg.h"

namespace quorvex {
namespace {

// Rows of a in [0.3, 3] and b in [-2, 2].
template <typename Law>
Dataset data(Law law, int rows = 200) {
  Dataset d("y");
  d.add_feature("a");
  d.add_feature("b");
  Lcg rng(11);
  for (int i = 0; i < rows; ++i) {
    const double row[2] = {0.3 + 2.7 * rng.next_f64(), -2.0 + 4.0 * rng.next_f64()};
    d.push_row(row, law(row[0], row[1]));
  }
  return d;
}

std::optional<Expr> seed(const Dataset& d, double best_mse) {
  RefinedConfig cfg;
  cfg.seed = 3;
  cfg.population = 150;  // the part searches' too: small and quick
  return separable_tree(d, best_mse, cfg, Deadline(), [] { return true; });
}

// The joined parts, their constants as the part searches left them, against
// the target's variance.
double relative_error(const Dataset& d, const Expr& tree) {
  return score_scaled(tree, d, 1e-30, OperatorSet::defaults()).mse / const_predictor(d).second;
}

TEST(SeparableSeed, JoinsThePartsOfSumsProductsAndReciprocals) {
  // Each target as a search that found nothing better than the mean would
  // leave it: the gate asks only that the additive model beat that.
  const auto check = [](auto law) {
    const Dataset d = data(law);
    const std::optional<Expr> tree = seed(d, const_predictor(d).second);
    ASSERT_TRUE(tree);
    EXPECT_EQ(expression_features(*tree).size(), 2u) << tree->formula();
    EXPECT_LT(relative_error(d, *tree), 1e-4) << tree->formula();
  };
  check([](double a, double b) { return std::log(a) + 0.5 * b * b; });
  check([](double a, double b) { return std::exp(-(a - 1.0) * (a - 1.0)) / (1.2 + b * b); });
  check([](double a, double b) { return 1.0 / (a * a + std::cos(b) + 2.0); });
}

// 160 rows of `law` over `lo`..`hi` in both features with 1% noise
// (uniform, of that deviation), against a search whose approximant is forty
// times the noise off: the seed's error must be within the noise.
template <typename Law>
void within_noise(Law law, double lo, double hi) {
  Dataset d("y");
  d.add_feature("a");
  d.add_feature("b");
  Lcg rng(5);
  double sum = 0.0, sum2 = 0.0;
  std::vector<std::array<double, 3>> rows;
  for (int i = 0; i < 160; ++i) {
    const double a = lo + (hi - lo) * rng.next_f64(), b = lo + (hi - lo) * rng.next_f64();
    rows.push_back({a, b, law(a, b)});
    sum += rows.back()[2];
    sum2 += rows.back()[2] * rows.back()[2];
  }
  const double sd = std::sqrt(sum2 / 160.0 - (sum / 160.0) * (sum / 160.0));
  for (const auto& r : rows)
    d.push_row(r.data(), r[2] + 0.01 * sd * std::sqrt(3.0) * (2.0 * rng.next_f64() - 1.0));
  const double noise = 1e-4 * sd * sd;
  const std::optional<Expr> tree = seed(d, 40.0 * noise);
  ASSERT_TRUE(tree);
  EXPECT_LT(score_scaled(*tree, d, 1e-30, OperatorSet::defaults()).mse, 2.0 * noise)
      << tree->formula();
}

TEST(SeparableSeed, PartsWithinTheNoiseOnFewRows) {
  // Sharp steps: a spline model fitted on half the rows predicted the other
  // half worse than the search, and the second part, searched beside the
  // first's spline, was an approximant.
  const auto step = [](double x) { return 1.0 / (1.0 + std::pow(x, -4.0)); };
  within_noise([&](double a, double b) { return step(a) + step(b); }, -5.0, 5.0);
  // A product whose first factor decays to nothing: noise flips the sign of
  // its smallest values, and the second part's target is noise over nothing
  // there unless weighed.
  within_noise(
      [](double a, double b) {
        return std::exp(-(a - 1.0) * (a - 1.0)) / (1.2 + (b - 2.5) * (b - 2.5));
      },
      0.3, 4.0);
  // A product whose parts change sign: no fit in logs can write it.
  within_noise([](double a, double b) { return (a - 1.0) / (a + 3.0) * (b - 1.2); }, 0.05, 2.0);
}

TEST(SeparableSeed, NoneWhereTheSearchDidBetterOrTheDataDoNotSuit) {
  // Not separable: x·y inside a sine.
  const Dataset mixed = data([](double a, double b) { return std::sin(a * b); });
  EXPECT_FALSE(seed(mixed, 0.25 * const_predictor(mixed).second));
  // Separable, but the search's error is already below the additive model's.
  const Dataset sum = data([](double a, double b) { return std::sin(3.0 * a) + b; });
  EXPECT_FALSE(seed(sum, 1e-20));
  // One feature, or weighted rows.
  Dataset one("y");
  one.add_feature("a");
  for (int i = 0; i < 50; ++i) {
    const double a = i;
    one.push_row(&a, a * a);
  }
  EXPECT_FALSE(seed(one, 1.0));
  Dataset weighted = sum;
  weighted.set_weights(std::vector<double>(sum.n_rows(), 2.0));
  EXPECT_FALSE(seed(weighted, 1.0));
}

}  // namespace
}  // namespace quorvex
