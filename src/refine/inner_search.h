#pragma once

// A small refined search run inside another's (a separable law's part, a
// missing term): the caller's operators and threads, no baselines, and no
// such inner searches of its own.

#include <functional>
#include <optional>

#include "dataset/dataset.h"
#include "refine/refine.h"

namespace quorvex {

// `outer`'s operators and threads with the inner searches' fixed settings;
// the caller sets the size, patience, seed and time limit.
RefinedConfig inner_config(const RefinedConfig& outer);

// The search's result, or none when `pulse` (called between its
// generations) returned false.
std::optional<RefinedResult> inner_search(const Dataset& rows, const RefinedConfig& cfg,
                                          const std::function<bool()>& pulse);

}  // namespace quorvex
