#pragma once

// Cubic splines in one feature for the separable seed: an additive model's
// columns, and a product of one-feature parts fitted by alternating least
// squares.

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

namespace quorvex {

// The powers of the feature scaled to [0, 1] and a truncated cube at each
// knot (quantiles of the rows).
struct Spline {
  double lo = 0.0;
  double scale = 0.0;  // 0: the feature is constant on the rows
  std::vector<double> knots;

  size_t columns() const noexcept { return 3 + knots.size(); }
  void fill(double x, double* out) const noexcept {
    const double u = (x - lo) * scale;
    out[0] = u;
    out[1] = u * u;
    out[2] = u * u * u;
    for (size_t k = 0; k < knots.size(); ++k) {
      const double t = u > knots[k] ? u - knots[k] : 0.0;
      out[3 + k] = t * t * t;
    }
  }
};

Spline spline_of(std::vector<double> x, size_t knots);
// One spline per column, on its first n rows.
std::vector<Spline> splines_of(const std::vector<const double*>& cols, size_t n, size_t knots);
// A column of ones, then each non-constant spline's columns, on rows `at`.
Eigen::MatrixXd design(const std::vector<Spline>& splines, const std::vector<const double*>& cols,
                       const std::vector<size_t>& at);

// y ≈ Π s_f(x_f) on the first y.size() rows, each s_f a spline with its own
// intercept: a product whose parts change sign, which logs cannot write.
struct ProductFit {
  std::vector<std::vector<double>> parts;  // s_f on each row
  double fitted_mse = 0.0;
  double held_out_mse = 0.0;  // generalised cross-validation's estimate
};
ProductFit fit_product(const std::vector<const double*>& cols, const std::vector<double>& y,
                       size_t knots);

}  // namespace quorvex
