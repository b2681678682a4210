// An LCOV tracefile: per source file, lines (DA), functions (FN/FNDA) and
// branches (BRDA) with their hit counts, as genhtml and every coverage tool
// read it. Both engines' coverage is written in this one shape.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace cov {

// Coverage that cannot be collected or read; the message says why.
class CoverageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BranchRecord {
  uint32_t line = 0;
  uint32_t block = 0;    // the decision on the line (its jump, or its condition)
  uint32_t branch = 0;   // its edge: 0 and 1
  bool reached = false;  // the decision was reached at all (LCOV's "-" when not)
  uint64_t taken = 0;
  // Not in the tracefile: the function holding the decision (and, when it
  // was inlined, the function it was inlined into), and where the edge
  // leads (the first source line it reaches; 0 when the function returns
  // first), as the summary and the kept list name a branch.
  std::string function;
  std::string context;
  uint32_t column = 0;  // of the decision, where the line table gives one
  std::string edge;     // "jump" or "fall-through" (image), "true" or "false" (host)
  std::string toFile;
  uint32_t toLine = 0;
  bool operator<(const BranchRecord &o) const {
    return line != o.line ? line < o.line : block != o.block ? block < o.block : branch < o.branch;
  }
};

struct FunctionRecord {
  std::string name;
  uint32_t line = 0;
  uint64_t count = 0;
};

struct FileRecord {
  std::map<uint32_t, uint64_t> lines;     // DA: line -> hits
  std::vector<FunctionRecord> functions;  // by line, then name
  std::vector<BranchRecord> branches;     // by line, block, branch
};

struct Tracefile {
  std::string test;                         // TN
  std::map<std::string, FileRecord> files;  // by absolute path

  // Adds `other`'s counts: hits add up, a branch reached in either is reached.
  void merge(const Tracefile &other);
};

// Sorts a file's records, merges functions of one name and line (a
// template's instances) into one, and tells two functions of one name
// apart by their line ("name:line").
void Normalize(FileRecord &file);

// The tracefile's text (a record per file, in path order; FNF/FNH, BRF/BRH
// and LF/LH counted).
std::string WriteLcov(const Tracefile &trace);

// Reads a tracefile; throws CoverageError naming the line of a malformed record.
Tracefile ReadLcov(const std::string &text, const std::string &name);

// Totals: lines with code and reached, branches (edges) and taken.
struct Totals {
  size_t lines = 0, linesHit = 0;
  size_t branches = 0, branchesHit = 0;
  size_t functions = 0, functionsHit = 0;
};
Totals Count(const Tracefile &trace);
Totals Count(const FileRecord &file);

}  // namespace cov
