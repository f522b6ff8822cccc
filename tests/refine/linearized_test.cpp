// The seed of laws a transform of the target makes straight: the shapes it
// recovers exactly, and what it offers when there is none.

#include "refine/linearized.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "baselines/baselines.h"
#include "dataset/dataset.h"
#include "expr/derivatives.h"
#include "expr/operators.h"
#include "refine/scaled.h"
#include "rng/lcg.h"

namespace quorvex {
namespace {

// x uniform in [lo, hi], y = law(x) plus roughly normal noise of that size.
template <typename Law>
Dataset data(Law law, double lo, double hi, double noise = 0.0) {
  Dataset d("y");
  d.add_feature("x");
  Lcg rng(11);
  for (int i = 0; i < 200; ++i) {
    const double x = lo + (hi - lo) * rng.next_f64();
    const double u = rng.next_f64() + rng.next_f64() + rng.next_f64() - 1.5;
    d.push_row(&x, law(x) + noise * 2.0 * u);
  }
  return d;
}

std::optional<RationalSeed> seed(const Dataset& d) {
  return linearized_tree(d, linear_predictor(d).first, 1e-30, OperatorSet::defaults());
}

double exact_mse(const Dataset& d) {
  const std::optional<RationalSeed> t = seed(d);
  if (!t || !t->exact) return INFINITY;
  return score_scaled(t->tree, d, 1e-30, OperatorSet::defaults()).mse;
}

TEST(LinearizedSeed, RecoversDecaysRisesAndSigmoids) {
  // Stretched exponential, Weibull with an offset and scale, Hill, a
  // logistic over a feature that crosses zero (the exponential of a sum).
  EXPECT_LT(exact_mse(data([](double t) { return std::exp(-std::pow(t / 2.5, 0.6)); }, 0.05, 10)),
            1e-12);
  EXPECT_LT(exact_mse(data([](double x) { return 3.0 - 2.0 * std::exp(-std::pow(x / 3.0, 1.7)); },
                           0.05, 8)),
            1e-12);
  EXPECT_LT(
      exact_mse(data(
          [](double s) { return 2.0 * std::pow(s, 2.3) / (std::pow(1.5, 2.3) + std::pow(s, 2.3)); },
          0.1, 5)),
      1e-12);
  EXPECT_LT(
      exact_mse(data([](double x) { return 1.0 / (1.0 + std::exp(-1.5 * (x - 2.0))); }, -3, 7)),
      1e-12);
  // A sigmoid's power: van Genuchten's retention curve.
  EXPECT_LT(
      exact_mse(data([](double h) { return std::pow(1.0 + std::pow(h / 2.0, 1.8), -4.0 / 9.0); },
                     0.05, 20)),
      1e-12);
}

TEST(LinearizedSeed, NeverExactOnNoiseOrAnotherShape) {
  // With 1% noise the law is offered, never as exact; a cubic is not one of
  // the shapes.
  const Dataset noisy =
      data([](double x) { return 1.0 - std::exp(-std::pow(x / 3.0, 1.7)); }, 0.05, 8, 0.01);
  const std::optional<RationalSeed> t = seed(noisy);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->exact);
  EXPECT_LT(score_scaled(t->tree, noisy, 1e-30, OperatorSet::defaults()).mse, 2e-4);
  const std::optional<RationalSeed> cubic =
      seed(data([](double x) { return x * x * x - 2.0 * x; }, -2, 2));
  EXPECT_FALSE(cubic && cubic->exact);
}

// Two features x0, x1 uniform in [lo, hi].
template <typename Law>
Dataset data2(Law law, double lo, double hi, double noise = 0.0) {
  Dataset d("y");
  d.add_feature("x0");
  d.add_feature("x1");
  Lcg rng(5);
  for (int i = 0; i < 300; ++i) {
    const double x[2] = {lo + (hi - lo) * rng.next_f64(), lo + (hi - lo) * rng.next_f64()};
    const double u = rng.next_f64() + rng.next_f64() + rng.next_f64() - 1.5;
    d.push_row(x, law(x[0], x[1]) + noise * 2.0 * u);
  }
  return d;
}

double log_linear_mse(const Dataset& d, bool want_exact) {
  const OperatorSet ops = OperatorSet::defaults();
  const std::optional<RationalSeed> t = log_linear_tree(d, linear_predictor(d).first, 1e-30, ops);
  if (!t || t->exact != want_exact) return INFINITY;
  return score_scaled(t->tree, d, 1e-30, ops).mse;
}

TEST(LogLinearSeed, PowersTimesExponentialsOfSums) {
  // A rate law with a real order and an Arrhenius factor; a negative bump
  // off centre in two features; x^a·e^(−bx) in one.
  EXPECT_LT(
      log_linear_mse(
          data2([](double c, double t) { return 4.0 * std::pow(c, 1.37) * std::exp(-2.0 / t); },
                0.2, 5),
          true),
      1e-12);
  EXPECT_LT(log_linear_mse(data2(
                               [](double a, double b) {
                                 return -3.0 * std::exp(-(a - 0.5) * (a - 0.5) - 2.0 * b * b);
                               },
                               -2, 2),
                           true),
            1e-12);
  EXPECT_LT(
      log_linear_mse(data([](double x) { return std::pow(x, 2.5) * std::exp(-0.7 * x); }, 0.1, 12),
                     true),
      1e-12);
  // The log-normal shape, a parabola in log x.
  EXPECT_LT(
      log_linear_mse(
          data([](double x) { return std::exp(-std::pow(std::log(x) - 1.0, 2)) / x; }, 0.2, 10),
          true),
      1e-12);
  // Noisy: offered near the noise, not as exact; none where y changes sign.
  EXPECT_LT(
      log_linear_mse(
          data2([](double a, double b) { return std::exp(-(a * a + b * b)); }, -2, 2, 0.01), false),
      2e-4);
  const Dataset wave = data([](double x) { return std::sin(x); }, 0, 6);
  EXPECT_FALSE(log_linear_tree(wave, linear_predictor(wave).first, 1e-30, OperatorSet::defaults()));
}

// Powers of a shifted square, feature or exponential: a softened field,
// 1/√(1 − v²) where v takes both signs, a negative shifted power law,
// Einstein's heat capacity; none for a wave.
TEST(ShiftedPowerSeed, SoftenedAndShiftedPowers) {
  const OperatorSet ops = OperatorSet::defaults();
  auto mse = [&](const Dataset& d, bool want_exact) -> double {
    const std::optional<RationalSeed> t =
        shifted_power_tree(d, linear_predictor(d).first, 1e-30, ops);
    if (!t || t->exact != want_exact) return INFINITY;
    return score_scaled(t->tree, d, 1e-30, ops).mse;
  };
  EXPECT_LT(
      mse(data2([](double q, double r) { return q * r / std::pow(r * r + 0.5, 1.5); }, 0.1, 4),
          true),
      1e-12);
  EXPECT_LT(mse(data([](double v) { return 2.0 / std::sqrt(1.0 - v * v); }, -0.95, 0.95), true),
            1e-12);
  EXPECT_LT(mse(data([](double x) { return -3.0 * std::pow(x + 1.7, -2.3); }, -1, 6), true), 1e-12);
  // Einstein's heat capacity, x²eˣ/(eˣ − 1)²: a power of eˣ − 1 beside eˣ.
  EXPECT_LT(mse(data([](double x) { return x * x * std::exp(x) / std::pow(std::exp(x) - 1.0, 2); },
                     0.1, 5),
                true),
            1e-12);
  // Planck's law in wavelength, x⁻⁵/(e^(1/x) − 1): the rate over the feature.
  EXPECT_LT(
      mse(data([](double x) { return std::pow(x, -5) / (std::exp(1.0 / x) - 1.0); }, 0.2, 2), true),
      1e-12);
  const Dataset wave = data([](double x) { return std::sin(x); }, 0, 6);
  EXPECT_FALSE(shifted_power_tree(wave, linear_predictor(wave).first, 1e-30, ops));
}

TEST(ShiftedPowerSeed, RateOverAGroupOfFeatures) {
  // n/(e^m + e^−m) with m = μB/(kT): the group is found among the features'
  // monomials. On noisy rows the law's 1 in e^(2m) + 1 stays 1 (freed, it
  // bought an approximant a slightly better fit).
  for (const double noise : {0.0, 0.01}) {
    Dataset d("y");
    for (const char* name : {"n", "mu", "B", "T"}) d.add_feature(name);
    Lcg rng(5);
    for (int i = 0; i < 400; ++i) {
      double x[4];
      for (double& v : x) v = 1.0 + 4.0 * rng.next_f64();
      const double m = x[1] * x[2] / x[3];
      const double u = rng.next_f64() + rng.next_f64() + rng.next_f64() - 1.5;
      d.push_row(x, x[0] / (std::exp(m) + std::exp(-m)) + noise * 2.0 * u);
    }
    const std::optional<RationalSeed> t =
        shifted_power_tree(d, linear_predictor(d).first, 1e-30, OperatorSet::defaults());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->exact, noise == 0.0);
    const std::vector<double> c = constants_of(t->tree);
    EXPECT_TRUE(std::find(c.begin(), c.end(), 1.0) != c.end()) << t->tree.formula();
  }
}

TEST(LogLinearSeed, ProductOfFeaturesInTheExponent) {
  // The barometric law p0·e^(−mgh/(kT)) over five features: the exponent is
  // no sum of one-feature terms, and the single product that best explains
  // log y alone is not the law's.
  Dataset d("y");
  for (const char* name : {"p0", "m", "g", "h", "T"}) d.add_feature(name);
  Lcg rng(9);
  for (int i = 0; i < 300; ++i) {
    double x[5];
    for (double& v : x) v = 1.0 + 4.0 * rng.next_f64();
    d.push_row(x, 1.3 * x[0] * std::exp(-0.4 * x[1] * x[2] * x[3] / x[4]));
  }
  EXPECT_LT(log_linear_mse(d, true), 1e-12);
}

}  // namespace
}  // namespace quorvex
