#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expr/real_power.h"
#include "refine/linearized.h"
#include "refine/seeds.h"

namespace quorvex {

namespace {

constexpr size_t kRows = 1000;
// Past this many features none is tried: each shape is some forty fits, each
// solving for every feature's power.
constexpr size_t kMaxFeatures = 10;
// The shift c beyond the least that keeps the base positive, as a share of
// the span of u: a log grid wide enough for a softening far inside the
// range and for a shift that makes the base almost constant.
constexpr double kMinShift = 1e-3;
constexpr double kMaxShift = 1e3;
// Rates of e^(k·x) ± 1 as multiples of 1/range, either sign: Planck's and
// Bose–Einstein's 1/(e^x − 1), Fermi–Dirac's and the logistic 1/(e^x + 1).
constexpr double kMinRate = 0.1;
constexpr double kMaxRate = 30.0;
constexpr int kGrid = 30;
constexpr int kSections = 14;
constexpr size_t kKept = 3;
constexpr int kSteps = 5;  // Gauss–Newton steps on y's scale
constexpr double kMaxExponent = 6.0;
// Powers of the other features this small are left out of the tree.
constexpr double kMinExponent = 0.05;
// Rows of the other sign must lie within this share of the target's largest
// magnitude (near zero, where noise flips it); they weigh nothing.
constexpr double kMinorSign = 0.05;
// Exact only at rounding's level (the dictionary seed's reason).
constexpr double kExact = 1e-20;

// Rates over a group of features: monomials of up to this many, each to the
// power ±1, ranked by a fit with the group itself in the exponent; the best
// few are scanned as single features are.
constexpr size_t kMaxFactors = 4;
constexpr size_t kGroups = 3;

// The base: s·u + c with u = x or x² and the shift c scanned; or e^(k·m) + s
// with the rate k scanned and m a monomial: x, 1/x for a positive x
// (occupations in a temperature, Planck's law in wavelength), or a group such
// as ħω/(kT).
enum class Kind : uint8_t { Shift, Square, Exp };

struct Shape {
  size_t feature;  // u's
  Kind kind;
  double sign;                 // s
  std::vector<int8_t> powers;  // m's: each feature's power
};

struct Fit {
  Shape shape;
  double scanned = 0.0;  // the shift c, or the rate k
  // where it was scanned: least + unit·t for t in [lo, hi]
  double least = 0.0, unit = 1.0, lo = 1.0, hi = 1.0;
  // The intercept, each log x, the base's power, and for e^(k·m) ± 1 the
  // rate of a factor e^(d·m) beside it.
  Eigen::VectorXd coef;
  // What the scan lowers: the log fit's squared error, or on y's scale a
  // BIC counting the constants the tree will keep.
  double score = std::numeric_limits<double>::infinity();
};

// base^b, as the search writes a whole power where b is one to rounding: the
// law then reads, and is charged, as the search's own form would be (an
// exp(−1·log(u)) for 1/u holds the search at the seed's longer tree).
Expr power_of(Expr base, double b) {
  const double whole = std::round(b);
  if (whole == 0.0 || !(std::fabs(whole) <= kMaxExponent) ||
      !(std::fabs(b - whole) <= 1e-9 * std::fabs(b)))
    return real_power(std::move(base), b);
  const auto n = static_cast<int32_t>(std::fabs(whole));
  Expr p = n == 1 ? std::move(base) : Expr::pow(std::move(base), n);
  return whole > 0.0 ? p : Expr::bin(Op::Div, Expr::constant(1.0), std::move(p));
}

}  // namespace

std::optional<RationalSeed> shifted_power_tree(const Dataset& train,
                                               const std::vector<double>& line_coef, double floor,
                                               const OperatorSet& ops) {
  if (!ops.has(Operator::Exp) || !ops.has(Operator::Log) || !ops.has(Operator::Mul) ||
      !ops.has(Operator::Add) || !ops.has(Operator::Sub) || train.weighted())
    return {};
  const Dataset rows = first_rows(train, kRows);
  const size_t n = rows.n_rows();
  const std::vector<double>& y = rows.targets();
  double top_above = 0.0, top_below = 0.0;
  for (const double v : y) {
    if (v > 0.0) top_above = std::max(top_above, v);
    if (v < 0.0) top_below = std::max(top_below, -v);
  }
  const double top = std::max(top_above, top_below);
  if (n < 16 || !(top > 0.0) || !std::isfinite(top) ||
      std::min(top_above, top_below) > kMinorSign * top)
    return {};
  const double sign = top_above >= top_below ? 1.0 : -1.0;

  // Fixed columns: the intercept and log x of each positive feature, each
  // row scaled by |y| (the weight y² puts log|y|'s noise on y's scale).
  const std::vector<std::string> names = distinct_features(rows);
  if (names.size() > kMaxFeatures) return {};
  const std::vector<std::string> pos = positive_features(train);
  std::vector<const double*> col(names.size());
  std::vector<size_t> logs;  // features whose log is a column
  for (size_t f = 0; f < names.size(); ++f) {
    col[f] = rows.column(rows.find_column(names[f])).data();
    if (std::find(pos.begin(), pos.end(), names[f]) != pos.end()) logs.push_back(f);
  }
  const auto k = static_cast<Eigen::Index>(logs.size() + 1);
  const auto rn = static_cast<Eigen::Index>(n);
  Eigen::MatrixXd x0(rn, k);
  Eigen::VectorXd z(rn), w(rn), target(rn);
  for (Eigen::Index i = 0; i < rn; ++i) {
    const auto r = static_cast<size_t>(i);
    target(i) = sign * y[r];
    w(i) = target(i) > 0.0 ? target(i) : 0.0;
    z(i) = target(i) > 0.0 ? w(i) * std::log(target(i)) : 0.0;
    x0(i, 0) = 1.0;
    for (Eigen::Index j = 1; j < k; ++j)
      x0(i, j) = std::log(col[logs[static_cast<size_t>(j - 1)]][r]);
  }
  const Eigen::MatrixXd a = w.asDiagonal() * x0;
  if (!a.allFinite() || !z.allFinite()) return {};
  const Eigen::MatrixXd gram = a.transpose() * a;
  const Eigen::VectorXd az = a.transpose() * z;

  // The fit with more columns beside the fixed ones: only their inner
  // products are new for each trial.
  auto solve = [&](const Eigen::MatrixXd& e, Fit& f) {
    if (!e.allFinite()) return;
    const Eigen::Index extra = e.cols();
    Eigen::MatrixXd m(k + extra, k + extra);
    m.topLeftCorner(k, k) = gram;
    const Eigen::MatrixXd ae = a.transpose() * e;
    m.topRightCorner(k, extra) = ae;
    m.bottomLeftCorner(extra, k) = ae.transpose();
    m.bottomRightCorner(extra, extra) = e.transpose() * e;
    Eigen::VectorXd b(k + extra);
    b.head(k) = az;
    b.tail(extra) = e.transpose() * z;
    const Eigen::LDLT<Eigen::MatrixXd> ldlt = m.ldlt();
    if (ldlt.info() != Eigen::Success || !(ldlt.rcond() > 1e-13)) return;
    f.coef = ldlt.solve(b);
    if (!f.coef.allFinite()) return;
    f.score = std::max(0.0, z.squaredNorm() - b.dot(f.coef));
  };
  // The base's log as one more column, and for an exponential base its
  // argument m beside it (the factor e^(d·m)); `v` is u or m on each row.
  // With `on_y`, the log fit is the start of Gauss–Newton steps on y's own
  // scale (rows weighted by the prediction, the residual added to the
  // working response), scored by a BIC that counts the powers the tree
  // keeps: near zero, where noise swamps log|y|, the log fit's rate and
  // shift are off, and by squared error alone free powers of the features
  // standing in for the base win by a hair.
  auto fit_at = [&](const Shape& s, const double* v, double p, bool on_y) {
    Fit f;
    f.shape = s;
    f.scanned = p;
    const Eigen::Index extra = s.kind == Kind::Exp ? 2 : 1;
    Eigen::MatrixXd e(rn, extra);
    for (Eigen::Index i = 0; i < rn; ++i) {
      const double x = v[static_cast<size_t>(i)];
      const double base = s.kind == Kind::Exp      ? std::exp(p * x) + s.sign
                          : s.kind == Kind::Square ? s.sign * x * x + p
                                                   : s.sign * x + p;
      e(i, 0) = std::log(base);
      if (extra == 2) e(i, 1) = x;
    }
    solve(w.asDiagonal() * e, f);
    if (!on_y || !std::isfinite(f.score)) return f;
    Eigen::MatrixXd design(rn, k + extra);
    design << x0, e;
    Eigen::VectorXd coef = f.coef;
    f.score = std::numeric_limits<double>::infinity();
    for (int step = 0; step < kSteps; ++step) {
      const Eigen::VectorXd eta = design * coef;
      const Eigen::VectorXd fit = eta.array().exp().matrix();
      if (!fit.allFinite()) return f;
      const Eigen::MatrixXd scaled = fit.asDiagonal() * design;
      const Eigen::LDLT<Eigen::MatrixXd> ldlt = (scaled.transpose() * scaled).ldlt();
      if (ldlt.info() != Eigen::Success || !(ldlt.rcond() > 1e-13)) return f;
      coef = ldlt.solve(scaled.transpose() * (fit.cwiseProduct(eta) + target - fit));
      if (!coef.allFinite()) return f;
    }
    const Eigen::VectorXd fit = (design * coef).array().exp().matrix();
    if (!fit.allFinite()) return f;
    f.coef = coef;
    double kept = 3.0;  // the factor, the base's power, the scanned constant
    for (Eigen::Index j = 1; j < k; ++j) kept += std::fabs(coef(j)) >= kMinExponent ? 1.0 : 0.0;
    if (extra == 2 && std::fabs(coef(k + 1)) > kMinExponent * std::fabs(p)) kept += 1.0;
    const double nd = static_cast<double>(n);
    f.score = nd * std::log((target - fit).squaredNorm() / nd) + std::log(nd) * kept;
    return f;
  };
  auto monomial = [&](const std::vector<int8_t>& powers, std::vector<double>& m) {
    m.assign(n, 1.0);
    for (size_t f = 0; f < names.size(); ++f)
      for (size_t i = 0; i < n && powers[f] != 0; ++i)
        m[i] = powers[f] > 0 ? m[i] * col[f][i] : m[i] / col[f][i];
  };

  // The scanned constant on a log grid from `lo` to `hi` past `least`, in
  // `unit`s (negative for rates of the other sign), then by golden sections
  // between the best grid point's neighbours.
  auto scan = [&](const Shape& shape, const double* v, double least, double unit, double lo,
                  double hi, bool on_y) {
    auto at = [&](double t) {
      Fit f = fit_at(shape, v, least + unit * std::exp(t), on_y);
      f.least = least, f.unit = unit, f.lo = lo, f.hi = hi;
      return f;
    };
    const double t0 = std::log(lo), step = std::log(hi / lo) / kGrid;
    int best_g = 0;
    Fit best = at(t0);
    for (int g = 1; g <= kGrid; ++g) {
      Fit trial = at(t0 + step * g);
      if (trial.score < best.score) best = std::move(trial), best_g = g;
    }
    if (!std::isfinite(best.score)) return best;
    constexpr double kGolden = 0.6180339887498949;
    double tlo = t0 + step * (best_g - 1), thi = t0 + step * (best_g + 1);
    double ta = thi - kGolden * (thi - tlo), tb = tlo + kGolden * (thi - tlo);
    Fit fa = at(ta), fb = at(tb);
    for (int i = 0; i < kSections; ++i) {
      if (fa.score < fb.score) {
        thi = tb, tb = ta, fb = std::move(fa);
        ta = thi - kGolden * (thi - tlo), fa = at(ta);
      } else {
        tlo = ta, ta = tb, fa = std::move(fb);
        tb = tlo + kGolden * (thi - tlo), fb = at(tb);
      }
    }
    if (fa.score < best.score) best = std::move(fa);
    if (fb.score < best.score) best = std::move(fb);
    return best;
  };

  std::vector<Fit> fits;
  std::vector<double> u(n);
  auto scan_rates = [&](const std::vector<int8_t>& powers) {
    monomial(powers, u);
    const auto [lo, hi] = std::minmax_element(u.begin(), u.end());
    const double span = *hi - *lo;
    if (!(span > 0.0) || !std::isfinite(span)) return;
    for (const double s : {1.0, -1.0})
      for (const double dir : {1.0, -1.0}) {
        Fit best =
            scan({0, Kind::Exp, s, powers}, u.data(), 0.0, dir / span, kMinRate, kMaxRate, false);
        if (std::isfinite(best.score)) fits.push_back(std::move(best));
      }
  };
  std::vector<char> positive(names.size(), 0);
  for (const size_t f : logs) positive[f] = 1;
  for (size_t f = 0; f < names.size(); ++f) {
    const auto [xlo, xhi] = std::minmax_element(col[f], col[f] + n);
    const double xspan = *xhi - *xlo;
    if (!(xspan > 0.0) || !std::isfinite(xspan)) continue;
    for (const Kind kind : {Kind::Shift, Kind::Square})
      for (const double s : {1.0, -1.0}) {
        for (size_t i = 0; i < n; ++i)
          u[i] = kind == Kind::Square ? col[f][i] * col[f][i] : col[f][i];
        const auto [lo, hi] = std::minmax_element(u.begin(), u.end());
        const double span = *hi - *lo;
        if (!(span > 0.0) || !std::isfinite(span)) continue;
        const double least = s > 0.0 ? -*lo : *hi;  // s·u + c > 0 on every row beyond it
        Fit best = scan({f, kind, s, {}}, col[f], least, span, kMinShift, kMaxShift, false);
        if (std::isfinite(best.score)) fits.push_back(std::move(best));
      }
    for (const int8_t p : {1, -1}) {
      if (p < 0 && !positive[f]) continue;
      std::vector<int8_t> powers(names.size(), 0);
      powers[f] = p;
      scan_rates(powers);
    }
  }

  // Groups of two or more features, ranked by log|y| fitted with m as one
  // more column (the tail of e^(k·m) ± 1); the counter runs over every
  // feature's power in {0, 1, −1}, the last only for a positive feature.
  std::vector<std::pair<double, std::vector<int8_t>>> groups;
  std::vector<int8_t> powers(names.size(), 0);
  for (;;) {
    size_t f = 0;
    for (; f < powers.size(); ++f) {
      powers[f] = powers[f] == 0 ? 1 : powers[f] == 1 && positive[f] ? -1 : 0;
      if (powers[f] != 0) break;
    }
    if (f == powers.size()) break;
    const auto factors = static_cast<size_t>(
        std::count_if(powers.begin(), powers.end(), [](int8_t p) { return p != 0; }));
    if (factors < 2 || factors > kMaxFactors) continue;
    monomial(powers, u);
    Eigen::MatrixXd e(rn, 1);
    for (Eigen::Index i = 0; i < rn; ++i) e(i, 0) = w(i) * u[static_cast<size_t>(i)];
    Fit trial;
    solve(e, trial);
    if (std::isfinite(trial.score)) groups.emplace_back(trial.score, powers);
  }
  const size_t kept = std::min(groups.size(), kGroups);
  std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(kept),
                    groups.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
  for (size_t g = 0; g < kept; ++g) scan_rates(groups[g].second);
  std::stable_sort(fits.begin(), fits.end(),
                   [](const Fit& p, const Fit& q) { return p.score < q.score; });
  // One fit per shape: e^(k·m) + 1 with k of either sign is one family.
  std::vector<Fit> best;
  for (Fit& f : fits) {
    if (best.size() == kKept) break;
    const bool seen = std::any_of(best.begin(), best.end(), [&](const Fit& g) {
      return g.shape.kind == f.shape.kind && g.shape.sign == f.shape.sign &&
             g.shape.feature == f.shape.feature && g.shape.powers == f.shape.powers;
    });
    if (!seen) best.push_back(std::move(f));
  }
  fits = std::move(best);
  // The kept shapes scanned again on y's scale, where the log fit was not
  // exact (at rounding's level the two agree).
  for (Fit& f : fits) {
    if (f.score <= kExact * z.squaredNorm()) continue;
    const double* v = col[f.shape.feature];
    if (f.shape.kind == Kind::Exp) monomial(f.shape.powers, u), v = u.data();
    Fit again = scan(f.shape, v, f.least, f.unit, f.lo, f.hi, true);
    if (std::isfinite(again.score)) f = std::move(again);
  }

  // Π x^a · base^b (· e^(d·m)); the scaling adds the factor and the sign.
  std::vector<Expr> trees;
  for (const Fit& f : fits) {
    const double b = f.coef(k);
    if (!(std::fabs(b) <= kMaxExponent)) continue;
    Expr x = Expr::feature(names[f.shape.feature]);
    // e^(d·m)·(e^(k·m) + 1)^b is e^((d + k·b)·m)·(e^(−k·m) + 1)^b: where both
    // keep the factor, the one whose base stays small over most rows, which
    // past them decays rather than overflows (inf/inf for a cosh).
    double rate = f.scanned, d = f.shape.kind == Kind::Exp ? f.coef(k + 1) : 0.0;
    if (f.shape.kind == Kind::Exp && f.shape.sign > 0.0) {
      const double other = d + rate * b, least = kMinExponent * std::fabs(rate);
      monomial(f.shape.powers, u);
      const auto growing =
          std::count_if(u.begin(), u.end(), [&](double m) { return rate * m > 0.0; });
      if (std::fabs(d) > least && std::fabs(other) > least && 2 * static_cast<size_t>(growing) > n)
        rate = -rate, d = other;
    }
    // k·m: k times m's numerator, over its denominator
    auto rate_times = [&](double c) {
      std::optional<Expr> above, below;
      for (size_t j = 0; j < names.size(); ++j) {
        if (f.shape.powers[j] == 0) continue;
        std::optional<Expr>& to = f.shape.powers[j] > 0 ? above : below;
        Expr feature = Expr::feature(names[j]);
        to = to ? Expr::bin(Op::Mul, std::move(*to), std::move(feature)) : std::move(feature);
      }
      Expr t = above ? Expr::bin(Op::Mul, Expr::constant(c), std::move(*above)) : Expr::constant(c);
      return below ? Expr::bin(Op::Div, std::move(t), std::move(*below)) : t;
    };
    Expr base = Expr::constant(0.0);
    if (f.shape.kind == Kind::Exp) {
      Expr e = Expr::exp(rate_times(rate));
      base = f.shape.sign > 0.0 ? Expr::bin(Op::Add, std::move(e), Expr::constant(1.0))
                                : Expr::bin(Op::Sub, std::move(e), Expr::constant(1.0));
    } else {
      Expr u_tree = f.shape.kind == Kind::Square ? Expr::bin(Op::Mul, x, x) : x;
      base = f.shape.sign > 0.0 ? Expr::bin(Op::Add, std::move(u_tree), Expr::constant(f.scanned))
                                : Expr::bin(Op::Sub, Expr::constant(f.scanned), std::move(u_tree));
    }
    Expr tree = power_of(std::move(base), b);
    if (f.shape.kind == Kind::Exp) {
      // A factor whose rate is a twentieth of the base's or less is left out.
      if (std::fabs(d) > kMinExponent * std::fabs(rate))
        tree = Expr::bin(Op::Mul, Expr::exp(rate_times(d)), std::move(tree));
    }
    bool fits_range = true;
    for (size_t j = 0; j < logs.size(); ++j) {
      const double e = f.coef(static_cast<Eigen::Index>(j + 1));
      if (std::fabs(e) < kMinExponent) continue;
      fits_range = fits_range && std::fabs(e) <= kMaxExponent;
      if (!fits_range) break;
      tree = Expr::bin(Op::Mul, power_of(Expr::feature(names[logs[j]]), e), std::move(tree));
    }
    if (fits_range) trees.push_back(std::move(tree));
  }
  return polished_seed(trees, rows, train, line_coef, floor, ops, kExact, true);
}

}  // namespace quorvex
