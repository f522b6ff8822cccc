#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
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

constexpr size_t kRows = 1000;
// Terms of the exponent chosen from the basis: enough for a power times an
// Arrhenius factor in two features, or a bump in two.
constexpr size_t kMaxTerms = 4;
// Past this many basis terms the subsets are chosen greedily: four features'
// five terms each are still tried in every subset.
constexpr size_t kExhaustive = 20;
constexpr double kMaxExponent = 5.0;
// Rows of the other sign must lie within this share of the target's largest
// magnitude: near zero, where noise flips it.
constexpr double kMinorSign = 0.05;
// Products of features in the exponent (a Boltzmann factor e^(−mgh/kT), the
// Beer–Lambert e^(−εcl)): every product of two or more features, each to the
// power 1 or −1 (−1 only where positive), fewest features first, at most
// this many, chosen greedily beside the terms above.
constexpr size_t kMaxProducts = 1024;

enum class Term : uint8_t { Log, LogSquare, Linear, Square, Inverse, Product };

struct Column {
  size_t feature;
  Term term;
  std::vector<int8_t> powers = {};  // a Product's, per feature
};

struct Subset {
  std::vector<size_t> cols;
  Eigen::VectorXd coef;  // intercept first
  double sse = std::numeric_limits<double>::infinity();
};

double basis_value(Term t, double x) {
  switch (t) {
    case Term::Log:
      return std::log(x);
    case Term::LogSquare:
      return std::log(x) * std::log(x);
    case Term::Linear:
      return x;
    case Term::Square:
      return x * x;
    case Term::Inverse:
      return 1.0 / x;
    case Term::Product:  // of several features: filled where the column is made
      break;
  }
  return x;
}

// The weighted fit of log|y| on the intercept and the columns `cols`, from
// the Gram matrix of all columns (index 0 the intercept, the last z).
Subset solve(const Eigen::MatrixXd& gram, std::vector<size_t> cols) {
  const auto k = static_cast<Eigen::Index>(cols.size() + 1);
  const Eigen::Index zi = gram.rows() - 1;
  Eigen::MatrixXd a(k, k);
  Eigen::VectorXd b(k);
  auto at = [&](Eigen::Index i) {
    return i == 0 ? Eigen::Index{0}
                  : static_cast<Eigen::Index>(cols[static_cast<size_t>(i - 1)] + 1);
  };
  for (Eigen::Index i = 0; i < k; ++i) {
    for (Eigen::Index j = 0; j < k; ++j) a(i, j) = gram(at(i), at(j));
    b(i) = gram(at(i), zi);
  }
  Subset s;
  s.cols = std::move(cols);
  const Eigen::LDLT<Eigen::MatrixXd> ldlt = a.ldlt();
  if (ldlt.info() != Eigen::Success) return s;
  s.coef = ldlt.solve(b);
  if (!s.coef.allFinite()) return s;
  s.sse = std::max(0.0, gram(zi, zi) - b.dot(s.coef));
  return s;
}

// Exponents in {−1, 0, 1} with at least two features, −1 only where
// `positive`; by the number of features, whole counts at a time while the
// total stays within kMaxProducts.
std::vector<std::vector<int8_t>> products(const std::vector<bool>& positive) {
  const size_t d = positive.size();
  // An odometer over the three powers of each feature: 3^d turns, too many
  // past a dozen features.
  if (d > 12) return {};
  std::vector<std::vector<std::vector<int8_t>>> by_count(d + 1);
  std::vector<int8_t> p(d, -1);
  for (;;) {
    size_t used = 0;
    bool ok = true;
    for (size_t f = 0; f < d; ++f) {
      used += p[f] != 0;
      ok = ok && (p[f] >= 0 || positive[f]);
    }
    if (ok && used >= 2) by_count[used].push_back(p);
    size_t f = 0;
    while (f < d && ++p[f] > 1) p[f++] = -1;
    if (f == d) break;
  }
  std::vector<std::vector<int8_t>> out;
  for (const auto& level : by_count) {
    if (out.size() + level.size() > kMaxProducts) break;
    out.insert(out.end(), level.begin(), level.end());
  }
  return out;
}

