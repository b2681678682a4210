// What a person reads of a tracefile: per step of the module, the lines and
// branches reached of all, and the unreached ones by file:line with the
// source line.
//
// A function belongs to the step that calls it: the step function itself, and
// every function the image's code shows it calling or inlining, without
// passing through another step. A function that several steps reach is
// "shared by several steps"; the entry point's own code is "_ModuleEntryPoint".
// A line belongs to the function whose definition it lies in (the nearest
// function of the tracefile that starts at or above it); a branch to the
// function that holds its decision.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "coverage/Tracefile.h"

namespace cov {

class ImageCode;

// Function name (qualified, as in the tracefile) -> the group it counts to.
struct StepGroups {
  std::map<std::string, std::string> groupOf;
  std::vector<std::string> order;  // the steps in module order, then the others
};
StepGroups GroupByStep(const ImageCode &code);

extern const char *const SharedGroup;
extern const char *const OtherGroup;

// The source files, read once each, line by line.
class SourceText {
 public:
  // The line, trimmed of leading and trailing blanks; empty when there is none.
  const std::string &line(const std::string &path, uint32_t number);

 private:
  std::map<std::string, std::vector<std::string>> files_;
};

struct UnreachedLine {
  std::string file;  // relative to the source root
  uint32_t line = 0;
  std::string text;
};

struct UnreachedBranch {
  std::string file;
  uint32_t line = 0;
  uint32_t column = 0;  // when the line holds more than one decision
  std::string text;
  std::string function;
  std::string context;  // where it was inlined into, when it was
  bool decisionReached = false;
  std::string edge;
  std::string toFile;  // relative; empty when the edge leaves the module's sources
  uint32_t toLine = 0;
  std::string toText;
  uint32_t block = 0, branch = 0;
};

// `path` relative to `root` when it lies below it.
std::string RelativePath(const std::string &path, const std::string &root);
// `text` without its leading and trailing blanks.
std::string TrimBlanks(const std::string &text);

// An unreached branch as the summary and the kept list tell it: `b` of the
// file at `path`; `column` when its line holds several decisions, else 0.
UnreachedBranch Describe(const BranchRecord &b, const std::string &path, uint32_t column,
                         const std::string &sourceRoot, SourceText &sources);

struct GroupSummary {
  std::string name;
  Totals totals;
  std::vector<UnreachedLine> lines;
  std::vector<UnreachedBranch> branches;
};

struct Summary {
  Totals totals;
  std::vector<GroupSummary> groups;  // in StepGroups::order, the empty ones left out
};

Summary Summarize(const Tracefile &trace, const StepGroups &groups, const std::string &sourceRoot,
                  SourceText &sources);

// "silicon/PmcCommand.cpp:95  `if (!RunPunitHandshake()) {` — jump to line 96 `return;` not taken"
std::string BranchText(const UnreachedBranch &b);

// The summary as text: totals, a table per group, then the unreached lines
// and branches of each group.
std::string SummaryText(const Summary &summary, const std::string &heading);

// "98.9%" of a part; "100%" only when whole, "-" of nothing.
std::string Percent(size_t part, size_t whole);

}  // namespace cov
