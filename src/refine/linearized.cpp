#include "refine/linearized.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "baselines/baselines.h"
#include "expr/derivatives.h"
#include "expr/real_power.h"
#include "refine/fit.h"
#include "refine/scaled.h"
#include "refine/seeds.h"

namespace quorvex {

namespace {

// The shape, not the constants, is what the grid is for: a thousand rows
// tell it, and the polish on y settles the rest.
constexpr size_t kRows = 1000;
constexpr double kMinGain = 0.99;
constexpr uint32_t kPolishIterations = 100;
// The bounds' distances beyond the target's range, in shares of it.
constexpr double kMargins[] = {1e-3, 3e-3, 0.01, 0.03, 0.06, 0.1, 0.2, 0.35, 0.6, 1.0, 2.0, 4.0};
// Exponents beyond this are a fit gone astray (as in the fit in logs).
constexpr double kMaxExponent = 5.0;
constexpr double kMinExponent = 0.05;
// Candidates polished on y, the best by their error before it: that error,
// from bounds on a grid, ranks the shapes only roughly.
constexpr size_t kPolished = 6;
// Powers m of a sigmoid (1 + Q)^−m: 1 for Hill, Langmuir and the logistic,
// others for Richards' growth curve and van Genuchten's retention curve.
constexpr double kSigmoidPowers[] = {0.25, 0.35, 0.5, 0.7, 1.0, 1.4, 2.0, 3.0};

enum class Shape { Decay, Rise, Sigmoid };

struct Found {
  double mse = std::numeric_limits<double>::infinity();
  Shape shape = Shape::Decay;
  bool logs = true;
  double power = 1.0;    // a sigmoid's m
  Eigen::VectorXd coef;  // intercept first
};

// The transform of u and the weight that puts its noise on y's scale (the
// inverse square of its derivative, up to a constant).
bool transformed(Shape shape, double m, double u, double& z, double& w) {
  if (!(u > 0.0 && u < 1.0)) return false;
  switch (shape) {
    case Shape::Decay: {
      const double t = -std::log(u);
      z = std::log(t), w = u * t;
      break;
    }
    case Shape::Rise: {
      const double t = -std::log1p(-u);
      z = std::log(t), w = (1.0 - u) * t;
      break;
    }
    case Shape::Sigmoid: {
      const double root = m == 1.0 ? u : std::pow(u, 1.0 / m);
      z = std::log((1.0 - root) / root), w = m * u * (1.0 - root);
      break;
    }
  }
  w *= w;
  return std::isfinite(z) && std::isfinite(w) && w > 0.0;
}

// u back from the fitted line's value s.
double shape_value(Shape shape, double m, double s) {
  switch (shape) {
    case Shape::Decay:
      return std::exp(-std::exp(s));
    case Shape::Rise:
      return -std::expm1(-std::exp(s));
    case Shape::Sigmoid:
      return m == 1.0 ? 1.0 / (1.0 + std::exp(s)) : std::pow(1.0 + std::exp(s), -m);
  }
  return 0.0;
}

// The product Π x_j^{a_j} of the exponents that are clearly there, or
// nothing when none is or one has gone astray.
std::optional<Expr> powers(const std::vector<std::string>& names, const Eigen::VectorXd& coef) {
  std::optional<Expr> out;
  for (size_t j = 0; j < names.size(); ++j) {
    const double a = coef(static_cast<Eigen::Index>(j + 1));
    if (!std::isfinite(a) || std::fabs(a) > kMaxExponent) return std::nullopt;
    if (std::fabs(a) < kMinExponent) continue;
    Expr p = real_power(Expr::feature(names[j]), a);
    out = out ? Expr::bin(Op::Mul, std::move(*out), std::move(p)) : std::move(p);
  }
  return out;
}

// u as a tree, the scaling to write L + (H − L)·u: exp(−P) for a decay or a
// rise, (1 + Q)^−m for a sigmoid, with P or Q = e^{b0}·Π x^a or e^{b0 + Σ b·x}.
std::optional<Expr> shape_tree(const Found& f, const std::vector<std::string>& names) {
  const double b0 = f.coef(0);
  if (f.shape != Shape::Sigmoid) {
    std::optional<Expr> p = powers(names, f.coef);
    if (!p) return std::nullopt;
    return Expr::exp(Expr::bin(Op::Mul, Expr::constant(-std::exp(b0)), std::move(*p)));
  }
  Expr q = Expr::constant(0.0);
  if (f.logs) {
    std::optional<Expr> p = powers(names, f.coef);
    if (!p) return std::nullopt;
    q = Expr::bin(Op::Mul, Expr::constant(std::exp(b0)), std::move(*p));
  } else {
    std::optional<Expr> sum;
    for (size_t j = 0; j < names.size(); ++j) {
      const double b = f.coef(static_cast<Eigen::Index>(j + 1));
      if (!std::isfinite(b)) return std::nullopt;
      Expr t = Expr::bin(Op::Mul, Expr::constant(b), Expr::feature(names[j]));
      sum = sum ? Expr::bin(Op::Add, std::move(*sum), std::move(t)) : std::move(t);
    }
    if (!sum) return std::nullopt;
    q = Expr::exp(Expr::bin(Op::Add, Expr::constant(b0), std::move(*sum)));
  }
  Expr base = Expr::bin(Op::Add, Expr::constant(1.0), std::move(q));
  if (f.power != 1.0) return real_power(std::move(base), -f.power);
  return Expr::bin(Op::Div, Expr::constant(1.0), std::move(base));
}

}  // namespace

std::optional<RationalSeed> polished_seed(const std::vector<Expr>& trees, const Dataset& rows,
                                          const Dataset& train,
                                          const std::vector<double>& line_coef, double floor,
                                          const OperatorSet& ops, double exact, bool hold_units) {
  const ScaledScore line = score_scaled(linear_tree(train, line_coef), rows, floor, ops);
  std::optional<Expr> best;
  ScaledScore best_score = line;
  for (const Expr& raw : trees) {
    if (!ops.allows(raw)) continue;
    std::vector<size_t> held;
    if (hold_units) {
      const std::vector<double> c = constants_of(raw);
      for (size_t i = 0; i < c.size(); ++i)
        if (std::fabs(c[i]) == 1.0) held.push_back(i);
    }
    FitOutcome fit = fit_constants_holding(raw, rows, kPolishIterations, true, std::move(held));
    Expr tree = fit.improved ? std::move(fit.tree) : raw;
    const ScaledScore s = score_scaled(tree, rows, floor, ops);
    if (s.score < best_score.score) best_score = s, best = std::move(tree);
  }
  if (!best || !(best_score.mse <= (1.0 - kMinGain) * line.mse)) return {};
  const double variance = const_predictor(rows).second;
  return RationalSeed{std::move(*best), best_score.mse <= exact * variance};
}

std::optional<RationalSeed> linearized_tree(const Dataset& train,
                                            const std::vector<double>& line_coef, double floor,
                                            const OperatorSet& ops) {
  if (!ops.has(Operator::Exp) || !ops.has(Operator::Mul) || !ops.has(Operator::Add) ||
      !ops.has(Operator::Div) || train.weighted())
    return {};
  const Dataset rows = first_rows(train, kRows);
  const size_t n = rows.n_rows();
  const std::vector<double>& y = rows.targets();
  const auto [lo_it, hi_it] = std::minmax_element(y.begin(), y.end());
  const double lo = n ? *lo_it : 0.0, hi = n ? *hi_it : 0.0, range = hi - lo;
  if (n < 16 || !(range > 0.0) || !std::isfinite(range)) return {};

  // The two bases: logs of the positive features (needs log for the powers)
  // and the features themselves (for the sigmoid's exponential of a sum).
  const std::vector<std::string> positive =
      ops.has(Operator::Log) ? positive_features(train) : std::vector<std::string>{};
  const std::vector<std::string> all = distinct_features(rows);
  auto design = [&](const std::vector<std::string>& names, bool logs) {
    Eigen::MatrixXd x(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(names.size() + 1));
    for (size_t i = 0; i < n; ++i) x(static_cast<Eigen::Index>(i), 0) = 1.0;
    for (size_t j = 0; j < names.size(); ++j) {
      const std::vector<double>& c = rows.column(rows.find_column(names[j]));
      for (size_t i = 0; i < n; ++i)
        x(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j + 1)) =
            logs ? std::log(c[i]) : c[i];
    }
    return x;
  };

