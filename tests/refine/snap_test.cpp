#include "refine/snap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assess/assess.h"
#include "expr/derivatives.h"
#include "refine/scaled.h"
#include "rng/lcg.h"

namespace quorvex {
namespace {

Expr x() { return Expr::feature("x"); }
Expr c(double v) { return Expr::constant(v); }
Expr bin(Op op, Expr a, Expr b) { return Expr::bin(op, std::move(a), std::move(b)); }

// y = 5x/(x + 0.77) + slope·x + noise.
Dataset noisy(double noise, double slope = 0.0, uint64_t seed = 7) {
  Dataset d("y");
  d.add_feature("x");
  Lcg rng(seed);
  for (size_t i = 0; i < 300; ++i) {
    const double v = 0.1 + 5.0 * rng.next_f64();
    d.push_row(&v, 5.0 * v / (v + 0.77) + slope * v + noise * (rng.next_f64() - 0.5));
  }
  return d;
}

FrontEntry entry(Expr tree, const Dataset& d, double floor) {
  FrontEntry e;
  e.tree = std::move(tree);
  e.complexity = node_count(e.tree);
  e.mse_train = all_rows_mse(e.tree, d);
  e.bic = refined_bic(e.mse_train, d.weight_total(), e.complexity, floor);
  return e;
}

// (a·x)/(x + b): a fit to noise leaves a 1.004 where the law has none; the
// data cannot tell it from 1, so it is written 1 (and the 5 refitted). The
// 0.77 is the law's own and stays; a small slope of the law stays too,
// though 0 is near: dropping it would cost a clear rise of the error.
TEST(SettleConstants, NoisyConstantsSettleOnWholeNumbersOnlyWhereTheDataAllow) {
  const Dataset d = noisy(0.02);
  const double floor = 1e-30;
  auto law = [](double a, double one, double b) {
    return bin(Op::Div, bin(Op::Mul, c(a), x()), bin(Op::Add, bin(Op::Mul, c(one), x()), c(b)));
  };
  FrontEntry e = entry(law(5.02, 1.004, 0.772), d, floor);
  ASSERT_TRUE(settle_constants(e, d, floor));
  const std::vector<double> got = constants_of(e.tree);
  EXPECT_EQ(got[1], 1.0);
  EXPECT_NEAR(got[2], 0.77, 0.02);
  EXPECT_NE(got[2], 1.0);

  const Dataset sloped = noisy(0.02, 0.04);
  FrontEntry kept =
      entry(bin(Op::Add, law(5.0, 1.0, 0.77), bin(Op::Mul, c(0.04), x())), sloped, floor);
  settle_constants(kept, sloped, floor);
  EXPECT_NEAR(constants_of(kept.tree)[3], 0.04, 0.005);
  // An exact fit is left to the exact rules: no noise to hide a change in.
  const Dataset exact = noisy(0.0);
  FrontEntry clean = entry(law(5.0, 1.0, 0.77), exact, 1e-20);
  EXPECT_FALSE(settle_constants(clean, exact, 1e-20));
}

// (c1 + c2·x)/(c3 + x) on noisy (1 + x)/(1 − x): each constant a hair off
// −1. Settled one after another, each must stay on its number while the
// next is settled and the rest refit, or only the last is left whole.
TEST(SettleConstants, KeepsEarlierSettledConstantsWhileSettlingTheNext) {
  Dataset d("y");
  d.add_feature("x");
  Lcg rng(3);
  for (size_t i = 0; i < 300; ++i) {
    const double v = -0.9 + 1.7 * rng.next_f64();
    d.push_row(&v, (1.0 + v) / (1.0 - v) + 0.02 * (rng.next_f64() - 0.5));
  }
  FrontEntry e = entry(bin(Op::Div, bin(Op::Add, c(-1.003), bin(Op::Mul, c(-0.998), x())),
                           bin(Op::Add, c(-1.004), x())),
                       d, 1e-30);
  ASSERT_TRUE(settle_constants(e, d, 1e-30));
  for (double v : constants_of(e.tree)) EXPECT_EQ(v, -1.0) << e.tree.formula();
}

// Morse's 73.2·e^(−3r) − 24.2·e^(−1.5r) + 2 fitted to noisy rows: the
// rates can make up for a large coefficient moved to 73 or 74, but the
// coefficient is not a hair off a whole number, and stays.
TEST(SettleConstants, LargeConstantsSettleOnlyWhenAHairOff) {
  Dataset d("y");
  d.add_feature("x");
  Lcg rng(5);
  for (size_t i = 0; i < 200; ++i) {
    const double v = 0.8 + 3.2 * rng.next_f64();
    d.push_row(&v, 73.2 * std::exp(-3.0 * v) - 24.2 * std::exp(-1.5 * v) + 2.0 +
                       0.05 * (rng.next_f64() - 0.5));
  }
  const auto term = [](double a, double k) {
    return bin(Op::Mul, c(a), Expr::exp(bin(Op::Mul, c(k), x())));
  };
  FrontEntry e =
      entry(bin(Op::Add, bin(Op::Add, term(73.2, -3.0), term(-24.2, -1.5)), c(2.0)), d, 1e-30);
  settle_constants(e, d, 1e-30);
  const std::vector<double> got = constants_of(e.tree);
  EXPECT_NEAR(got[0], 73.2, 0.05) << e.tree.formula();
  EXPECT_NEAR(got[2], -24.2, 0.05) << e.tree.formula();
}

// q·r/((r² + 0.5)·√(r² + 0.5)) written with the two halves 0.4999992 and
// 0.5000004: exact to rounding, yet either half rounded alone is not.
TEST(SnapConstants, ConstantsAlongAFlatDirectionRoundTogether) {
  Dataset d("y");
  d.add_feature("x");
  Lcg rng(5);
  for (size_t i = 0; i < 200; ++i) {
    const double v = 0.1 + 3.9 * rng.next_f64();
    d.push_row(&v, v / std::pow(v * v + 0.5, 1.5));
  }
  auto law = [&](double a, double b) {
    const Expr r2 = Expr::pow(x(), 2);
    return bin(Op::Div, x(),
               bin(Op::Mul, Expr::sqrt(bin(Op::Add, r2, c(a))), bin(Op::Add, r2, c(b))));
  };
  const double floor = 1e-18 * 0.01;
  FrontEntry e = entry(law(0.4999992, 0.5000004), d, floor);
  ASSERT_TRUE(snap_constants(e, d, floor));
  EXPECT_EQ(constants_of(e.tree), (std::vector<double>{0.5, 0.5}));
}

}  // namespace
}  // namespace quorvex