// Models of one product with up to kMaxTerms − 1 terms of the basis: every
// product alone and with each basis term, then the best kPairs of those
// pairs grown greedily. `gram` is the basis's (index 0 the intercept, the
// last z); `with` holds each product's inner products with those columns,
// `square` each product's with itself. Subsets name the product as column
// `basis` (the basis's count), their coefficients in that order.
constexpr size_t kPairs = 8;
std::vector<std::pair<size_t, Subset>> product_models(const Eigen::MatrixXd& gram,
                                                      const Eigen::MatrixXd& with,
                                                      const Eigen::VectorXd& square) {
  const Eigen::Index b = gram.rows() - 2;  // basis columns; the product's index
  const auto basis = static_cast<size_t>(b);
  Eigen::MatrixXd aug(b + 3, b + 3);
  aug.topLeftCorner(b + 1, b + 1) = gram.topLeftCorner(b + 1, b + 1);
  aug.block(0, b + 2, b + 1, 1) = gram.block(0, b + 1, b + 1, 1);
  aug.block(b + 2, 0, 1, b + 1) = gram.block(b + 1, 0, 1, b + 1);
  aug(b + 2, b + 2) = gram(b + 1, b + 1);
  const auto fill = [&](Eigen::Index p) {
    for (Eigen::Index i = 0; i <= b; ++i) aug(i, b + 1) = aug(b + 1, i) = with(i, p);
    aug(b + 1, b + 1) = square(p);
    aug(b + 1, b + 2) = aug(b + 2, b + 1) = with(b + 1, p);
  };
  std::vector<std::pair<size_t, Subset>> out;  // (product, model)
  std::vector<std::pair<size_t, Subset>> pairs;
  Subset alone;
  size_t alone_p = 0;
  for (Eigen::Index p = 0; p < with.cols(); ++p) {
    fill(p);
    Subset one = solve(aug, {basis});
    if (one.sse < alone.sse) alone = std::move(one), alone_p = static_cast<size_t>(p);
    for (size_t c = 0; c < basis; ++c) {
      Subset two = solve(aug, {c, basis});
      if (!std::isfinite(two.sse)) continue;
      if (pairs.size() < kPairs || two.sse < pairs.back().second.sse) {
        if (pairs.size() == kPairs) pairs.pop_back();
        pairs.emplace_back(static_cast<size_t>(p), std::move(two));
        std::sort(pairs.begin(), pairs.end(),
                  [](const auto& u, const auto& v) { return u.second.sse < v.second.sse; });
      }
    }
  }
  if (std::isfinite(alone.sse)) out.emplace_back(alone_p, std::move(alone));
  for (auto& [p, pair] : pairs) {
    fill(static_cast<Eigen::Index>(p));
    std::vector<size_t> chosen = pair.cols;
    out.emplace_back(p, std::move(pair));
    while (chosen.size() < kMaxTerms) {
      Subset more;
      for (size_t c = 0; c < basis; ++c) {
        if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
        std::vector<size_t> with_c = chosen;
        with_c.insert(with_c.end() - 1, c);
        Subset s = solve(aug, std::move(with_c));
        if (s.sse < more.sse) more = std::move(s);
      }
      if (!std::isfinite(more.sse)) break;
      chosen = more.cols;
      out.emplace_back(p, std::move(more));
    }
  }
  return out;
}

void subsets_of(size_t size, size_t from, size_t total, std::vector<size_t>& at,
                const Eigen::MatrixXd& gram, std::vector<Subset>& best) {
  if (at.size() == size) {
    Subset s = solve(gram, at);
    if (s.sse < best[size].sse) best[size] = std::move(s);
    return;
  }
  for (size_t c = from; c < total; ++c) {
    at.push_back(c);
    subsets_of(size, c + 1, total, at, gram, best);
    at.pop_back();
  }
}