  std::vector<Found> found;  // the best of each shape and basis
  Eigen::VectorXd z(static_cast<Eigen::Index>(n)), w(static_cast<Eigen::Index>(n));
  for (const bool logs : {true, false}) {
    const std::vector<std::string>& names = logs ? positive : all;
    if (names.empty() || names.size() > 8 || n < 4 * (names.size() + 1)) continue;
    const Eigen::MatrixXd x = design(names, logs);
    for (const Shape shape : {Shape::Decay, Shape::Rise, Shape::Sigmoid}) {
      if (!logs && shape != Shape::Sigmoid) continue;
      // A sigmoid's best with m = 1 and with any other m are kept apart: the
      // first has one constant fewer.
      Found best[2];
      for (const double m : kSigmoidPowers) {
        if (shape != Shape::Sigmoid ? m != 1.0 : m != 1.0 && !ops.has(Operator::Log)) continue;
        Found& to = best[m == 1.0 ? 0 : 1];
        to.shape = shape, to.logs = logs;
        for (const double below : kMargins)
          for (const double above : kMargins) {
            const double l = lo - below * range, h = hi + above * range;
            bool usable = true;
            for (size_t i = 0; i < n && usable; ++i)
              usable = transformed(shape, m, (y[i] - l) / (h - l), z(static_cast<Eigen::Index>(i)),
                                   w(static_cast<Eigen::Index>(i)));
            if (!usable) continue;
            const Eigen::MatrixXd xtw = x.transpose() * w.asDiagonal();
            const Eigen::VectorXd coef = (xtw * x).ldlt().solve(xtw * z);
            if (!coef.allFinite()) continue;
            const Eigen::VectorXd s = x * coef;
            double sse = 0.0;
            for (size_t i = 0; i < n; ++i) {
              const double u = shape_value(shape, m, s(static_cast<Eigen::Index>(i)));
              const double r = y[i] - (l + (h - l) * u);
              sse += r * r;
            }
            const double mse = sse / static_cast<double>(n);
            if (mse < to.mse) to.mse = mse, to.coef = coef, to.power = m;
          }
      }
      for (Found& f : best)
        if (std::isfinite(f.mse)) found.push_back(std::move(f));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.mse < b.mse; });
  if (found.size() > kPolished) found.resize(kPolished);

  std::vector<Expr> trees;
  for (const Found& f : found)
    if (std::optional<Expr> tree = shape_tree(f, f.logs ? positive : all))
      trees.push_back(std::move(*tree));
  return polished_seed(trees, rows, train, line_coef, floor, ops);
}

}  // namespace quorvex
