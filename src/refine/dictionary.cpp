#include "refine/dictionary.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "baselines/baselines.h"
#include "expr/real_power.h"
#include "refine/fit.h"
#include "refine/linearized.h"
#include "refine/scaled.h"
#include "refine/seeds.h"

namespace quorvex {

namespace {

// The first rows only (the split shuffled them): a shape's rank settles long
// before its constants' last digits, the ranking fits each of some hundred
// shapes a dozen times per free rate, and some thirty trees are polished. The
// seed is fitted on all the search's rows where it is offered.
constexpr size_t kRows = 400;
// Rates k as multiples of 1/range, a geometric grid from a slow drift to a
// fall within a twentieth of the range: fine enough that the shape with the
// law's rates ranks among the best before any is polished.
constexpr double kMinRate = 0.3;
constexpr double kMaxRate = 20.0;
constexpr double kRateStep = 1.15;
constexpr int32_t kMinPower = -12;
constexpr int32_t kMaxPower = 3;
// Shapes of pairs that go on to take a third term: the exhaustive triples
// cost the dictionary's size cubed.
constexpr size_t kPairsExtended = 8;
// Shapes of each size whose rates are set free of the grid, and of those
// the best polished on y.
constexpr size_t kShapesFreed = 24;
constexpr size_t kShapesPolished = 3;
// On a positive feature the powers are set free too, each within this much
// of its whole number (0.5 lies between 0 and 1, and x^0 is the intercept),
// and the best few of each size with them polished beside the whole ones: a
// sum of powers with real exponents (2√x + 0.3·x^1.7) has no whole shape.
constexpr double kPowerReach = 0.75;
constexpr size_t kRealShapesPolished = 2;
// Exact only at rounding's level, where the laws it holds end (1e-30): three
// terms with six constants, in y or in its exponent, come within 1e-12 of
// smooth laws in range (log(1 + x) + log(1 + x²) as the exponential of
// three), and an exact seed joins the first population, drawing it there.
constexpr double kExact = 1e-20;

enum class Kind : uint8_t { Power, Exp, ExpOverX };

struct Term {
  Kind kind;
  double p;  // the power, or the rate
};

struct Subset {
  std::vector<size_t> cols;
  Eigen::VectorXd coef;  // intercept first
  double sse = std::numeric_limits<double>::infinity();
};

// A subset with its rates set free of the grid, fitted on the rows
// themselves: coefficients in the terms' own units.
struct Fitted {
  std::vector<Term> terms;
  Eigen::VectorXd coef;
  double sse = std::numeric_limits<double>::infinity();
};

double term_value(const Term& t, double x, double x0) {
  if (t.kind == Kind::Power) return std::pow(x, t.p);
  const double v = std::exp(-t.p * (x - x0));
  return t.kind == Kind::ExpOverX ? v / x : v;
}

// The least-squares fit of y on the intercept and the terms, each row weighed
// by `w` (all 1 where empty), columns scaled to unit length for the solve.
Fitted fit_terms(std::vector<Term> terms, const std::vector<double>& x,
                 const std::vector<double>& y, const std::vector<double>& w, double x0) {
  const auto k = static_cast<Eigen::Index>(terms.size() + 1);
  const auto n = static_cast<Eigen::Index>(x.size());
  Eigen::MatrixXd a(n, k);
  Eigen::VectorXd target(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto r = static_cast<size_t>(i);
    const double wi = w.empty() ? 1.0 : w[r];
    a(i, 0) = wi;
    for (Eigen::Index j = 1; j < k; ++j)
      a(i, j) = wi * term_value(terms[static_cast<size_t>(j - 1)], x[r], x0);
    target(i) = wi * y[r];
  }
  Fitted f;
  f.terms = std::move(terms);
  const Eigen::VectorXd norm = a.colwise().norm().transpose();
  if (!a.allFinite() || !(norm.minCoeff() > 0.0)) return f;
  a = a * norm.cwiseInverse().asDiagonal();
  const Eigen::LDLT<Eigen::MatrixXd> ldlt = (a.transpose() * a).ldlt();
  if (ldlt.info() != Eigen::Success || !(ldlt.rcond() > 1e-13)) return f;
  const Eigen::VectorXd c = ldlt.solve(a.transpose() * target);
  if (!c.allFinite()) return f;
  f.sse = (a * c - target).squaredNorm();
  f.coef = c.cwiseQuotient(norm);
  return f;
}

// Each rate moved by golden sections within a grid step either way, one
// after another: variable projection, the linear coefficients refitted at
// every trial rate.
void free_rates(Fitted& f, const std::vector<double>& x, const std::vector<double>& y,
                const std::vector<double>& w, double x0, bool powers = false) {
  constexpr double kGolden = 0.6180339887498949;
  constexpr int kSections = 10;
  for (size_t j = 0; j < f.terms.size(); ++j) {
    const bool power = f.terms[j].kind == Kind::Power;
    if (power && !powers) continue;
    // Rates move on a log scale, powers on their own.
    auto at = [&](double v) {
      std::vector<Term> trial = f.terms;
      trial[j].p = power ? v : std::exp(v);
      return fit_terms(std::move(trial), x, y, w, x0);
    };
    const double p = f.terms[j].p;
    double lo = power ? p - kPowerReach : std::log(p / kRateStep);
    double hi = power ? p + kPowerReach : std::log(p * kRateStep);
    double a = hi - kGolden * (hi - lo), b = lo + kGolden * (hi - lo);
    Fitted fa = at(a), fb = at(b);
    for (int i = 0; i < kSections; ++i) {
      if (fa.sse < fb.sse) {
        hi = b, b = a, fb = std::move(fa);
        a = hi - kGolden * (hi - lo), fa = at(a);
      } else {
        lo = a, a = b, fa = std::move(fb);
        b = lo + kGolden * (hi - lo), fb = at(b);
      }
    }
    Fitted& better = fa.sse < fb.sse ? fa : fb;
    if (better.sse < f.sse) f = std::move(better);
  }
}

// The least-squares fit of y on the intercept and `cols`, from the Gram
// matrix of [1, terms..., y].
Subset solve(const Eigen::MatrixXd& gram, std::vector<size_t> cols) {
  const auto k = static_cast<Eigen::Index>(cols.size() + 1);
  const Eigen::Index yi = gram.rows() - 1;
  auto at = [&](Eigen::Index i) {
    return i == 0 ? Eigen::Index{0}
                  : static_cast<Eigen::Index>(cols[static_cast<size_t>(i - 1)] + 1);
  };
  Eigen::MatrixXd a(k, k);
  Eigen::VectorXd b(k);
  for (Eigen::Index i = 0; i < k; ++i) {
    for (Eigen::Index j = 0; j < k; ++j) a(i, j) = gram(at(i), at(j));
    b(i) = gram(at(i), yi);
  }
  Subset s;
  s.cols = std::move(cols);
  const Eigen::LDLT<Eigen::MatrixXd> ldlt = a.ldlt();
  if (ldlt.info() != Eigen::Success || !(ldlt.rcond() > 1e-13)) return s;
  s.coef = ldlt.solve(b);
  if (s.coef.allFinite()) s.sse = std::max(0.0, gram(yi, yi) - b.dot(s.coef));
  return s;
}

// Σ c·term; e^(−k·(x − x0)) of the fit becomes c·e^(k·x0)·e^(−k·x) in the
// tree.
std::optional<Expr> tree_of(const Fitted& s, const std::string& name, double x0) {
  std::optional<Expr> sum;
  for (size_t i = 0; i < s.terms.size(); ++i) {
    const Term& t = s.terms[i];
    double c = s.coef(static_cast<Eigen::Index>(i + 1));
    Expr x = Expr::feature(name);
    Expr f = Expr::constant(0.0);
    if (t.kind == Kind::Power && t.p != std::round(t.p)) {
      f = real_power(std::move(x), t.p);
    } else if (t.kind == Kind::Power) {
      const auto p = static_cast<int32_t>(t.p);
      f = p == 1 ? std::move(x) : Expr::pow(std::move(x), std::abs(p));
      if (p < 0) f = Expr::bin(Op::Div, Expr::constant(c), std::move(f));
    } else {
      c *= std::exp(t.p * x0);
      if (!std::isfinite(c)) return std::nullopt;
      f = Expr::exp(Expr::bin(Op::Mul, Expr::constant(-t.p), x));
      if (t.kind == Kind::ExpOverX) f = Expr::bin(Op::Div, std::move(f), std::move(x));
    }
    if (!(t.kind == Kind::Power && t.p < 0 && t.p == std::round(t.p)))
      f = Expr::bin(Op::Mul, Expr::constant(c), std::move(f));
    sum = sum ? Expr::bin(Op::Add, std::move(*sum), std::move(f)) : std::move(f);
  }
  return std::move(*sum);
}

// log|y| where y keeps one sign on every row; none where it touches zero or
// changes sign.
std::optional<std::vector<double>> log_magnitudes(const std::vector<double>& y) {
  std::vector<double> out(y.size());
  const bool up = !y.empty() && y[0] > 0.0;
  for (size_t i = 0; i < y.size(); ++i) {
    if (!(up ? y[i] > 0.0 : y[i] < 0.0)) return std::nullopt;
    out[i] = std::log(std::fabs(y[i]));
  }
  return out;
}

// The best few shapes of each size, rates (and on a positive feature with
// `real`, powers) set free, for y weighed by `w` (all 1 where empty).
std::vector<Fitted> best_fits(const std::vector<double>& x, const std::vector<double>& y,
                              const std::vector<double>& w, double x0, double range, bool positive,
                              bool real) {
  const size_t n = x.size();
  std::vector<Term> dict;
  for (int32_t p = kMinPower; p <= kMaxPower; ++p)
    if (p != 0 && (p > 0 || positive)) dict.push_back({Kind::Power, static_cast<double>(p)});
  for (double g = kMinRate; g <= kMaxRate; g *= kRateStep) {
    dict.push_back({Kind::Exp, g / range});
    if (positive) dict.push_back({Kind::ExpOverX, g / range});
  }
  const auto m = static_cast<Eigen::Index>(dict.size() + 2);
  Eigen::MatrixXd a(static_cast<Eigen::Index>(n), m);
  for (size_t i = 0; i < n; ++i) {
    const auto r = static_cast<Eigen::Index>(i);
    const double wi = w.empty() ? 1.0 : w[i];
    a(r, 0) = wi;
    for (size_t j = 0; j < dict.size(); ++j) {
      const Term& t = dict[j];
      const double v = t.kind == Kind::Power ? std::pow(x[i], t.p) : std::exp(-t.p * (x[i] - x0));
      a(r, static_cast<Eigen::Index>(j + 1)) = wi * (t.kind == Kind::ExpOverX ? v / x[i] : v);
    }
    a(r, m - 1) = wi * y[i];
  }
  if (!a.allFinite()) return {};
  // Columns scaled to unit length, so that r^-12 and e^(−k·r) meet on one
  // scale in the Gram matrix and its conditioning test.
  Eigen::VectorXd norm = a.colwise().norm().transpose();
  for (Eigen::Index j = 0; j < m; ++j)
    if (norm(j) > 0.0) a.col(j) /= norm(j);
  const Eigen::MatrixXd gram = a.transpose() * a;

  // Rates on a grid rank the shapes only roughly: the best subsets of a few
  // shapes (which kinds of term, which powers) go on to the polish.
  const size_t d = dict.size();
  auto shape = [&](const Subset& s) {
    std::vector<double> key;
    for (const size_t c : s.cols)
      key.push_back(dict[c].kind == Kind::Power ? dict[c].p
                                                : 100.0 + static_cast<double>(dict[c].kind));
    std::sort(key.begin(), key.end());
    return key;
  };
  auto best_shapes = [&](std::vector<Subset> all, size_t keep) {
    std::stable_sort(all.begin(), all.end(),
                     [](const Subset& p, const Subset& q) { return p.sse < q.sse; });
    std::vector<Subset> out;
    std::vector<std::vector<double>> seen;
    for (Subset& s : all) {
      if (out.size() == keep || !std::isfinite(s.sse)) break;
      std::vector<double> key = shape(s);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(std::move(key));
      out.push_back(std::move(s));
    }
    return out;
  };
  std::vector<Subset> singles, pairs, triples;
  for (size_t i = 0; i < d; ++i) {
    singles.push_back(solve(gram, {i}));
    for (size_t j = i + 1; j < d; ++j) pairs.push_back(solve(gram, {i, j}));
  }
  singles = best_shapes(std::move(singles), kShapesFreed);
  pairs = best_shapes(std::move(pairs), kShapesFreed);
  for (size_t q = 0; q < std::min(kPairsExtended, pairs.size()); ++q)
    for (size_t k = 0; k < d; ++k)
      if (std::find(pairs[q].cols.begin(), pairs[q].cols.end(), k) == pairs[q].cols.end()) {
        std::vector<size_t> three = pairs[q].cols;
        three.push_back(k);
        triples.push_back(solve(gram, std::move(three)));
      }
  triples = best_shapes(std::move(triples), kShapesPolished);
  // Each shape's best on the grid has its rates set free; the best few of
  // each size by then go on to the polish.
  auto keep_best = [](std::vector<Fitted> fits, size_t keep, std::vector<Fitted>& best) {
    std::stable_sort(fits.begin(), fits.end(),
                     [](const Fitted& p, const Fitted& q) { return p.sse < q.sse; });
    if (fits.size() > keep) fits.resize(keep);
    for (Fitted& f : fits) best.push_back(std::move(f));
  };
  std::vector<Fitted> best;
  for (std::vector<Subset>* size : {&singles, &pairs, &triples}) {
    std::vector<Fitted> freed, powered;
    for (const Subset& sub : *size) {
      std::vector<Term> terms;
      for (const size_t c : sub.cols) terms.push_back(dict[c]);
      Fitted f = fit_terms(std::move(terms), x, y, w, x0);
      if (!std::isfinite(f.sse)) continue;
      free_rates(f, x, y, w, x0);
      const bool has_power = std::any_of(f.terms.begin(), f.terms.end(),
                                         [](const Term& t) { return t.kind == Kind::Power; });
      if (real && has_power) {
        Fitted g = f;
        free_rates(g, x, y, w, x0, true);
        if (g.sse < f.sse) powered.push_back(std::move(g));
      }
      freed.push_back(std::move(f));
    }
    keep_best(std::move(freed), kShapesPolished, best);
    keep_best(std::move(powered), kRealShapesPolished, best);
  }

  return best;
}

}  // namespace

std::optional<RationalSeed> dictionary_tree(const Dataset& train,
                                            const std::vector<double>& line_coef, double floor,
                                            const OperatorSet& ops) {
  if (!ops.has(Operator::Exp) || !ops.has(Operator::Mul) || !ops.has(Operator::Add) ||
      !ops.has(Operator::Div) || !ops.has(Operator::Pow) || train.weighted())
    return {};
  const std::vector<std::string> names = distinct_features(train);
  if (names.size() != 1) return {};
  const Dataset rows = first_rows(train, kRows);
  const size_t n = rows.n_rows();
  const std::vector<double>& x = rows.column(rows.find_column(names[0]));
  const std::vector<double>& y = rows.targets();
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  if (n < 16 || !(*hi > *lo) || !std::isfinite(*hi - *lo)) return {};
  const double x0 = *lo, range = *hi - *lo;
  const bool positive = *lo > 0.0;

  const bool real = positive && ops.real_powers();
  std::vector<Expr> trees;
  for (const Fitted& s : best_fits(x, y, {}, x0, range, positive, real))
    if (std::optional<Expr> tree = tree_of(s, names[0], x0)) trees.push_back(std::move(*tree));
  // The same shapes in the exponent of a target of one sign, fitted to log|y|
  // weighed by |y| (its noise on y's scale): Gompertz curves e^(−b·e^(−k·x)),
  // Gumbel's e^(−x − e^(−x)), stretched exponentials, Arrhenius factors.
  if (std::optional<std::vector<double>> logs = log_magnitudes(y)) {
    std::vector<double> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = std::fabs(y[i]);
    for (const Fitted& s : best_fits(x, *logs, w, x0, range, positive, real))
      if (std::optional<Expr> tree = tree_of(s, names[0], x0))
        trees.push_back(Expr::exp(std::move(*tree)));
  }
  return polished_seed(trees, rows, train, line_coef, floor, ops, kExact);
}

}  // namespace quorvex