Expr product_tree(const std::vector<int8_t>& powers, const std::vector<std::string>& names) {
  std::optional<Expr> up, down;
  for (size_t f = 0; f < powers.size(); ++f) {
    if (powers[f] == 0) continue;
    std::optional<Expr>& side = powers[f] > 0 ? up : down;
    Expr x = Expr::feature(names[f]);
    side = side ? Expr::bin(Op::Mul, std::move(*side), std::move(x)) : std::move(x);
  }
  if (!down) return *up;
  return Expr::bin(Op::Div, up ? std::move(*up) : Expr::constant(1.0), std::move(*down));
}

// Π x^a · exp(Σ b·t(x)) for the subset's coefficients, the scaling adding
// the factor e^{b0} and the sign.
std::optional<Expr> tree_of(const Subset& s, const std::vector<Column>& basis,
                            const std::vector<std::string>& names) {
  std::optional<Expr> product, exponent;
  for (size_t i = 0; i < s.cols.size(); ++i) {
    const double c = s.coef(static_cast<Eigen::Index>(i + 1));
    const Column& col = basis[s.cols[i]];
    Expr x = Expr::feature(names[col.feature]);
    if (col.term == Term::Log) {
      if (std::fabs(c) > kMaxExponent) return std::nullopt;
      Expr p = real_power(std::move(x), c);
      product = product ? Expr::bin(Op::Mul, std::move(*product), std::move(p)) : std::move(p);
      continue;
    }
    if (col.term == Term::Square) x = Expr::bin(Op::Mul, x, x);
    if (col.term == Term::LogSquare) {
      Expr l = Expr::log(std::move(x));
      x = Expr::bin(Op::Mul, l, l);
    }
    if (col.term == Term::Inverse) x = Expr::bin(Op::Div, Expr::constant(1.0), std::move(x));
    if (col.term == Term::Product) x = product_tree(col.powers, names);
    Expr t = Expr::bin(Op::Mul, Expr::constant(c), std::move(x));
    exponent = exponent ? Expr::bin(Op::Add, std::move(*exponent), std::move(t)) : std::move(t);
  }
  if (!exponent) return product;
  Expr e = Expr::exp(std::move(*exponent));
  return product ? Expr::bin(Op::Mul, std::move(*product), std::move(e)) : std::move(e);
}

}  // namespace

