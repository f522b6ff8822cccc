#include "refine/separable.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "baselines/baselines.h"
#include "expr/read_json.h"
#include "refine/inner_search.h"
#include "refine/scaled.h"
#include "refine/seeds.h"
#include "refine/splines.h"

namespace quorvex {

namespace {

// The additive model reads at most this many rows, each part's search fewer:
// a part has one feature, and its shape shows on a few hundred.
constexpr size_t kRows = 2000;
constexpr size_t kPartRows = 600;
constexpr size_t kMaxFeatures = 6;
constexpr size_t kKnots[] = {2, 4, 8, 16};
// The additive model's error on rows left out of its fit must be below this
// share of what the search found on its rows: else the law is not
// separable, or the search has it already.
constexpr double kGain = 1.0;
// A product's estimate is from its sum of squares and its column count, not
// from rows left out; and the search's approximants of a noisy product fit
// the noise: its factors are searched for where it comes near.
constexpr double kProductGain = 1.5;
// The share of Σ|y| the values of the rarer sign may hold for y to count as
// of one sign.
constexpr double kFlipped = 0.01;
// A part whose spread is below this share of the whole's is no part.
constexpr double kNoPart = 1e-10;
// Each part's search: small and short, with one restart (where an inexact
// ratio of polynomials is offered: a part of a noisy product often is one).
constexpr size_t kPartPopulation = 300;
constexpr uint32_t kPartGenerations = 40;
constexpr uint32_t kPartPatience = 10;
// Under a time limit, a part search with less time left is not started.
constexpr double kLeastSeconds = 0.05;

// Product: y itself as a product of parts, where y changes sign and logs
// cannot write one.
enum class Transform { Identity, Log, Reciprocal, Product };

bool all_finite(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

// The values of the rarer sign hold at most kFlipped of Σ|v|.
bool one_sign(const std::vector<double>& v) {
  double positive = 0.0, negative = 0.0;
  for (double x : v) (x > 0.0 ? positive : negative) += std::abs(x);
  return std::min(positive, negative) <= kFlipped * (positive + negative);
}

struct Additive {
  std::vector<Spline> splines;  // per feature; scale 0 for a constant one
  Eigen::VectorXd coef;         // the intercept, then each spline's columns
};

// Each feature's part on each of `at`, intercept left out: parts[f][r].
std::vector<std::vector<double>> parts_of(const Additive& a, const std::vector<const double*>& cols,
                                          const std::vector<size_t>& at) {
  std::vector<std::vector<double>> parts(a.splines.size(), std::vector<double>(at.size(), 0.0));
  std::vector<double> row;
  Eigen::Index c = 1;
  for (size_t f = 0; f < a.splines.size(); ++f) {
    const Spline& s = a.splines[f];
    if (!(s.scale > 0.0)) continue;
    row.resize(s.columns());
    for (size_t r = 0; r < at.size(); ++r) {
      s.fill(cols[f][at[r]], row.data());
      double v = 0.0;
      for (size_t k = 0; k < row.size(); ++k)
        v += a.coef[c + static_cast<Eigen::Index>(k)] * row[k];
      parts[f][r] = v;
    }
    c += static_cast<Eigen::Index>(s.columns());
  }
  return parts;
}

std::vector<size_t> first_n(size_t n) {
  std::vector<size_t> all(n);
  for (size_t r = 0; r < n; ++r) all[r] = r;
  return all;
}

// The design on the first t.size() rows and t, each row times its weight.
std::pair<Eigen::MatrixXd, Eigen::VectorXd> weighted(const std::vector<Spline>& splines,
                                                     const std::vector<const double*>& cols,
                                                     const std::vector<double>& t,
                                                     const std::vector<double>& w) {
  Eigen::MatrixXd x = design(splines, cols, first_n(t.size()));
  Eigen::VectorXd tv(x.rows());
  for (Eigen::Index r = 0; r < x.rows(); ++r) {
    const double wr = w[static_cast<size_t>(r)];
    x.row(r) *= wr;
    tv[r] = wr * t[static_cast<size_t>(r)];
  }
  return {std::move(x), std::move(tv)};
}

Additive fit_additive(const std::vector<const double*>& cols, const std::vector<double>& t,
                      const std::vector<double>& w, size_t knots) {
  Additive a;
  a.splines = splines_of(cols, t.size(), knots);
  const auto [x, tv] = weighted(a.splines, cols, t, w);
  a.coef = x.colPivHouseholderQr().solve(tv);
  return a;
}

double inverse(Transform tr, double v, double sign) {
  switch (tr) {
    case Transform::Log:
      return sign * std::exp(v);
    case Transform::Reciprocal:
      return 1.0 / v;
    case Transform::Identity:
    case Transform::Product:
      break;
  }
  return v;
}

// The weight of each row in the fit of t: an error δ in t is one of about
// δ·|dy/dt| in y, so log|y| is weighed by |y| and 1/y by y². Unweighted, the
// rows of small |y|, where noise swamps log|y|, would rule the fit.
std::vector<double> weights_of(Transform tr, const std::vector<double>& y) {
  std::vector<double> w(y.size(), 1.0);
  for (size_t r = 0; r < y.size(); ++r)
    w[r] = tr == Transform::Log ? std::abs(y[r]) : tr == Transform::Reciprocal ? y[r] * y[r] : 1.0;
  return w;
}

// The additive model's error on y for each row left out of its fit, from
// one fit on all rows (a row's held-out residual in the model's space is
// its residual over 1 − its leverage): every row but one informs the fit,
// where a split in halves left few rows for many columns.
// Also the error on the rows fitted, in `fitted_mse`.
double held_out_mse(Transform tr, double sign, const std::vector<const double*>& cols,
                    const std::vector<double>& t, const std::vector<double>& y, size_t knots,
                    double& fitted_mse) {
  const std::vector<double> w = weights_of(tr, y);
  const auto [x, tv] = weighted(splines_of(cols, y.size(), knots), cols, t, w);
  const Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(x);
  const Eigen::MatrixXd q = qr.householderQ() * Eigen::MatrixXd::Identity(x.rows(), qr.rank());
  const Eigen::VectorXd fitted = q * (q.transpose() * tv);
  double sum = 0.0, in_sum = 0.0;
  for (Eigen::Index i = 0; i < x.rows(); ++i) {
    const auto r = static_cast<size_t>(i);
    const double rest = 1.0 - q.row(i).squaredNorm();
    if (!(rest > 1e-6) || !(w[r] > 0.0)) return std::numeric_limits<double>::infinity();
    const double residual = (tv[i] - fitted[i]) / w[r];
    const double e = inverse(tr, t[r] - residual / rest, sign) - y[r];
    const double e_in = inverse(tr, t[r] - residual, sign) - y[r];
    sum += e * e;
    in_sum += e_in * e_in;
  }
  const double rows = static_cast<double>(x.rows());
  fitted_mse = in_sum / rows;
  const double mse = sum / rows;
  return std::isfinite(mse) ? mse : std::numeric_limits<double>::infinity();
}

struct PartFound {
  Expr tree;
  bool exact = false;
};

// Weights of mean 1, or none where they are not all finite and some positive.
std::vector<double> normalised(std::vector<double> w) {
  double sum = 0.0;
  for (double v : w) sum += v;
  if (!all_finite(w) || !(sum > 0.0) || !std::isfinite(sum)) return {};
  for (double& v : w) v *= static_cast<double>(w.size()) / sum;
  return w;
}

// What part f must explain, and each row's weight: what an error in it
// costs in y (none: all alike).
struct PartTarget {
  std::vector<double> values;
  std::vector<double> weights;
};

// A search of its own for one part, on one feature.
std::optional<PartFound> part_formula(const std::string& name, const double* x,
                                      const PartTarget& target, const RefinedConfig& cfg,
                                      uint64_t seed, double seconds,
                                      const std::function<bool()>& pulse) {
  Dataset part("part");
  part.add_feature(name);
  const size_t n = std::min(kPartRows, target.values.size());
  part.reserve_rows(n);
  for (size_t r = 0; r < n; ++r) part.push_row(&x[r], target.values[r]);
  if (!target.weights.empty()) {
    std::vector<double> w = normalised(
        {target.weights.begin(), target.weights.begin() + static_cast<std::ptrdiff_t>(n)});
    if (!w.empty()) part.set_weights(std::move(w));
  }
  RefinedConfig sub = inner_config(cfg);
  sub.population = std::min<size_t>(cfg.population, kPartPopulation);
  sub.generations = kPartGenerations;
  sub.patience = kPartPatience;
  sub.restarts = 1;
  sub.seed = seed;
  sub.time_limit = seconds;
  std::optional<RefinedResult> found = inner_search(part, sub, pulse);
  if (!found) return std::nullopt;
  const bool exact = !found->front.empty() && found->report.mse_train <= found->mse_floor;
  return PartFound{std::move(found->best), exact};
}

// `tree`, a formula of one feature, on the first n values of `x`.
std::vector<double> values_of(const Expr& tree, const std::string& name, const double* x,
                              size_t n) {
  Dataset rows("part");
  rows.add_feature(name);
  rows.reserve_rows(n);
  for (size_t r = 0; r < n; ++r) rows.push_row(&x[r], 0.0);
  std::vector<double> v(n);
  for (size_t r = 0; r < n; ++r) v[r] = tree.evaluate(Row(rows, r));
  return v;
}

}  // namespace

std::optional<Expr> separable_tree(const Dataset& rows, double best_mse, const RefinedConfig& cfg,
                                   const Deadline& deadline, const std::function<bool()>& pulse) {
  const std::vector<std::string> names = distinct_features(rows);
  const size_t n = std::min(kRows, rows.n_rows());
  if (names.size() < 2 || names.size() > kMaxFeatures || rows.weighted() || n < 20 ||
      !(best_mse > 0.0))
    return std::nullopt;
  std::vector<const double*> cols;
  for (const std::string& name : names) cols.push_back(rows.column(rows.find_column(name)).data());
  const std::vector<double> y(rows.targets().begin(),
                              rows.targets().begin() + static_cast<std::ptrdiff_t>(n));

  // One sign and no zero: y may be a product of parts, or a reciprocal of a
  // sum. Noise may flip the sign of the smallest values (a product whose
  // factor decays to nothing): their weight in the fits in logs and
  // reciprocals is as small as they are.
  double positive = 0.0, negative = 0.0;
  bool zero = false;
  for (double v : y) {
    (v > 0.0 ? positive : negative) += std::abs(v);
    zero = zero || v == 0.0;
  }
  double sign = positive >= negative ? 1.0 : -1.0;
  if (zero || std::min(positive, negative) > kFlipped * (positive + negative)) sign = 0.0;
  Transform best = Transform::Identity;
  size_t best_knots = 0;
  double best_err = std::numeric_limits<double>::infinity();
  double best_fitted_err = 0.0;
  std::vector<double> best_t;
  for (Transform tr : {Transform::Identity, Transform::Log, Transform::Reciprocal}) {
    if (tr != Transform::Identity && sign == 0.0) continue;
    std::vector<double> t(n);
    for (size_t r = 0; r < n; ++r)
      t[r] = tr == Transform::Log          ? std::log(std::abs(y[r]))
             : tr == Transform::Reciprocal ? 1.0 / y[r]
                                           : y[r];
    // Sharp parts need many knots, few rows allow few: at most a column for
    // every two rows.
    for (size_t knots : kKnots) {
      if ((3 + knots) * names.size() * 2 > n) break;
      double fitted_err = 0.0;
      const double err = held_out_mse(tr, sign, cols, t, y, knots, fitted_err);
      if (err < best_err) {
        best = tr;
        best_err = err;
        best_fitted_err = fitted_err;
        best_knots = knots;
        best_t = t;
      }
    }
  }
  // A product whose parts change sign ((x − 1)·(z − 1)/w²).
  ProductFit product;
  if (sign == 0.0) {
    for (size_t knots : kKnots) {
      if ((4 + knots) * names.size() * 2 > n) break;
      ProductFit fit = fit_product(cols, y, knots);
      if (fit.held_out_mse < best_err) {
        best = Transform::Product;
        best_err = fit.held_out_mse;
        best_fitted_err = fit.fitted_mse;
        product = std::move(fit);
      }
    }
  }
  if (!(best_err < (best == Transform::Product ? kProductGain : kGain) * best_mse))
    return std::nullopt;

  const bool is_product = best == Transform::Product;
  Additive a;
  std::vector<std::vector<double>> parts;
  if (is_product) {
    parts = std::move(product.parts);
  } else {
    a = fit_additive(cols, best_t, weights_of(best, y), best_knots);
    parts = parts_of(a, cols, first_n(n));
  }
  double spread_all = 0.0;
  std::vector<double> spread(parts.size(), 0.0);
  for (size_t f = 0; f < parts.size(); ++f) {
    double mean = 0.0, square = 0.0;
    for (double v : parts[f]) {
      mean += v;
      square += v * v;
    }
    mean /= static_cast<double>(n);
    for (double v : parts[f]) spread[f] += (v - mean) * (v - mean);
    // A factor's size is the others' scale: only its shape counts.
    if (is_product) spread[f] = square > 0.0 ? spread[f] / square : 0.0;
    spread_all += spread[f];
  }

  std::vector<size_t> used;
  for (size_t f = 0; f < parts.size(); ++f)
    if (spread[f] > kNoPart * (is_product ? 1.0 : spread_all)) used.push_back(f);
  const bool logs_too = (best == Transform::Log || is_product) && cfg.operators.has(Operator::Exp);
  // The second round searches all parts but the last again, at most.
  size_t searches_left = used.empty() ? 0 : (logs_too ? 2 : 1) * (2 * used.size() - 1);
  const auto error_of = [&](const PartTarget& target, const std::vector<double>& v) {
    double sum = 0.0;
    for (size_t r = 0; r < n; ++r) {
      const double e = target.values[r] - v[r];
      sum += (target.weights.empty() ? 1.0 : target.weights[r]) * (e * e);
    }
    return std::isfinite(sum) ? sum : std::numeric_limits<double>::infinity();
  };
  // A part's formula judged on its target, its complexity paid for: on a
  // clean target an approximant may fit the noise a hair better than the law.
  const auto part_bic = [&](size_t f, const PartTarget& target, const Expr& tree) {
    const double sse = error_of(target, values_of(tree, names[f], cols[f], n));
    return refined_bic(sse / static_cast<double>(n), static_cast<double>(n),
                       cfg.operators.complexity(tree), 0.0);
  };
  const auto search_part = [&](size_t f, const PartTarget& target) {
    double seconds = 0.0;
    if (const double left = deadline.seconds_left(); std::isfinite(left)) {
      seconds = left / static_cast<double>(searches_left + 1);
      if (!(seconds > kLeastSeconds)) return std::optional<PartFound>{};
    }
    if (searches_left) --searches_left;
    const uint64_t seed = cfg.seed * 0x9E3779B97F4A7C15ULL + 2 * f + 1;
    std::optional<PartFound> plain =
        part_formula(names[f], cols[f], target, cfg, seed, seconds, pulse);
    if (!logs_too || !plain || plain->exact || (is_product && !one_sign(target.values)))
      return plain;
    // A part of a product may be simpler in logs: exp(−(x − 1)²).
    if (searches_left) --searches_left;
    // An error δ in the log is one of δ·|part| in the part.
    PartTarget logs{std::vector<double>(n), std::vector<double>(n)};
    for (size_t r = 0; r < n; ++r) {
      const double v = target.values[r];
      logs.values[r] = std::log(std::abs(v));
      logs.weights[r] = (target.weights.empty() ? 1.0 : target.weights[r]) * v * v;
    }
    if (!all_finite(logs.values)) return plain;
    std::optional<PartFound> in_logs =
        part_formula(names[f], cols[f], logs, cfg, seed + 1, seconds, pulse);
    if (!in_logs) return plain;
    in_logs->tree = Expr::exp(std::move(in_logs->tree));
    return part_bic(f, target, in_logs->tree) < part_bic(f, target, plain->tree) ? in_logs : plain;
  };
  // Each part's current value in the model's space, the first with the
  // intercept: its spline, until a formula found for it explains it better.
  std::vector<std::vector<double>> current(parts.size());
  for (size_t f : used) {
    current[f] = parts[f];
    if (f == used.front() && !is_product)
      for (double& v : current[f]) v += a.coef[0];
  }
  // A product's parts left out are constants: their scale joins the first.
  if (is_product && !used.empty())
    for (size_t f = 0; f < parts.size(); ++f)
      if (std::find(used.begin(), used.end(), f) == used.end())
        for (size_t r = 0; r < n; ++r) current[used.front()][r] *= parts[f][r];
  // What part f must explain, in its own space: the target with the others'
  // current values taken out. Weighed by what an error costs in y: times
  // the others' factor in a product (where it is near nothing, the part's
  // target is noise over nothing), y² in a reciprocal.
  const auto target_of = [&](size_t f) {
    PartTarget target{std::vector<double>(n), {}};
    if (best != Transform::Identity) target.weights.resize(n);
    for (size_t r = 0; r < n; ++r) {
      if (is_product) {
        double factor = 1.0;
        for (size_t g : used) factor *= g == f ? 1.0 : current[g][r];
        const double v = y[r] / factor;
        // Where the others cross nothing, the row tells nothing of f.
        const bool told = std::isfinite(v) && std::isfinite(factor * factor);
        target.values[r] = told ? v : 0.0;
        target.weights[r] = told ? factor * factor : 0.0;
        continue;
      }
      double others = 0.0;
      for (size_t g : used) others += g == f ? 0.0 : current[g][r];
      if (best == Transform::Log) {
        const double factor = std::exp(others);
        target.values[r] = y[r] / factor;
        target.weights[r] = factor * factor;
      } else {
        target.values[r] = best_t[r] - others;
        if (best == Transform::Reciprocal) target.weights[r] = y[r] * y[r] * y[r] * y[r];
      }
    }
    target.weights = normalised(std::move(target.weights));
    return target;
  };
  const auto in_part_space = [&](const std::vector<double>& model) {
    std::vector<double> v(model);
    if (best == Transform::Log)
      for (double& x : v) x = sign * std::exp(x);
    return v;
  };
  std::vector<std::optional<PartFound>> found(parts.size());
  std::vector<bool> adopted(parts.size(), false);
  // A spline's error on the rows it was fitted to flatters it: scaled by
  // what leaving rows out costs the whole model, it compares with a formula's.
  const double held_out_share =
      best_fitted_err > 0.0 ? std::max(1.0, best_err / best_fitted_err) : 1.0;
  // Takes the formula found for f as its current value where it explains
  // `target` better than what stands: the next parts then see its error
  // instead of the spline's (a spline rounds a sharp part's corners, and the
  // other parts' searches chase that rounding).
  const auto adopt = [&](size_t f, const PartTarget& target) {
    const std::vector<double> v = values_of(found[f]->tree, names[f], cols[f], n);
    const double standing =
        error_of(target, in_part_space(current[f])) * (adopted[f] ? 1.0 : held_out_share);
    if (!(error_of(target, v) < standing)) return false;
    std::vector<double> model(v);
    if (best == Transform::Log)
      for (double& x : model) x = std::log(std::abs(x));
    if (!all_finite(model)) return false;
    current[f] = std::move(model);
    adopted[f] = true;
    return true;
  };
  size_t last_adopted = parts.size();
  for (size_t f : used) {
    const PartTarget target = target_of(f);
    // Overflowed where the others' splines run wild: no part to search for.
    if (!all_finite(target.values)) return std::nullopt;
    found[f] = search_part(f, target);
    if (!found[f]) return std::nullopt;
    if (adopt(f, target)) last_adopted = f;
  }
  // One more round for the parts searched before a later part's formula was
  // adopted: their targets are now cleaner.
  for (size_t f : used) {
    if (last_adopted == parts.size() || f >= last_adopted) break;
    if (found[f]->exact) continue;
    const PartTarget target = target_of(f);
    if (!all_finite(target.values)) break;
    std::optional<PartFound> again = search_part(f, target);
    if (!again) break;
    if (part_bic(f, target, again->tree) < part_bic(f, target, found[f]->tree)) {
      found[f] = std::move(again);
      adopt(f, target);
    }
  }
  std::optional<Expr> joined;
  for (size_t f : used) {
    // A part the search saw as constant is the others' scale or offset.
    if (expression_features(found[f]->tree).empty()) continue;
    const Op join = best == Transform::Log || is_product ? Op::Mul : Op::Add;
    joined = joined ? Expr::bin(join, std::move(*joined), std::move(found[f]->tree))
                    : std::move(found[f]->tree);
  }
  if (joined && best == Transform::Reciprocal)
    joined = Expr::bin(Op::Div, Expr::constant(1.0), std::move(*joined));
  return joined;
}

}  // namespace quorvex
