// The seed of short sums of exponentials and powers in one feature.

#include "refine/dictionary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "baselines/baselines.h"
#include "dataset/dataset.h"
#include "expr/operators.h"
#include "refine/scaled.h"
#include "rng/lcg.h"

namespace quorvex {
namespace {

template <typename Law>
Dataset data(Law law, double lo, double hi, double noise = 0.0) {
  Dataset d("y");
  d.add_feature("r");
  Lcg rng(3);
  for (int i = 0; i < 200; ++i) {
    const double x = lo + (hi - lo) * rng.next_f64();
    const double u = rng.next_f64() + rng.next_f64() + rng.next_f64() - 1.5;
    d.push_row(&x, law(x) + noise * 2.0 * u);
  }
  return d;
}

// The seed's error, or infinity where it is missing or its exactness is not
// the one wanted.
double seed_mse(const Dataset& d, bool want_exact) {
  const OperatorSet ops = OperatorSet::defaults();
  const std::optional<RationalSeed> t = dictionary_tree(d, linear_predictor(d).first, 1e-30, ops);
  if (!t || t->exact != want_exact) return INFINITY;
  return score_scaled(t->tree, d, 1e-30, ops).mse;
}

TEST(DictionarySeed, PotentialsAndTwoRateDecays) {
  // Morse, Lennard-Jones, Buckingham, and a bi-exponential whose rates are
  // on no grid point.
  EXPECT_LT(
      seed_mse(data([](double r) { return 2.0 * std::pow(1.0 - std::exp(-1.5 * (r - 1.2)), 2); },
                    0.8, 4),
               true),
      1e-12);
  EXPECT_LT(
      seed_mse(
          data([](double r) { return 4.8 * (std::pow(1.1 / r, 12) - std::pow(1.1 / r, 6)); }, 1, 3),
          true),
      1e-12);
  EXPECT_LT(
      seed_mse(
          data([](double r) { return 900.0 * std::exp(-3.3 * r) - 2.0 / std::pow(r, 6); }, 0.9, 4),
          true),
      1e-12);
  EXPECT_LT(seed_mse(data([](double t) { return 5.0 * (std::exp(-0.37 * t) - std::exp(-2.9 * t)); },
                          0, 12),
                     true),
            1e-12);
}

// Powers set free of the whole numbers: a sum of two real powers, and a
// real power beside an exponential.
TEST(DictionarySeed, SumsOfRealPowers) {
  EXPECT_LT(
      seed_mse(data([](double x) { return 2.0 * std::sqrt(x) + 0.3 * std::pow(x, 1.7); }, 0.1, 10),
               true),
      1e-12);
  EXPECT_LT(
      seed_mse(data([](double x) { return std::pow(x, 2.6) - 4.0 * std::exp(-0.8 * x); }, 0.2, 5),
               true),
      1e-12);
}

// The shapes in the exponent: a Gompertz curve and Gumbel's density, whose
// sums of terms are log y's, not y's.
TEST(DictionarySeed, ShapesInTheExponent) {
  EXPECT_LT(seed_mse(data([](double t) { return 3.0 * std::exp(-2.0 * std::exp(-0.7 * t)); }, 0, 8),
                     true),
            1e-12);
  EXPECT_LT(
      seed_mse(data([](double x) { return std::exp(-(x - 1.0) - std::exp(-(x - 1.0))); }, -1, 6),
               true),
      1e-12);
}

TEST(DictionarySeed, NoiseTwoFeaturesAndOtherShapes) {
  EXPECT_LT(
      seed_mse(data([](double t) { return 3.0 * std::exp(-0.5 * t) + 1.0; }, 0, 8, 0.01), false),
      2e-4);
  // Within 1e-12 of log(1 + x) + log(1 + x²) in range as the exponential of
  // three terms: close, but not the law, so no exact seed.
  const Dataset logs = data([](double x) { return std::log1p(x) + std::log1p(x * x); }, 0, 2);
  const std::optional<RationalSeed> near =
      dictionary_tree(logs, linear_predictor(logs).first, 1e-30, OperatorSet::defaults());
  EXPECT_TRUE(!near || !near->exact);
  const Dataset wave = data([](double x) { return std::sin(3.0 * x); }, 0, 6);
  EXPECT_FALSE(dictionary_tree(wave, linear_predictor(wave).first, 1e-30, OperatorSet::defaults()));
  Dataset two("y");
  two.add_feature("a");
  two.add_feature("b");
  for (int i = 0; i < 50; ++i) {
    const double x[2] = {0.1 * i, 0.2 * i};
    two.push_row(x, std::exp(-x[0]) + x[1]);
  }
  EXPECT_FALSE(dictionary_tree(two, linear_predictor(two).first, 1e-30, OperatorSet::defaults()));
}

}  // namespace
}  // namespace quorvex
