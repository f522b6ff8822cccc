// The seed of laws a transform of the target makes straight: the shapes it
// recovers exactly, and what it offers when there is none.

#include "refine/linearized.h"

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
  EXPECT_LT(exact_mse(data(
                [](double s) { return 2.0 * std::pow(s, 2.3) / (std::pow(1.5, 2.3) + std::pow(s, 2.3)); },
                0.1, 5)),
            1e-12);
  EXPECT_LT(exact_mse(data([](double x) { return 1.0 / (1.0 + std::exp(-1.5 * (x - 2.0))); }, -3, 7)),
            1e-12);
  // A sigmoid's power: van Genuchten's retention curve.
  EXPECT_LT(exact_mse(data([](double h) { return std::pow(1.0 + std::pow(h / 2.0, 1.8), -4.0 / 9.0); },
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

}  // namespace
}  // namespace quorvex
