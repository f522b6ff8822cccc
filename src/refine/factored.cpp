#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "refine/fit.h"
#include "refine/rational.h"
#include "refine/seeds.h"

namespace quorvex {

namespace {

using Complex = std::complex<double>;

constexpr size_t kRows = 1000;
constexpr int kMaxDegree = 8;
// Roots within this share of the feature's range are one root of their
// count's multiplicity: a noisy fit spreads a triple root by about the cube
// root of its coefficients' error. Each share gives a tree of its own.
constexpr double kShares[] = {0.02, 0.08, 0.2, 0.35};
constexpr uint32_t kFitIterations = 100;
// A root whose imaginary part is below this share of the range is real.
constexpr double kRealShare = 1e-6;

// The degree of a sum of monomials in one feature; -1 for anything else.
int degree(const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::Feature:
      return 1;
    case Expr::Kind::Const:
      return 0;
    case Expr::Kind::Pow: {
      const int d = degree(e.child());
      return d < 0 || e.exponent() < 0 ? -1 : d * e.exponent();
    }
    case Expr::Kind::Bin: {
      const int a = degree(e.left()), b = degree(e.right());
      if (a < 0 || b < 0) return -1;
      if (e.op() == Op::Mul) return a + b;
      if (e.op() == Op::Add || e.op() == Op::Sub) return std::max(a, b);
      return -1;
    }
    default:
      return -1;
  }
}

// Roots of Σ c_k·x^k (c_0 first), leading zeros trimmed: the eigenvalues
// of its companion matrix.
std::vector<Complex> roots(std::vector<double> c) {
  double top = 0.0;
  for (double v : c) top = std::max(top, std::fabs(v));
  while (c.size() > 1 && std::fabs(c.back()) <= 1e-9 * top) c.pop_back();
  const auto n = static_cast<Eigen::Index>(c.size()) - 1;
  if (n < 1) return {};
  Eigen::MatrixXd companion = Eigen::MatrixXd::Zero(n, n);
  for (Eigen::Index i = 1; i < n; ++i) companion(i, i - 1) = 1.0;
  for (Eigen::Index i = 0; i < n; ++i) companion(i, n - 1) = -c[static_cast<size_t>(i)] / c.back();
  const Eigen::EigenSolver<Eigen::MatrixXd> es(companion, false);
  if (es.info() != Eigen::Success) return {};
  std::vector<Complex> out;
  for (Eigen::Index i = 0; i < n; ++i) out.push_back(es.eigenvalues()[i]);
  return out;
}

// The factors of a polynomial with roots `r`, those within `reach` of each
// other merged: (x − a)^m for a real cluster, x² + p·x + q for a complex
// pair's.
Expr factors(const std::vector<Complex>& r, double reach, double real_below, const Expr& x,
             bool& any) {
  std::vector<bool> used(r.size(), false);
  std::optional<Expr> out;
  auto times = [&](Expr f) {
    out = out ? Expr::bin(Op::Mul, std::move(*out), std::move(f)) : std::move(f);
  };
  for (size_t i = 0; i < r.size(); ++i) {
    if (used[i] || r[i].imag() < -real_below) continue;  // a pair's lower half joins its upper
    std::vector<size_t> group{i};
    used[i] = true;
    for (size_t j = i + 1; j < r.size(); ++j)
      if (!used[j] && std::abs(r[j] - r[i]) <= reach) group.push_back(j), used[j] = true;
    Complex mean = 0.0;
    for (size_t j : group) mean += r[j];
    mean /= static_cast<double>(group.size());
    // A cluster near the axis holds its conjugates: it is real.
    if (std::fabs(mean.imag()) <= std::max(reach, real_below)) {
      for (size_t j = 0; j < r.size(); ++j)
        if (!used[j] && std::abs(std::conj(r[j]) - r[i]) <= reach) group.push_back(j), used[j] = true;
      const int m = static_cast<int>(group.size());
      double a = 0.0;
      for (size_t j : group) a += r[j].real();
      a /= static_cast<double>(m);
      Expr base = a == 0.0 ? x : Expr::bin(Op::Add, x, Expr::constant(-a));
      times(m == 1 ? std::move(base) : Expr::pow(std::move(base), m));
      any = any || m > 1;
      continue;
    }
    // A complex root and its conjugate: x² − 2·Re·x + |r|².
    for (size_t j = 0; j < r.size(); ++j)
      if (!used[j] && std::abs(r[j] - std::conj(mean)) <= std::max(reach, real_below)) {
        used[j] = true;
        break;
      }
    Expr quad = Expr::bin(Op::Add,
                          Expr::bin(Op::Add, Expr::pow(x, 2),
                                    Expr::bin(Op::Mul, Expr::constant(-2.0 * mean.real()), x)),
                          Expr::constant(std::norm(mean)));
    const int m = static_cast<int>(group.size());
    times(m == 1 ? std::move(quad) : Expr::pow(std::move(quad), m));
    any = any || m > 1;
  }
  return out ? *out : Expr::constant(1.0);
}

}  // namespace

