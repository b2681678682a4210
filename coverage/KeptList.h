// The kept list: the module's branches that the scenario boards do not reach
// on the image, each with the reason (coverage/unreached.txt). A branch is
// named by what the source says, so that the list survives code moving
// around it: its file, its function (and the function it was inlined into),
// the source line of its decision and the source line its edge leads to, and
// an occurrence number where those repeat.
//
//   file: silicon/PmcCommand.cpp
//   function: sip::RunPmcCommandConfigured
//   at: if (!RunPunitHandshake()) {
//   to: return;
//   why: unreachable by design: ...
//
// `inlined into:` follows the function when the decision is an inlined copy;
// `column: N` follows `at:` when the line holds more than one decision (the
// column the line table gives the jump: the `||`, `&&` or `if` it decides);
// `to:` names another file as `path: text`, or says `(the function returns)`;
// `occurrence: N` tells the Nth of equal keys (in line order). Entries are
// separated by blank lines, `#` starts a comment line, and `why:` may go on
// over lines indented by two spaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coverage/Summary.h"
#include "coverage/Tracefile.h"

namespace cov {

struct BranchKey {
  std::string file;  // relative to the source root
  std::string function;
  std::string context;  // inlined into; empty when not inlined
  std::string at;       // the decision's source line, trimmed
  uint32_t column = 0;  // of the decision, when its line holds more than one; else 0
  std::string
      to;  // where the edge leads: the line's text, "path: text" or "(the function returns)"
  uint32_t occurrence = 1;
  bool operator<(const BranchKey &o) const;
  bool operator==(const BranchKey &o) const;
};

struct KeptEntry {
  BranchKey key;
  std::string why;
  uint32_t line = 0;  // where it is in the list file
};

// Throws CoverageError naming the list's line.
std::vector<KeptEntry> ParseKeptList(const std::string &text, const std::string &name);

// One entry as the list writes it (why: "?" when empty).
std::string KeptEntryText(const KeptEntry &entry);

// A branch of the tracefile with its key and where it is.
struct KeyedBranch {
  BranchKey key;
  std::string file;  // relative
  uint32_t line = 0;
  bool taken = false;
  UnreachedBranch detail;
};

// Every branch of the tracefile, keyed.
std::vector<KeyedBranch> KeyBranches(const Tracefile &trace, const std::string &sourceRoot,
                                     SourceText &sources);

struct KeptCheck {
  std::vector<KeyedBranch> unlisted;     // unreached, not on the list
  std::vector<KeptEntry> reached;        // on the list, and reached
  std::vector<KeptEntry> unknown;        // on the list, and no branch of the image is it
  std::vector<KeptEntry> withoutReason;  // on the list without a why
  std::vector<KeptEntry> repeated;       // on the list twice
  bool ok() const {
    return unlisted.empty() && reached.empty() && unknown.empty() && withoutReason.empty() &&
           repeated.empty();
  }
};
KeptCheck CheckKeptList(const std::vector<KeyedBranch> &branches,
                        const std::vector<KeptEntry> &list);

// What is wrong, for a person: each group with the entries as the list
// writes them, so that they can be pasted (with the why filled in) or removed.
std::string KeptCheckText(const KeptCheck &check, const std::string &listName);

}  // namespace cov
