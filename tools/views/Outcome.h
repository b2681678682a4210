// What a boot ended in, as every view says it, and what counts as a flagged
// boot for the exit code.
#pragma once

#include <string>

#include "sim/BootResult.h"

namespace views {

// "returned", "hang", "not dispatched", ...
const char *OutcomeName(sim::Outcome outcome);
// "returned", "access limit: stopped after 101 hardware accesses (limit 100)".
std::string OutcomeText(const sim::BootResult &result);

// The status the module returned, as every view writes it: "0x00000000 (ok)";
// a boot whose module did not return (stopped, hung or faulted in it) or was
// never called has none: "none (the module did not return)", "none (the
// module was never called)".
std::string StatusValue(const sim::BootResult &result);
// The same as a phrase: "status 0x00000000 (ok)", "no status (the module did
// not return)".
std::string StatusPhrase(const sim::BootResult &result);

// What counts as a flag of a boot for the exit code (sim/BootResult.h).
using sim::BootFlagged;

}  // namespace views