std::optional<RationalSeed> log_linear_tree(const Dataset& train,
                                            const std::vector<double>& line_coef, double floor,
                                            const OperatorSet& ops) {
  if (!ops.has(Operator::Exp) || !ops.has(Operator::Mul) || !ops.has(Operator::Add) ||
      train.weighted())
    return {};
  const Dataset rows = first_rows(train, kRows);
  const size_t n = rows.n_rows();
  const std::vector<double>& y = rows.targets();
  double top = 0.0, top_above = 0.0, top_below = 0.0;
  for (const double v : y) {
    top = std::max(top, std::fabs(v));
    if (v > 0.0) top_above = std::max(top_above, v);
    if (v < 0.0) top_below = std::max(top_below, -v);
  }
  const double sign = top_above >= top_below ? 1.0 : -1.0;
  if (n < 16 || !(top > 0.0) || !std::isfinite(top) ||
      std::min(top_above, top_below) > kMinorSign * top)
    return {};

  // The basis: for every feature x, x² and, where x is positive on every row
  // (and the set has log for the power), log x, 1/x and log² x: a parabola in
  // logs is the log-normal shape and the log-parabola of spectra.
  const std::vector<std::string> names = distinct_features(rows);
  const std::vector<std::string> pos =
      ops.has(Operator::Log) ? positive_features(train) : std::vector<std::string>{};
  std::vector<Column> basis;
  for (size_t f = 0; f < names.size(); ++f) {
    const bool is_positive = std::find(pos.begin(), pos.end(), names[f]) != pos.end();
    if (is_positive) basis.push_back({f, Term::Log});
    if (is_positive) basis.push_back({f, Term::LogSquare});
    basis.push_back({f, Term::Linear});
    basis.push_back({f, Term::Square});
    if (is_positive && ops.has(Operator::Div)) basis.push_back({f, Term::Inverse});
  }
  if (basis.empty()) return {};

  // Weighted by y², which puts the noise of log|y| back on y's scale; rows of
  // the minor sign weigh nothing.
  const auto cols = static_cast<Eigen::Index>(basis.size() + 2);
  Eigen::MatrixXd x(static_cast<Eigen::Index>(n), cols);
  Eigen::VectorXd w(static_cast<Eigen::Index>(n));
  std::vector<const double*> feature(names.size());
  for (size_t f = 0; f < names.size(); ++f)
    feature[f] = rows.column(rows.find_column(names[f])).data();
  for (size_t i = 0; i < n; ++i) {
    const auto r = static_cast<Eigen::Index>(i);
    const double v = sign * y[i];
    w(r) = v > 0.0 ? v * v : 0.0;
    x(r, 0) = 1.0;
    for (size_t c = 0; c < basis.size(); ++c)
      x(r, static_cast<Eigen::Index>(c + 1)) =
          basis_value(basis[c].term, feature[basis[c].feature][i]);
    x(r, cols - 1) = v > 0.0 ? std::log(v) : 0.0;
  }
  if (!x.allFinite() || !(w.sum() > 0.0)) return {};
  const Eigen::MatrixXd gram = x.transpose() * w.asDiagonal() * x;

  // The best subset of each size, all subsets where the basis is small and
  // greedily past it.
  std::vector<Subset> best(kMaxTerms + 1);
  if (basis.size() <= kExhaustive) {
    std::vector<size_t> at;
    for (size_t size = 1; size <= kMaxTerms; ++size)
      subsets_of(size, 0, basis.size(), at, gram, best);
  } else {
    std::vector<size_t> chosen;
    for (size_t size = 1; size <= kMaxTerms; ++size) {
      for (size_t c = 0; c < basis.size(); ++c) {
        if (std::find(chosen.begin(), chosen.end(), c) != chosen.end()) continue;
        std::vector<size_t> with = chosen;
        with.push_back(c);
        Subset s = solve(gram, std::move(with));
        if (s.sse < best[size].sse) best[size] = std::move(s);
      }
      if (!std::isfinite(best[size].sse)) break;
      chosen = best[size].cols;
    }
  }

  std::vector<Expr> trees;
  for (const Subset& s : best)
    if (std::isfinite(s.sse))
      if (std::optional<Expr> tree = tree_of(s, basis, names)) trees.push_back(std::move(*tree));

  // A product of features in the exponent, beside terms of the basis.
  std::vector<bool> positive(names.size());
  for (size_t f = 0; f < names.size(); ++f)
    positive[f] =
        ops.has(Operator::Div) && std::find(pos.begin(), pos.end(), names[f]) != pos.end();
  const std::vector<std::vector<int8_t>> prods = products(positive);
  if (!prods.empty()) {
    Eigen::MatrixXd p(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(prods.size()));
    for (size_t j = 0; j < prods.size(); ++j)
      for (size_t i = 0; i < n; ++i) {
        double v = 1.0;
        for (size_t f = 0; f < names.size(); ++f)
          if (prods[j][f] > 0)
            v *= feature[f][i];
          else if (prods[j][f] < 0)
            v /= feature[f][i];
        p(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = v;
      }
    if (p.allFinite()) {
      const Eigen::MatrixXd wp = w.asDiagonal() * p;
      const Eigen::MatrixXd with = x.transpose() * wp;
      const Eigen::VectorXd square = (wp.array() * p.array()).colwise().sum().transpose();
      // The best of each size, as for the basis alone.
      std::vector<std::pair<size_t, Subset>> sized(kMaxTerms + 1);
      for (auto& [j, model] : product_models(gram, with, square)) {
        auto& at = sized[model.cols.size()];
        if (model.sse < at.second.sse) at = {j, std::move(model)};
      }
      std::vector<Column> all = basis;
      all.push_back({0, Term::Product});
      for (const auto& [j, model] : sized) {
        if (!std::isfinite(model.sse)) continue;
        all.back().powers = prods[j];
        if (std::optional<Expr> tree = tree_of(model, all, names))
          trees.push_back(std::move(*tree));
      }
    }
  }
  return polished_seed(trees, rows, train, line_coef, floor, ops);
}

}  // namespace quorvex
