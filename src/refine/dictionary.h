#pragma once

// A seed for one-feature laws that are short sums of exponentials and
// powers, whose rates a linear fit cannot read: interaction potentials
// (Lennard-Jones, Mie, Morse, Buckingham, Yukawa), bi-exponential decays
// and rises (pharmacokinetics, fluorescence, decay chains). The target is
// fitted by least squares on every subset of at most three terms from a
// dictionary of x^p, e^(−k·x) and e^(−k·x)/x with the rates k on a grid
// over the feature's range; the best subsets have their constants, rates
// among them, polished on y.

#include <optional>
#include <vector>

#include "dataset/dataset.h"
#include "expr/operators.h"
#include "refine/rational.h"

namespace quorvex {

// None where the data have more than one feature, or nothing explains the
// target far better than the line of `line_coef`; exact when the error is
// within rounding of none.
std::optional<RationalSeed> dictionary_tree(const Dataset& train,
                                            const std::vector<double>& line_coef, double floor,
                                            const OperatorSet& ops);

}  // namespace quorvex
