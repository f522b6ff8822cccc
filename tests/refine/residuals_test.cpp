// Residuals that are noise are told from residuals that still hold a smooth
// error, by their neighbours; and a noisy search that has its law stops soon.
#include "refine/residuals.h"

#include <gtest/gtest.h>

#include <cmath>

#include "refine/refine.h"
#include "rng/lcg.h"

namespace quorvex {
namespace {

// y = x·z + noise of standard deviation `sd` over three features, one of them
// irrelevant (its spread a thousand times the others', which scaling undoes).
Dataset noisy(size_t rows, double sd, uint64_t seed) {
  Dataset d("y");
  for (const char* f : {"x", "z", "w"}) d.add_feature(f);
  Lcg rng(seed);
  for (size_t i = 0; i < rows; ++i) {
    const double v[3] = {rng.next_f64() * 4.0 - 2.0, rng.next_f64() * 3.0 + 0.5,
                         rng.next_f64() * 1000.0};
    // A sum of twelve uniforms less six: near normal, unit variance.
    double e = -6.0;
    for (int k = 0; k < 12; ++k) e += rng.next_f64();
    d.push_row(v, v[0] * v[1] + sd * e);
  }
  return d;
}

TEST(ResidualCheck, TellsNoiseFromASmoothError) {
  const Expr x = Expr::feature("x");
  const Expr z = Expr::feature("z");
  const Expr law = Expr::bin(Op::Mul, x, z);
  for (uint64_t seed : {1, 2, 3}) {
    const Dataset d = noisy(300, 0.1, seed);
    const ResidualCheck check(d);
    EXPECT_TRUE(check.noise(law)) << seed << ": " << check.explained(law);
    // An error of three quarters of the noise's spread shows.
    const Expr near = Expr::bin(Op::Mul, law, Expr::constant(1.03));
    EXPECT_FALSE(check.noise(near)) << seed << ": " << check.explained(near);
    EXPECT_GT(check.explained(x), 0.5);
  }
  // Not finite on a row, or too few rows: never noise.
  const Dataset d = noisy(300, 0.1, 4);
  EXPECT_FALSE(ResidualCheck(d).noise(Expr::log(x)));
  EXPECT_FALSE(ResidualCheck(noisy(10, 0.1, 4)).noise(law));
}

// Noisy rows never reach the exact floor; a search that has the law ends
// once the front stalls for a few generations, not after a patience and a
// restart.
TEST(ResidualCheck, ANoisySearchStopsSoonOnceItHasTheLaw) {
  RefinedConfig cfg;
  cfg.population = 300;
  cfg.seed = 5;
  const RefinedResult r = refine(noisy(200, 0.05, 5), cfg);
  EXPECT_EQ(r.report.formula, "x*z");
  EXPECT_EQ(r.stop, StopReason::Patience);
  EXPECT_LT(r.generations, cfg.patience);
}

}  // namespace
}  // namespace quorvex
