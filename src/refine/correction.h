#pragma once

// A seed for laws a formula the search found explains all but a term of
// (x·y + sin((x − 1)(y − 1)): the search holds x·y, and its approximants of
// the sine only grow). What the formula leaves is searched for on its own,
// by a small search where the term is the whole target, and the two are
// offered as a sum, whose constants the search then fits together.

#include <functional>
#include <optional>
#include <vector>

#include "dataset/dataset.h"
#include "expr/expr.h"
#include "refine/deadline.h"
#include "refine/refine.h"
#include "refine/residuals.h"

namespace quorvex {

// The simplest formula of `front` (a Pareto front found on `rows`) that
// explains a quarter of y's variance and leaves more than noise, plus the
// term a search found for what it leaves; none where the front's best
// formula leaves only noise (by `check`, made on `rows`) or is exact (at
// `floor`), or no term is found. The term searches run on the caller's
// settings (operators, threads), seeded from `cfg.seed`, within
// `deadline`; `pulse` is called between their generations and stops them
// when it returns false.
std::optional<Expr> corrected_tree(const Dataset& rows, const std::vector<FrontEntry>& front,
                                   double floor, const ResidualCheck& check,
                                   const RefinedConfig& cfg, const Deadline& deadline,
                                   const std::function<bool()>& pulse);

}  // namespace quorvex
