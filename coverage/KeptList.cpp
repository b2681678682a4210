// The kept list of unreached branches (KeptList.h).
#include "coverage/KeptList.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

namespace cov {
namespace {

// Turns the kept list's text into entries, gives the branches of a tracefile the same kind of key,
// and compares the two. ParseKeptList and KeyBranches both end in a BranchKey built from source
// text, not line numbers, and CheckKeptList matches them by exact key, so a list entry has to
// spell each field just as KeyBranches does. The constant below is one such spelling, the `to` of
// an edge with no target line. KeptCheckText reports the mismatches through KeptEntryText, whose
// output ParseKeptList reads back.
constexpr const char *Outside = "(the function returns)";

}  // namespace

bool BranchKey::operator<(const BranchKey &o) const {
  return std::tie(file, function, context, at, column, to, occurrence) <
         std::tie(o.file, o.function, o.context, o.at, o.column, o.to, o.occurrence);
}

// Derived from the ordering, so equality and map lookup agree on the same seven fields; a field
// added to the tie counts in both.
bool BranchKey::operator==(const BranchKey &o) const {
  return !(*this < o) && !(o < *this);
}

std::vector<KeptEntry> ParseKeptList(const std::string &text, const std::string &name) {
  std::vector<KeptEntry> entries;
  std::istringstream in(text);
  std::string raw;
  uint32_t number = 0;
  bool open = false;
  std::string last;  // the field the last line set
  KeptEntry entry;
  // Ends the open entry, on a blank line or after the last line. With nothing open it does
  // nothing, so several blank lines in a row are fine. Resetting the entry brings back column 0
  // and occurrence 1, which the next entry keeps unless it sets them.
  const auto close = [&](uint32_t at) {
    if (!open) {
      return;
    }
    if (entry.key.file.empty() || entry.key.function.empty() || entry.key.at.empty() ||
        entry.key.to.empty()) {
      throw CoverageError(name + ":" + std::to_string(entry.line) +
                          ": an entry needs file, function, at and to (it ends at line " +
                          std::to_string(at) + ")");
    }
    entries.push_back(entry);
    entry = KeptEntry{};
    open = false;
    last.clear();
  };
  while (std::getline(in, raw)) {
    ++number;
    // getline strips only the newline, so a list with CRLF line ends would keep the carriage
    // return in its values.
    if (!raw.empty() && raw.back() == '\r') {
      raw.pop_back();
    }
    // This test comes first because the ones below read raw[0]; a line of blanks alone also ends
    // an entry.
    if (TrimBlanks(raw).empty()) {
      close(number);
      continue;
    }
    // A comment line neither ends the entry nor changes `last`, so a why can go on after it.
    if (raw[0] == '#') {
      continue;
    }
    // close() clears `last`, so an indented line right after a blank line is refused instead of
    // joining the previous entry's why.
    if (raw[0] == ' ' || raw[0] == '\t') {
      if (last != "why") {
        throw CoverageError(name + ":" + std::to_string(number) +
                            ": only why: goes on over more lines");
      }
      entry.why += " " + TrimBlanks(raw);
      continue;
    }
    // Splits at the first ": " only, as a value may hold more of them: "to: a/B.cpp: return;"
    // gives the field "to" and the value "a/B.cpp: return;".
    const size_t colon = raw.find(": ");
    const std::string field = colon == std::string::npos ? TrimBlanks(raw) : raw.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : TrimBlanks(raw.substr(colon + 2));
    if (!open) {
      open = true;
      entry.line = number;
    }
    if (field == "file") {
      entry.key.file = value;
    } else if (field == "function") {
      entry.key.function = value;
    } else if (field == "inlined into") {
      entry.key.context = value;
    } else if (field == "at") {
      entry.key.at = value;
    } else if (field == "to") {
      entry.key.to = value;
    } else if (field == "column") {
      // Digits and length are checked before std::stoul runs, so it cannot throw, and at most
      // 999999 fits the field. 0 is refused because in a key it means that the line holds a single
      // decision.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
          value.size() > 6 || std::stoul(value) == 0) {
        throw CoverageError(name + ":" + std::to_string(number) + ": column is a number from 1");
      }
      entry.key.column = static_cast<uint32_t>(std::stoul(value));
    } else if (field == "occurrence") {
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
          value.size() > 6 || std::stoul(value) == 0) {
        throw CoverageError(name + ":" + std::to_string(number) +
                            ": occurrence is a number from 1");
      }
      entry.key.occurrence = static_cast<uint32_t>(std::stoul(value));
    } else if (field == "why") {
      entry.why = value;
    } else {
      throw CoverageError(name + ":" + std::to_string(number) + ": unknown field \"" + field +
                          "\" (file, function, inlined into, at, column, to, occurrence, why)");
    }
    last = field;
  }
  // The last entry needs no blank line after it; it is closed as if one followed.
  close(number + 1);
  return entries;
}

std::string KeptEntryText(const KeptEntry &e) {
  std::ostringstream out;
  out << "file: " << e.key.file << "\n"
      << "function: " << e.key.function << "\n";
  if (!e.key.context.empty()) {
    out << "inlined into: " << e.key.context << "\n";
  }
  out << "at: " << e.key.at << "\n";
  // Column and occurrence are written only when they differ from the defaults, which parsing
  // restores when the fields are absent.
  if (e.key.column != 0) {
    out << "column: " << e.key.column << "\n";
  }
  out << "to: " << e.key.to << "\n";
  if (e.key.occurrence != 1) {
    out << "occurrence: " << e.key.occurrence << "\n";
  }
  // CheckKeptList counts "?" as no reason, so an entry pasted unchanged is still reported.
  out << "why: " << (e.why.empty() ? "?" : e.why) << "\n";
  return out.str();
}