std::vector<Expr> factored_rational(const Expr& rational, const Dataset& train) {
  const std::vector<std::string> names = distinct_features(train);
  if (names.size() != 1 || rational.kind() != Expr::Kind::Bin || rational.op() != Op::Div)
    return {};
  const int dp = degree(rational.left()), dq = degree(rational.right());
  if (dp < 0 || dq < 1 || dp > kMaxDegree || dq > kMaxDegree || dp + dq < 3) return {};
  const Dataset rows = first_rows(train, kRows);
  const std::vector<double>& col = rows.column(rows.find_column(names[0]));
  const std::vector<double>& y = rows.targets();
  const auto n = static_cast<Eigen::Index>(rows.n_rows());
  const auto k = static_cast<Eigen::Index>(dp + dq + 2);
  if (n < 4 * k) return {};
  const auto [lo, hi] = std::minmax_element(col.begin(), col.end());
  const double range = *hi - *lo;
  if (!(range > 0.0) || !std::isfinite(range)) return {};
  // P − y·Q = 0 in least squares, |coefficients| = 1, on x scaled to the
  // range (the powers' columns stay comparable): the smallest singular vector.
  const double mid = 0.5 * (*hi + *lo), half = 0.5 * range;
  Eigen::MatrixXd a(n, k);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double t = (col[static_cast<size_t>(i)] - mid) / half;
    double p = 1.0;
    for (int d = 0; d <= std::max(dp, dq); ++d, p *= t) {
      if (d <= dp) a(i, d) = p;
      if (d <= dq) a(i, dp + 1 + d) = -y[static_cast<size_t>(i)] * p;
    }
  }
  if (!a.allFinite()) return {};
  const Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinV);
  const Eigen::VectorXd v = svd.matrixV().col(k - 1);
  std::vector<double> pc(v.data(), v.data() + dp + 1), qc(v.data() + dp + 1, v.data() + k);
  // Roots in t, mapped back to x.
  std::vector<Complex> rp = roots(pc), rq = roots(qc);
  for (Complex& r : rp) r = mid + half * r;
  for (Complex& r : rq) r = mid + half * r;
  const Expr x = Expr::feature(names[0]);
  std::vector<Expr> out;
  for (const double share : kShares) {
    bool any = false;
    const double reach = share * range;
    Expr num = factors(rp, reach, kRealShare * range, x, any);
    Expr den = factors(rq, reach, kRealShare * range, x, any);
    if (!any) continue;
    // The roots of a fit to the transformed equation: fitted again on y,
    // under a factor of its own (a ratio at the top would be scaled as a
    // sum of terms again, a coefficient each).
    Expr tree = Expr::bin(Op::Mul, Expr::constant(1.0),
                          Expr::bin(Op::Div, std::move(num), std::move(den)));
    FitOutcome fit = fit_constants(tree, rows, kFitIterations, true);
    out.push_back(fit.improved ? std::move(fit.tree) : std::move(tree));
  }
  return out;
}

}  // namespace quorvex
