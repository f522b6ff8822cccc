#pragma once

// Whether a formula's residuals still hold something a smoother could
// explain: on noisy rows a fit never reaches the exact floor, and without
// this a search that has found the law runs on to its patience and restart.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dataset/dataset.h"
#include "expr/expr.h"

namespace quorvex {

class ResidualCheck {
 public:
  // Finds each row's nearest neighbours among the first rows of `rows`
  // (features scaled by their spread); `rows` must outlive the check.
  explicit ResidualCheck(const Dataset& rows);

  // How much of the variance of `tree`'s residuals their neighbours' mean
  // explains, left out one at a time: about -1/k for residuals that are
  // noise, up to 1 for a smooth error. NaN when some row is not finite or
  // there are too few rows to tell.
  double explained(const Expr& tree) const;
  // The residuals look like noise: their neighbours explain none of them.
  bool noise(const Expr& tree) const { return explained(tree) < 0.0; }

 private:
  const Dataset& rows_;
  size_t n_ = 0;
  std::vector<uint32_t> neighbours_;  // n_ × kNeighbours
};

}  // namespace quorvex
