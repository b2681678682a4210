// What a boot ended in, in words.
#include "tools/views/Outcome.h"

#include "tools/views/Wording.h"

namespace views {

// Puts the end of a boot into words: the outcome with its error, and the status or the reason
// there is none. Saved boots store these outcome names and are read back by comparing them, so
// rewording one makes older files unreadable.
const char *OutcomeName(sim::Outcome outcome) {
  switch (outcome) {
    case sim::Outcome::Returned:
      return "returned";
    case sim::Outcome::Hang:
      return "hang";
    case sim::Outcome::Fault:
      return "fault";
    case sim::Outcome::AccessLimit:
      return "access limit";
    case sim::Outcome::NotDispatched:
      return "not dispatched";
    case sim::Outcome::Detached:
      return "detached";
  }
  return "?";
}

std::string OutcomeText(const sim::BootResult &r) {
  std::string text = OutcomeName(r.outcome);
  return r.error.empty() ? text : text + ": " + r.error;
}

namespace {

std::string WhyNoStatus(const sim::BootResult &r) {
  return r.outcome == sim::Outcome::NotDispatched ? "(the module was never called)"
                                                  : "(the module did not return)";
}

}  // namespace

std::string StatusValue(const sim::BootResult &r) {
  const std::optional<uint32_t> &status = r.state.status;
  return status ? Hex(*status, 8) + " (" + StatusName(*status) + ")" : "none " + WhyNoStatus(r);
}

std::string StatusPhrase(const sim::BootResult &r) {
  // Tests the status itself because StatusValue would answer "none" with the reason, which does
  // not fit after the word "status".
  return r.state.status ? "status " + StatusValue(r) : "no status " + WhyNoStatus(r);
}

}  // namespace views
