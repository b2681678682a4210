// The simulated foundation's dispatcher: it calls the module only when the
// module's dependency expression is met, as a PEI dispatcher does, against
// the PPIs the foundation holds at that moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Foundation.h"

namespace sim {

struct DependencyVerdict {
  bool met = false;
  // When not met: the expression as a person reads it ("PUSH
  // PlatformConfigPpi, END"), or what makes it no expression a dispatcher
  // can evaluate.
  std::string text;
};

// Evaluates a PEI dependency expression: PUSH GUID is true when a PPI of that
// GUID is installed, AND, OR and NOT combine the values on the stack, TRUE
// and FALSE push themselves, END ends it with the one value left. An empty
// expression (a PEIM without a PEI_DEPEX section) is met. One that cannot be
// evaluated (an unknown opcode, a PUSH cut short, too few values for an
// operator, no END, anything but one value at END) is never met: a PEI
// dispatcher never dispatches such a PEIM.
DependencyVerdict EvaluateDependency(const uint8_t *expression, size_t size,
                                     const Foundation &foundation);
inline DependencyVerdict EvaluateDependency(const std::vector<uint8_t> &expression,
                                            const Foundation &foundation) {
  return EvaluateDependency(expression.data(), expression.size(), foundation);
}

// Why a foundation ended its dispatch without calling the module.
std::string NotDispatchedText(const std::string &foundation, const DependencyVerdict &verdict);

}  // namespace sim
