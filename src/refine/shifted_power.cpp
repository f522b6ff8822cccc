#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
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
// The shift c beyond the least that keeps the base positive, as a share of
// the span of u: a log grid wide enough for a softening far inside the
// range and for a shift that makes the base almost constant.
constexpr double kMinShift = 1e-3;
constexpr double kMaxShift = 1e3;
constexpr int kGrid = 30;
constexpr int kSections = 14;
constexpr size_t kKept = 3;
constexpr double kMaxExponent = 6.0;
// Powers of the other features this small are left out of the tree.
constexpr double kMinExponent = 0.05;
// Rows of the other sign must lie within this share of the target's largest
// magnitude (near zero, where noise flips it); they weigh nothing.
constexpr double kMinorSign = 0.05;
// Exact only at rounding's level (the dictionary seed's reason).
constexpr double kExact = 1e-20;

struct Shape {
  size_t feature;
  bool square;
  double sign;  // of u in the base s·u + c
};

struct Fit {
  Shape shape;
  double shift = 0.0;
  Eigen::VectorXd coef;  // intercept, each log x, the base's power
  double sse = std::numeric_limits<double>::infinity();
};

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
  const std::vector<std::string> pos = positive_features(train);
  std::vector<const double*> col(names.size());
  std::vector<size_t> logs;  // features whose log is a column
  for (size_t f = 0; f < names.size(); ++f) {
    col[f] = rows.column(rows.find_column(names[f])).data();
    if (std::find(pos.begin(), pos.end(), names[f]) != pos.end()) logs.push_back(f);
  }
  const auto k = static_cast<Eigen::Index>(logs.size() + 1);
  const auto rn = static_cast<Eigen::Index>(n);
  Eigen::MatrixXd a(rn, k);
  Eigen::VectorXd z(rn), w(rn);
  for (Eigen::Index i = 0; i < rn; ++i) {
    const auto r = static_cast<size_t>(i);
    const double v = sign * y[r];
    w(i) = v > 0.0 ? v : 0.0;
    z(i) = v > 0.0 ? w(i) * std::log(v) : 0.0;
    a(i, 0) = w(i);
    for (Eigen::Index j = 1; j < k; ++j)
      a(i, j) = w(i) * std::log(col[logs[static_cast<size_t>(j - 1)]][r]);
  }
  if (!a.allFinite() || !z.allFinite()) return {};
  const Eigen::MatrixXd gram = a.transpose() * a;
  const Eigen::VectorXd az = a.transpose() * z;

  // The fit with the base's log as the last column: only its inner products
  // are new for each trial shift.
  std::vector<double> u(n);
  auto fit_at = [&](const Shape& s, double c) {
    Fit f;
    f.shape = s;
    f.shift = c;
    Eigen::VectorXd g(rn);
    for (Eigen::Index i = 0; i < rn; ++i)
      g(i) = w(i) * std::log(s.sign * u[static_cast<size_t>(i)] + c);
    if (!g.allFinite()) return f;
    Eigen::MatrixXd m(k + 1, k + 1);
    m.topLeftCorner(k, k) = gram;
    const Eigen::VectorXd ag = a.transpose() * g;
    m.block(0, k, k, 1) = ag;
    m.block(k, 0, 1, k) = ag.transpose();
    m(k, k) = g.squaredNorm();
    Eigen::VectorXd b(k + 1);
    b.head(k) = az;
    b(k) = g.dot(z);
    const Eigen::LDLT<Eigen::MatrixXd> ldlt = m.ldlt();
    if (ldlt.info() != Eigen::Success || !(ldlt.rcond() > 1e-13)) return f;
    f.coef = ldlt.solve(b);
    if (!f.coef.allFinite()) return f;
    f.sse = std::max(0.0, z.squaredNorm() - b.dot(f.coef));
    return f;
  };

  std::vector<Fit> fits;
  for (size_t f = 0; f < names.size(); ++f)
    for (const bool square : {false, true})
      for (const double s : {1.0, -1.0}) {
        for (size_t i = 0; i < n; ++i) u[i] = square ? col[f][i] * col[f][i] : col[f][i];
        const auto [lo, hi] = std::minmax_element(u.begin(), u.end());
        const double span = *hi - *lo;
        if (!(span > 0.0) || !std::isfinite(span)) continue;
        const double least = s > 0.0 ? -*lo : *hi;  // s·u + c > 0 on every row beyond it
        const Shape shape{f, square, s};
        auto at = [&](double t) { return fit_at(shape, least + span * std::exp(t)); };
        const double t0 = std::log(kMinShift), step = std::log(kMaxShift / kMinShift) / kGrid;
        int best_g = 0;
        Fit best = at(t0);
        for (int g = 1; g <= kGrid; ++g) {
          Fit trial = at(t0 + step * g);
          if (trial.sse < best.sse) best = std::move(trial), best_g = g;
        }
        if (!std::isfinite(best.sse)) continue;
        // Golden sections between the best grid point's neighbours.
        constexpr double kGolden = 0.6180339887498949;
        double tlo = t0 + step * (best_g - 1), thi = t0 + step * (best_g + 1);
        double ta = thi - kGolden * (thi - tlo), tb = tlo + kGolden * (thi - tlo);
        Fit fa = at(ta), fb = at(tb);
        for (int i = 0; i < kSections; ++i) {
          if (fa.sse < fb.sse) {
            thi = tb, tb = ta, fb = std::move(fa);
            ta = thi - kGolden * (thi - tlo), fa = at(ta);
          } else {
            tlo = ta, ta = tb, fa = std::move(fb);
            tb = tlo + kGolden * (thi - tlo), fb = at(tb);
          }
        }
        if (fa.sse < best.sse) best = std::move(fa);
        if (fb.sse < best.sse) best = std::move(fb);
        fits.push_back(std::move(best));
      }
  std::stable_sort(fits.begin(), fits.end(),
                   [](const Fit& p, const Fit& q) { return p.sse < q.sse; });
  if (fits.size() > kKept) fits.resize(kKept);

  // Π x^a · (s·u + c)^b; the scaling adds the factor and the sign.
  std::vector<Expr> trees;
  for (const Fit& f : fits) {
    const double b = f.coef(k);
    if (!(std::fabs(b) <= kMaxExponent)) continue;
    Expr x = Expr::feature(names[f.shape.feature]);
    Expr u_tree = f.shape.square ? Expr::bin(Op::Mul, x, x) : x;
    Expr base = f.shape.sign > 0.0 ? Expr::bin(Op::Add, std::move(u_tree), Expr::constant(f.shift))
                                   : Expr::bin(Op::Sub, Expr::constant(f.shift), std::move(u_tree));
    Expr tree = real_power(std::move(base), b);
    bool fits_range = true;
    for (size_t j = 0; j < logs.size(); ++j) {
      const double e = f.coef(static_cast<Eigen::Index>(j + 1));
      if (std::fabs(e) < kMinExponent) continue;
      fits_range = fits_range && std::fabs(e) <= kMaxExponent;
      tree = Expr::bin(Op::Mul, real_power(Expr::feature(names[logs[j]]), e), std::move(tree));
    }
    if (fits_range) trees.push_back(std::move(tree));
  }
  return polished_seed(trees, rows, train, line_coef, floor, ops, kExact);
}

}  // namespace quorvex
