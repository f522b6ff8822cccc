#pragma once

// A seed for laws that a transform of the target makes a straight line, the
// plots of lab practice: Weibull, Hill, logit, Arrhenius. The target is
// brought into (0, 1) between a lower bound L and an upper bound H,
// u = (y − L)/(H − L), and log(−log u) (a decay towards L: stretched
// exponentials, Arrhenius), log(−log(1 − u)) (a rise towards H: Weibull,
// first-order saturation) or log(u^(−1/m) − 1) (a sigmoid (1 + Q)^−m: Hill,
// Langmuir and the logistic at m = 1, Richards, van Genuchten) is fitted by
// weighted least squares on the logs of the positive features (a product of
// fitted powers) or, for the sigmoid, on the features (an exponential of a
// sum). L, H and m come from grids; the fit's weights put the target's noise
// back on the scale of y.

#include <optional>
#include <vector>

#include "dataset/dataset.h"
#include "expr/operators.h"
#include "refine/rational.h"

namespace quorvex {

// The best such tree after its constants are fitted on y, when it explains
// the target far better than the straight line of `line_coef`; exact when
// its error is within rounding of none.
std::optional<RationalSeed> linearized_tree(const Dataset& train,
                                            const std::vector<double>& line_coef, double floor,
                                            const OperatorSet& ops);

// The best of `trees` by BIC once its constants are fitted on `rows` (the
// first rows of `train`), when it explains the target far better than the
// line of `line_coef`; exact when its error is at most `exact` times the
// target's variance. The default allows for a polish that stops short of
// rounding (fitted constants rarely reach 1e-12 in it; a law with 1% noise
// stays near 1e-4). The last step of every seed here. With `hold_units`,
// constants of exactly ±1 keep their value: the 1 of e^x − 1 is the law's,
// and freed on noisy rows it buys an approximant a better fit.
std::optional<RationalSeed> polished_seed(const std::vector<Expr>& trees, const Dataset& rows,
                                          const Dataset& train,
                                          const std::vector<double>& line_coef, double floor,
                                          const OperatorSet& ops, double exact = 1e-10,
                                          bool hold_units = false);

// ±Π x^a · exp(Σ b·t(x)), t among x, x², 1/x and log² x: the exponential of
// a sum fitted in logs (Arrhenius with a power of the temperature, rate laws,
// Gaussian bumps, x^a·e^(−bx), the log-normal shape). log|y| is fitted by
// weighted least squares on the best few of the terms log x, log² x, x, x²,
// 1/x over the features; the same rules as linearized_tree otherwise.
std::optional<RationalSeed> log_linear_tree(const Dataset& train,
                                            const std::vector<double>& line_coef, double floor,
                                            const OperatorSet& ops);

// ±Π x^a · (s·u + c)^b, a power law times a power of a shifted feature or
// square (u = x or x², s = ±1, c keeping the base positive): softened fields
// r/(r² + ε)^(3/2), Lorentzian and Student-t shapes, Plummer's profile,
// 1/√(1 − v²/c²), shifted power laws (x + c)^b; or times e^(d·m)·(e^(k·m) ± 1)^b,
// m = x, 1/x or a group such as ħω/(kT), k scanned as c is: Planck's,
// Einstein's and Bose–Einstein's powers of 1/(e^m − 1), Fermi–Dirac's
// 1/(e^m + 1). Fitted in logs as log_linear_tree is, c or k by golden sections
// on a grid (again on y's own scale where the fit in logs is not exact); a
// seed of its own, not one of log_linear_tree's trees: on noisy rows such a
// power, its exponents unsettled, can outscore an exponential law it
// approximates in range.
std::optional<RationalSeed> shifted_power_tree(const Dataset& train,
                                               const std::vector<double>& line_coef, double floor,
                                               const OperatorSet& ops);

}  // namespace quorvex
