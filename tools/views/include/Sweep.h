// Sweeps: one board run over every combination of a few settings, and the
// decision table of what lands in the registers that differ between them.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace views {

class SweepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "revision_id=0x00..0xFF", "strap=0..7", "config.PmcCommandSelect=0,1,2,3".
// Names: revision_id, strap (the selector in bits 4:2 of sideband 0x14:0x08),
// config.<field>, sideband.<PORT:REGISTER>, or any <section>.<key> of a board file.
struct SweepParameter {
  std::string name;
  std::vector<int64_t> values;
};
SweepParameter ParseSetting(const std::string &setting);  // throws SweepError

struct SweepTable {
  std::vector<std::string> parameters;  // one column per parameter
  std::vector<std::string> columns;     // the outputs that differ across combinations
  struct Row {
    std::vector<int64_t> values;     // parameter values
    std::vector<std::string> cells;  // one per column
  };
  std::vector<Row> rows;
  // The board file of every combination, in row order, when asked for.
  std::vector<std::string> boardFiles;
};

// Runs every combination on the host engine with `threads` workers (0: one
// per processor). `progress(done, total)` is called from the calling thread.
SweepTable RunSweep(const std::string &boardText, const std::string &fileName,
                    const std::vector<SweepParameter> &parameters, unsigned threads,
                    const std::function<void(size_t, size_t)> &progress = {},
                    bool keepBoardFiles = false);

std::string SweepText(const SweepTable &table);
std::string SweepCsv(const SweepTable &table);

}  // namespace views
