// How the views say numbers: hex, GUIDs and statuses as the bench writes them
// everywhere (sim/Text.h), counts with their noun, sizes, runs of numbers and
// estimated times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/Text.h"

namespace views {

using sim::GuidName;
using sim::GuidText;
using sim::Hex;
using sim::StatusName;

// A count with its noun as a person writes it: "1 operation", "446
// operations", "1 entry", "2 entries" (`plural` when given, else the noun and
// an s).
std::string Counted(uint64_t n, const std::string &noun, const std::string &plural = "");
// A size in the largest binary unit that says it exactly in a few digits
// ("4 KiB", "4092 KiB", "127 MiB"), else to three figures ("1.92 GiB"); a
// size below 1 KiB in bytes ("1 byte", "24 bytes").
std::string SizeText(uint64_t bytes);
// Ascending numbers as runs: "1-31", "1, 3, 5-7".
std::string Ranges(const std::vector<uint8_t> &values);
// The set bits of `bits` as runs: "bit 26", "bits 25:24", "bits 23, 20, 16";
// empty for none or more than four runs.
std::string BitRuns(uint64_t bits);
// Milliseconds or microseconds as a person reads them: "240.62 µs", "5.762 ms".
std::string Micros(double us);

}  // namespace views
