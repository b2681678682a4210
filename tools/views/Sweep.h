// The views of a sweep's result (tools/sweep/Sweep.h): the decision table of
// what lands in the registers that differ between the combinations, as text
// or CSV, the progress line, and the text of each cell.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "tools/sweep/Sweep.h"
#include "tools/views/RegisterFilter.h"

namespace views {

// Which outputs the table shows: the varying ones, or those `--columns`
// names (by a piece of their name) and `--register` takes.
struct ColumnChoice {
  std::vector<std::string> columns;
  std::vector<RegisterAddress> registers;
};

// The decision table: combinations that end the same on the chosen outputs,
// merged along each setting into one row with the set of its values.
struct SweepTable {
  std::vector<std::string> parameters;
  std::vector<std::string> columns;  // final-state names, or outcome/status/HOBs/PPIs
  std::vector<std::string> headers;  // the columns as the decoded view names them
  struct Row {
    std::vector<std::string> values;  // per parameter: "0x08..0x1F", "0,2", "true"
    std::vector<std::string> cells;   // per column
    size_t combinations = 0;
  };
  std::vector<Row> rows;
  size_t combinations = 0;
  size_t outcomes = 0;
  // Not the full product: what was booted, and how to read the rows.
  std::vector<std::string> notes;
  bool listed = false;
};
SweepTable DecisionTable(const sweep::SweepResult &result, const ColumnChoice &choice = {});

void WriteSweepText(std::ostream &out, const SweepTable &table, bool transpose = false);
// One line per combination, in combination order, written as it is read.
void WriteSweepCsv(std::ostream &out, const sweep::SweepResult &result, const SweepTable &table);

// "[########            ] 4096/8192  21.3k/s  0:01 left"
std::string ProgressLine(size_t done, size_t total, double seconds, size_t width = 30);

// The text of an output of an outcome: "0x000E57E0", "returned", "-".
std::string SweepCellText(const sweep::SweepResult &result, size_t outcome,
                          const std::string &output);

// What `siliconinit sweep` and `sweep merge` show of a sweep, and how.
struct SweepCommand {
  std::string boardLabel;       // what the text view calls the board: "default board", a path
  std::string format = "text";  // text or csv
  bool transpose = false;
  ColumnChoice choice;
};
struct SweepReport {
  sweep::SweepResult result;
  SweepTable table;
};
// The result and its table: a column no output has is a sweep::SweepError.
SweepReport ReportSweep(sweep::SweepResult result, const ColumnChoice &choice);
// The text form opens with the board it swept: "siliconinit sweep · default
// board · host engine"; the CSV form is the table alone.
void WriteSweepReport(std::ostream &out, const SweepCommand &command, const SweepReport &report);

}  // namespace views
