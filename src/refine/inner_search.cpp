/*
 * Builds the settings for a nested refined search and runs one, dropping its result when the
 * caller's pulse asks it to stop.
 */
#include "refine/inner_search.h"

namespace quorvex {

RefinedConfig inner_config(const RefinedConfig& outer) {
  RefinedConfig sub;
  sub.n_shuffles = 0;
  sub.test_fraction = 0.1;
  sub.max_threads = outer.max_threads;
  sub.operators = outer.operators;
  sub.missing_terms = false;
  return sub;
}

std::optional<RefinedResult> inner_search(const Dataset& rows, const RefinedConfig& cfg,
                                          const std::function<bool()>& pulse) {
  bool stopped = false;
  // Once pulse returns false, the short-circuit keeps it from being called again and every later
  // generation is told to stop.
  RefineProgress progress = [&](const GenerationInfo&) {
    stopped = stopped || !pulse();
    return !stopped;
  };
  RefinedResult found = refine(rows, cfg, &progress);
  // A stopped search's partial result is discarded.
  if (stopped) return std::nullopt;
  return found;
}

}  // namespace quorvex