std::vector<KeyedBranch> KeyBranches(const Tracefile &trace, const std::string &sourceRoot,
                                     SourceText &sources) {
  std::vector<KeyedBranch> keyed;
  std::map<BranchKey, uint32_t> seen;
  for (const auto &[path, file] : trace.files) {
    std::map<uint32_t, std::set<uint32_t>> decisions;  // by line
    for (const BranchRecord &b : file.branches) {
      // Edges with the same block number are one decision, so the set's size is the number of
      // decisions on the line, not of edges.
      decisions[b.line].insert(b.block);
    }
    for (const BranchRecord &b : file.branches) {
      KeyedBranch k;
      k.file = RelativePath(path, sourceRoot);
      k.line = b.line;
      k.taken = b.taken > 0;
      k.key.file = k.file;
      k.key.function = b.function;
      k.key.context = b.context;
      k.key.at = sources.line(path, b.line);
      // The column goes into the key only where it is needed to tell decisions apart, so
      // reindenting a line with one decision leaves its key as it was.
      k.key.column = decisions[b.line].size() > 1 ? b.column : 0;
      if (b.toLine == 0) {
        k.key.to = Outside;
      } else if (b.toFile == path) {
        k.key.to = sources.line(b.toFile, b.toLine);
      } else {
        k.key.to = RelativePath(b.toFile, sourceRoot) + ": " + sources.line(b.toFile, b.toLine);
      }
      // The lookup happens while occurrence still has its default 1, so equal keys share one
      // counter: the first gets 1, the second 2. Setting occurrence before the lookup would split
      // the count.
      k.key.occurrence = ++seen[k.key];
      k.detail = Describe(b, path, k.key.column, sourceRoot, sources);
      keyed.push_back(std::move(k));
    }
  }
  return keyed;
}

KeptCheck CheckKeptList(const std::vector<KeyedBranch> &branches,
                        const std::vector<KeptEntry> &list) {
  KeptCheck check;
  std::map<BranchKey, const KeyedBranch *> byKey;
  for (const KeyedBranch &b : branches) {
    // The pointers lead into `branches`, which outlives the map. Keys from KeyBranches are
    // distinct thanks to their occurrence, so emplace drops none.
    byKey.emplace(b.key, &b);
  }
  std::set<BranchKey> listed;
  for (const KeptEntry &e : list) {
    // Only the first entry of a key is judged further; a later one lands in `repeated` alone,
    // whatever its why says.
    if (!listed.insert(e.key).second) {
      check.repeated.push_back(e);
      continue;
    }
    // Independent of the lookup below, so one entry can be reported both for its missing reason
    // and as unknown or reached.
    if (TrimBlanks(e.why).empty() || TrimBlanks(e.why) == "?") {
      check.withoutReason.push_back(e);
    }
    const auto found = byKey.find(e.key);
    if (found == byKey.end()) {
      check.unknown.push_back(e);
    } else if (found->second->taken) {
      check.reached.push_back(e);
    }
  }
  for (const KeyedBranch &b : branches) {
    if (!b.taken && listed.count(b.key) == 0) {
      check.unlisted.push_back(b);
    }
  }
  return check;
}

std::string KeptCheckText(const KeptCheck &check, const std::string &listName) {
  std::ostringstream out;
  if (!check.unlisted.empty()) {
    out << check.unlisted.size() << " unreached branch" << (check.unlisted.size() == 1 ? "" : "es")
        << " not on " << listName
        << " (reach each with a scenario board, or add it there with the reason):\n";
    for (const KeyedBranch &b : check.unlisted) {
      out << "  " << BranchText(b.detail) << "\n";
    }
    out << "\nAs entries of " << listName << ":\n\n";
    for (const KeyedBranch &b : check.unlisted) {
      // The empty why comes out as "?", to be filled in after pasting.
      out << KeptEntryText({b.key, "", 0}) << "\n";
    }
  }
  // `what` is said of one entry, `whatMany` of several.
  const auto entries = [&](const std::vector<KeptEntry> &list, const std::string &what,
                           const std::string &whatMany) {
    // An empty group prints nothing, so a check that is ok() gives an empty text.
    if (list.empty()) {
      return;
    }
    const bool one = list.size() == 1;
    out << list.size() << " entr" << (one ? "y" : "ies") << " of " << listName << " "
        << (one ? what : whatMany) << ":\n";
    for (const KeptEntry &e : list) {
      out << "  " << listName << ":" << e.line << "  " << e.key.file << "  " << e.key.function
          << "  `" << e.key.at << "` to `" << e.key.to << "`"
          << (e.key.occurrence != 1 ? " (occurrence " + std::to_string(e.key.occurrence) + ")" : "")
          << "\n";
    }
  };
  entries(check.reached, "that the boards reach (remove it)",
          "that the boards reach (remove them)");
  entries(check.unknown,
          "that names no branch of the image (the code changed: remove or rename it)",
          "that name no branch of the image (the code changed: remove or rename them)");
  entries(check.withoutReason, "without a reason (say why under why:)",
          "without a reason (say why under why:)");
  entries(check.repeated, "listed twice", "listed twice");
  return out.str();
}

}  // namespace cov
