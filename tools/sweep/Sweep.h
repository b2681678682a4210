// The sweep engine: one board booted over every combination of a few
// settings (or a covering array or a sample of them), on the host engine, on
// as many threads as asked; what the combinations ended in is its result,
// which the views write as the decision table (tools/views/Sweep.h).
//
// A sweep keeps what its combinations ended in, not the combinations: the
// distinct outcomes with their counts, and a diagram that maps a combination
// to its outcome, whose size follows how the outcomes are laid out over the
// settings (a few nodes when they depend on few values), not how many
// combinations there are. Rows of the CSV form are written as they are read
// from it.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/Board.h"
#include "sim/BootResult.h"

namespace sweep {

class SweepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One `--set`: "revision_id=0x00..0xFF", "strap=0..7", "config.PmcCommandSelect=0,1,2,3",
// "cpu.interrupts=true,false", "variable.bytes=[0x00,0x19],[0x00,0x1A]".
// Names: revision_id, strap (the selector in bits 4:2 of sideband 0x14:0x08),
// config.<field>, sideband.<PORT:REGISTER>, or any <section>.<key> of a board file.
// Values: TOML values separated by commas (commas inside [] or quotes belong to
// the value), and integer ranges lo..hi. Each value keeps the text it was typed
// with; the values of a range are written as its lower bound is (0x08 for 0x00..0xFF).
class SweepParameter {
 public:
  std::string setting;  // as typed, "name=values"
  std::string name;
  size_t size() const;
  std::string text(size_t i) const;  // value i as typed
  // The integer value i, for integer values (false otherwise).
  bool integer(size_t i, int64_t *value) const;

  struct Segment {
    bool range = false;
    int64_t lo = 0, hi = 0;  // a range
    bool hex = false;        // written in hexadecimal
    bool lower = false;      // with lower-case digits
    int digits = 0;          // at least this many digits
    std::string typed;       // a single value, as typed
  };
  std::vector<Segment> segments;
};
SweepParameter ParseSetting(const std::string &setting);  // throws SweepError

// Which combinations a sweep boots: every one of the full product, the rows
// of a t-way covering array of the settings, or a random sample; and of that
// list all, or the K-th of N disjoint parts (a shard, K from 1).
struct SweepPlan {
  enum class Kind { Product, CoveringArray, Sample };
  Kind kind = Kind::Product;
  unsigned strength = 0;  // a covering array's: 2..4, at most the number of settings
  uint64_t sample = 0;    // a sample's size, 1..the product
  uint64_t seed = 0;
  unsigned shard = 0;   // 0: the whole list; else 1..shards
  unsigned shards = 0;  // the number of parts
};

struct SweepOptions {
  SweepPlan plan;
  unsigned threads = 0;  // 0: one per processor
  // Called from the calling thread now and then, and once with done == total.
  std::function<void(size_t done, size_t total)> progress;
  // When set, the board file of every combination is written into this
  // directory as it runs (created; it must not hold files yet).
  std::string saveBoardsDir;
  // When set, called with every combination's board after its boot, on the
  // thread that booted it (so from several threads at once): sweep
  // --coverage boots it on the image engine as well.
  std::function<void(const sim::Board &)> alsoBoot;
};

// What a sweep found. Outputs are "outcome", "status", "HOBs", "PPIs" and the
// registers after the boot (final-state names), except the host-bridge message
// registers and the registers the swept settings set, unless a boot changed them.
class SweepResult {
 public:
  SweepResult();
  ~SweepResult();
  SweepResult(SweepResult &&) noexcept;
  SweepResult &operator=(SweepResult &&) noexcept;

  const std::vector<SweepParameter> &parameters() const;
  const SweepPlan &plan() const;
  // The combinations of the list (all of the product, the array's or the
  // sample's), whatever part of them was booted.
  size_t combinations() const;
  // The part booted: [first, last) of the list (all of it but in a shard).
  size_t first() const;
  size_t last() const;
  // The size of the full product as decimal text, however large.
  const std::string &productText() const;
  // For a covering array: how many t-tuples of values it covers (all of them;
  // the sweep checks it before booting), as decimal text.
  const std::string &tuples() const;
  // The distinct outcomes, in the order they were first met, and how many
  // combinations ended in each.
  size_t outcomes() const;
  size_t count(size_t outcome) const;
  size_t outcomeOf(size_t combination) const;
  // Indices into parameters()[i] of a combination of the list (in the full
  // product the first parameter varies slowest; lists are in that order too).
  std::vector<size_t> valuesOf(size_t combination) const;
  // Every output that is not the same in all combinations, in table order.
  const std::vector<std::string> &varying() const;
  // Registers that were not named by any outcome's output are absent (-).
  std::vector<std::string> allOutputs() const;
  // What an outcome has in an output, for the views to write.
  struct Cell {
    enum class Kind : uint8_t {
      Outcome,     // how the boot ended: `outcome`, `flagged`
      Status,      // `status`, none when the module did not return
      HobBytes,    // `value` bytes of HOB list
      Ppis,        // `value` PPIs installed
      Absent,      // a register the outcome's final state does not name
      Unchanged,   // a register a swept setting set, which the boot left as set
      NotWritten,  // a register the boot never wrote, at its value before the boot
      Register,    // a register's `value` after the boot
    };
    Kind kind = Kind::Absent;
    sim::Outcome outcome = sim::Outcome::Returned;
    bool flagged = false;
    std::optional<uint32_t> status;
    uint64_t value = 0;
    bool operator==(const Cell &o) const {
      return kind == o.kind && outcome == o.outcome && flagged == o.flagged && status == o.status &&
             value == o.value;
    }
    bool operator!=(const Cell &o) const { return !(*this == o); }
  };
  Cell cell(size_t outcome, const std::string &output) const;
  // Entries the sweep holds: outcomes and diagram nodes and their runs.
  size_t stored() const;
  // How the combinations' boards were made, the quickest way that was checked
  // to give the board file's board for every value.
  enum class Boards { SetStraight, PrunedDocument, BoardFile };
  Boards boards() const;

  struct State;
  std::unique_ptr<State> s;
};

// Runs the combinations of the plan on the host engine. Throws SweepError for
// a bad setting or plan (before anything runs) or a board file that cannot be
// written.
SweepResult RunSweep(const std::string &boardText, const std::string &fileName,
                     const std::vector<SweepParameter> &parameters,
                     const SweepOptions &options = {});

// The board file name of a combination: "revision_id-0x08_strap-3.toml".
std::string BoardFileName(const SweepResult &result, size_t combination);

// A shard's part as JSON: the sweep it belongs to (board, settings, plan, the
// builds of the module and of the bench), its place among the parts, the
// distinct outcomes of its combinations and which combination ended in which.
// `boardLabel` is what the text form calls the board.
void WriteSweepPart(std::ostream &out, const SweepResult &result, const std::string &boardLabel);

// The whole sweep from all of its parts, given as (file name, text): refused
// with the reason (a SweepError naming the files) when they are of different
// sweeps or builds, when a part is missing or given twice, or when a text is
// no part. Sets the board label the parts give.
SweepResult MergeSweepParts(const std::vector<std::pair<std::string, std::string>> &parts,
                            std::string *boardLabel);

}  // namespace sweep
