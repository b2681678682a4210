// The scenario boards take the branches their names promise. Other helpers
// run these boards through both engines; a scenario that no longer reaches
// its branch would leave that branch untested without anyone noticing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "sim/Decode.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

// How many operation lines of a boot contain `text`.
struct Expect {
  // Searched for anywhere in a line, so a prefix such as "sb write 04:0x148 <- " leaves the value
  // open, and "pci write 0:24." covers all functions of device 24. An empty text is found in every
  // line, so with a count of 0 it demands that the boot has no lines at all.
  const char *text;
  // The exact number of matching lines, not a minimum. 0 says the operation must not occur, which
  // is how a skipped branch is pinned down.
  size_t count;
};

// Expectations by scenario name, which must match the names in ScenarioBoards() letter for letter:
// a scenario without an entry fails the boot test. An entry lists just the lines that tell its
// branch from its neighbours. For example, "revision-10" writes MSR 0x610 without reading it
// first, while "revision-40" reads it once.
const std::map<std::string, std::vector<Expect>> &Expected() {
  // Built on the first call and then shared, so the iterators that separate calls return belong to
  // the same map and can be compared.
  static const std::map<std::string, std::vector<Expect>> expected = {
      {"default",
       {{"sb write 04:0x142 <- 0x00003DA4", 1},
        {"pei CreateHob type 0x0004 len 0x38 -> ok", 1},
        {"sb write 04:0x148 <- ", 1},
        {"pci write 0:2.0+0x50/16 <- 0x0002", 2},
        {"pci write 0:24.", 21}}},
      {"early-revision",
       {{"msr ", 0}, {"sb write 1B:0x04", 0}, {"sb write 04:0x104 <- 0x00000000", 0}}},
      {"revision-10", {{"msr write 0x610", 1}, {"msr read 0x610", 0}, {"sb write 1B:0x04", 1}}},
      {"revision-9c", {{"msr write 0x610", 1}, {"msr read 0x610", 0}, {"sb write 04:0x148", 0}}},
      {"revision-40", {{"msr read 0x610", 1}, {"sb write 04:0x148", 1}, {"sb read 04:0x05", 6}}},
      {"revision-variant-9d", {{"sb write 04:0x166", 2}}},
      {"revision-variant-31", {{"04:0x166", 0}}},
      {"strap-1", {{"sb write 04:0x142 <- 0x00003DA4", 1}}},
      {"strap-2", {{"04:0x142", 0}, {"14:0x54", 0}}},
      {"strap-3", {{"sb write 04:0x142 <- 0x000066BC", 1}}},
      {"strap-4", {{"sb write 04:0x142 <- 0x000812A0", 1}}},
      {"strap-4-early", {{"sb write 04:0x142 <- 0x000062A0", 1}}},
      {"strap-4-no-match", {{"sb read 14:0x54", 1}, {"04:0x142", 0}}},
      {"strap-5", {{"sb write 04:0x142 <- 0x00007B48", 1}}},
      {"strap-6", {{"04:0x142", 0}}},
      {"strap-7", {{"04:0x142", 0}}},
      {"profile-1", {{"sb write 04:0x104 <- 0x000D8000", 1}, {"pci write 0:24.", 0}}},
      {"profile-3",
       {{"sb write 04:0x104 <- 0x00090000", 1}, {"sb write 04:0x06 <- 0x00000000", 1}}},
      {"profile-off", {{"sb write 04:0x104 <- 0x000D51", 0}, {"pci write 0:24.", 21}}},
      {"pmc-fixed", {{"sb write 04:0x1D", 0}, {"mmio write 0xFED030EC/16", 1}, {"04:0x3A", 0}}},
      {"pmc-fixed-bit31-stuck", {{"mmio write 0xFED030EC", 0}, {"sb read 1C:0xFC", 1}}},
      {"pmc-bit31-stuck",
       {{"sb write 04:0x1D", 1}, {"mmio write 0xFED030EC", 0}, {"1C:0xFC", 0}, {"04:0x3A", 0}}},
      {"pmc-bit15-stuck", {{"mmio write 0xFED030EC/16", 1}, {"1C:0xFC", 0}, {"04:0x3A", 0}}},
      {"pmc-select-2", {{"sb write 04:0x39", 1}, {"sb write 04:0x3A", 1}, {"FED030EC", 0}}},
      {"pmc-select-2-stuck", {{"sb write 04:0x39", 1}, {"sb read 04:0x39", 12}, {"04:0x3A", 0}}},
      {"pmc-select-0", {{"sb write 04:0x1D", 0}, {"sb write 04:0x39", 0}, {"sb write 04:0x3A", 1}}},
      {"pmc-skipped", {{"sb read 04:0x39", 1}, {"FED030EC", 0}, {"04:0x3A", 0}}},
      {"no-smram-hob", {{"pei CreateHob", 1}}},
      {"smram-rounded-hobs", {{"pei CreateHob", 3}}},
      {"marker-hob-fails", {{"len 0x4C -> 0x80000009", 1}, {"len 0x38 -> ok", 1}}},
      {"no-product-variable",
       {{"GetVariable QuorProduct ProductVariableGuid size 2 -> 0x8000000E", 1}, {"+0x2C/32", 0}}},
      {"variable-ppi-absent", {{"GetVariable", 0}, {"+0x2C/32", 0}}},
      {"variable-byte1-05", {{"GetVariable", 1}, {"+0x2C/32", 0}}},
      {"variable-byte1-1a-dev3-absent",
       {{"pci write 0:11.0+0x2C/32", 1}, {"pci write 0:3.0+0x2C", 0}, {"pci write 0:2.0+0x2C", 1}}},
      {"igd-absent", {{"pci write 0:2.0+0x50", 1}, {"pci write 0:2.0+0x2C", 0}}},
      {"prefer-igd", {{"pci write 0:2.0+0x50/16 <- 0x0000", 1}}},
      {"igd-decode-unmanaged", {{"pci write 0:2.0+0x50", 1}}},
      {"nested-bridges",
       {{"pci read 3:2.3+0x0A/16 -> 0x0300", 1},
        {"pci write 0:28.2+0x18/32 <- 0x00000400", 1},
        {"pci write 0:28.3+0x18/32 <- 0x00000500", 1},
        {"pci write 0:2.0+0x50/16 <- 0x0002", 2}}},
      {"bridge-chain-254",
       {{".0+0x19/8 <- ", 254},
        {"pci write 254:0.0+0x19/8 <- 0xFF", 1},
        {"pci write 1:0.0+0x1A/8 <- 0xFF", 2},
        {"pci write 254:0.0+0x18/32 <- 0x00000000", 1},
        {"pci write 0:2.0+0x50/16 <- 0x0002", 2}}},
      {"no-root-port", {{"+0x18/32 <- ", 4}, {"pci write 0:2.0+0x50/16 <- 0x0000", 1}}},
      {"serial-io-partial", {{"+0x04/32 <- 0x00000006", 5}}},
      // Not dispatched: nothing at all happens.
      {"platform-config-absent", {{"", 0}}},
      {"platform-config-no-record",
       {{"LocatePpi PlatformConfigPpi instance 0 -> ok", 1},
        {"sb write 04:0x104 <- 0x00000000", 1},
        {"pci write 0:24.", 0}}},
      {"interrupts-disabled", {{"cpu interrupts off (were off)", 2}, {"cpu interrupts on", 0}}},
      {"msr-610-low-bits", {{"msr write 0x610 <- 0x001481D500388123", 1}}},
      {"punit-never-acknowledges", {{"sb read 04:0x05 -> 0x00000003", 20000}}},
      {"serial-io-function-disabled",
       {{"mmio write 0xFED03034/32 <- ", 5}, {"mmio write 0xFED03034/32 <- 0x78000000", 1}}},
      {"serial-io-decoding-on",
       {{"pci read 0:24.3+0x04/8 -> 0x02", 1}, {"pci write 0:24.3", 0}, {"pci write 0:24.", 18}}},
      {"variable-byte1-20", {{"GetVariable", 1}, {"+0x2C/32", 0}}},
      {"variable-byte1-00", {{"GetVariable", 1}, {"+0x2C/32", 3}}},
      {"pmc-select-3",
       {{"sb write 04:0x1D", 1}, {"mmio write 0xFED030EC/16", 1}, {"sb write 04:0x39", 0}}},
      {"sibling-bridges",
       {{"pci write 1:0.0+0x19/8 <- 0x02", 1},
        {"pci write 1:1.0+0x19/8 <- 0x03", 1},
        {"pci write 0:28.0+0x1A/8 <- 0x03", 1}}},
      {"bridge-chain-255",
       {{".0+0x19/8 <- ", 254},
        {"pci write 255:0.0+0x19", 0},
        {"pci read 0:28.1+0x00/16 -> 0x8086", 1},
        {"pci write 0:28.1+0x19", 0}}},
      {"pm-timer-wraps", {{"io read 0x408/32 -> 0x00FFFFF0", 1}}},
      {"pm-timer-stuck", {{"io read 0x408/32 -> 0x00000000", 6352}}},
      {"pm-timer-stuck-at-top", {{"io read 0x408/32 -> 0x00FFFFFF", 6352}}},
      {"pm-timer-coarse", {{"io read 0x408/32", 4}}},
      {"hob-list-fails", {{"pei GetHobList -> 0x8000000E", 1}, {"pei CreateHob", 1}}},
      {"phit-other-type", {{"pei CreateHob", 1}}},
      {"phit-too-short", {{"pei CreateHob", 1}}},
      {"end-inside-phit", {{"pei CreateHob", 1}}},
      {"end-below-phit", {{"pei CreateHob", 1}}},
      {"end-short-of-end-hob", {{"pei CreateHob", 3}}},
      {"end-lags-behind", {{"len 0x80 -> ok", 1}, {"len 0x38", 0}}},
      {"end-runs-on", {{"pei CreateHob", 3}}},
      {"hob-shorter-than-header", {{"pei CreateHob", 1}}},
      {"guid-hob-without-name", {{"pei CreateHob", 3}}},
      {"reservation-without-block", {{"pei CreateHob", 1}}},
      {"smram-count-zero", {{"pei CreateHob", 1}}},
      {"smram-count-past-regions", {{"pei CreateHob", 1}}},
      {"smram-count-huge", {{"pei CreateHob", 1}}},
      {"smram-last-region-small", {{"pei CreateHob", 1}}},
      {"smram-zero-size-region", {{"len 0xA0 -> ok", 1}, {"len 0x38 -> ok", 1}}},
      {"smram-rebuild-hob-fails", {{"len 0x80 -> 0x80000009", 1}, {"len 0x38", 0}}},
      {"smram-descriptor-hob-fails", {{"len 0x80 -> ok", 1}, {"len 0x38 -> 0x80000009", 1}}},
      {"second-reservation-without-block", {{"len 0x38 -> ok", 1}}},
      {"second-reservation-one-region", {{"len 0x38 -> ok", 1}}},
      {"second-reservation-count-huge", {{"len 0x38 -> ok", 1}}},
      {"second-reservation-count-past-regions", {{"len 0x38 -> ok", 1}}},
  };
  return expected;
}

// The scenarios whose module the foundation never dispatches.
const std::set<std::string> NotDispatched = {"platform-config-absent"};

TEST(Scenarios, NamesAreUniqueAndTheDefaultComesFirst) {
  const auto boards = sim::ScenarioBoards();
  // Stops here on an empty list, since the next line reads its first element.
  ASSERT_FALSE(boards.empty());
  // The last test in these files of scenarios takes the default board by position 0, not by name,
  // so the order matters.
  EXPECT_EQ(boards[0].first, "default");
  std::set<std::string> names;
  for (const auto &[name, board] : boards) {
    EXPECT_TRUE(names.insert(name).second) << name;
    // The name is held twice, as the pair's key and inside the board, and the two must not drift
    // apart.
    EXPECT_EQ(board.name, name);
  }
}

TEST(Scenarios, EachBootsToCompletionAndTakesItsBranch) {
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    SCOPED_TRACE(name);
    const sim::BootResult r = sim::RunHost(board);
    // A module that is not dispatched has no status at all. nullopt keeps that apart from 0, which
    // is a module that ran and reported success.
    if (NotDispatched.count(name) != 0) {
      EXPECT_EQ(r.outcome, sim::Outcome::NotDispatched) << r.error;
      EXPECT_TRUE(r.trace.empty());
      EXPECT_EQ(r.state.status, std::nullopt) << "a module never called returned nothing";
    } else {
      EXPECT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
      EXPECT_EQ(r.state.status, 0u);
    }
    for (const sim::Access &a : r.trace) {
      // Injected faults are left out of this mask, because scenarios such as "marker-hob-fails"
      // provoke them on purpose. Unclaimed accesses, accesses through a closed window and
      // forbidden services are wrong on every board. The message is built only when the check
      // fails.
      EXPECT_EQ(a.flags & (sim::FlagUnclaimed | sim::FlagWindowClosed | sim::FlagForbidden), 0)
          << sim::OpLines({a})[0];
    }
    const auto it = Expected().find(name);
    // A missing entry ends the whole test, so the scenarios after it are not run until it is
    // added.
    ASSERT_NE(it, Expected().end()) << "no expectation for this scenario";
    const std::vector<std::string> lines = sim::OpLines(r.trace);
    for (const Expect &e : it->second) {
      // Counts lines and not occurrences: a line that holds the text twice counts once.
      const auto n = std::count_if(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.find(e.text) != std::string::npos;
      });
      EXPECT_EQ(static_cast<size_t>(n), e.count) << "lines with \"" << e.text << "\"";
    }
  }
}

// The registers a boot wrote, as the decoded trace tells them: sideband
// messages, configuration writes on bus 0 (by dword, the host bridge's
// message registers left out), GPIO words, CMOS bank 2 through its index,
// MSR 0x610 and the interrupt flag.
std::set<std::string> WrittenByTheTrace(const sim::Trace &trace) {
  // The keys are spelled exactly as the final state spells its own, since the test below compares
  // the two sets as strings. A change of format on one side must be made on the other. Being a
  // set, it drops repeats: a register written twice gives one key.
  std::set<std::string> keys;
  char key[48];
  // Kept across operations, because the index and the data go through two separate port writes.
  unsigned cmosIndex = 0;
  for (const sim::Op &op : sim::Decode(trace)) {
    switch (op.kind) {
      case sim::OpKind::SidebandWrite:
      case sim::OpKind::SidebandWriteLegacy:
        // Both ways of sending a sideband message give the same key, as they reach the same
        // register. Port 0x04 and register 0x142 become "sb 04:00000142".
        std::snprintf(key, sizeof key, "sb %02X:%08X", op.port, op.reg);
        keys.insert(key);
        break;
      case sim::OpKind::PciWrite:
      case sim::OpKind::LegacyPciWrite:
        // Offsets 0xD0 to 0xDF of device 0:0.0 are left out, matching the "pci 00:00.0+0D" prefix
        // that the test excludes from the marked registers. The two exclusions must stay the same.
        if (op.bus == 0 &&
            !(op.device == 0 && op.function == 0 && op.offset >= 0xD0 && op.offset < 0xE0)) {
          // Walks the dwords a write touches, starting from its offset rounded down to 4. A 16-bit
          // write at 0x2E starts at 0x2C and stops there, as 0x30 is not below 0x2E + 2. A write
          // crossing a dword boundary would give two keys.
          for (unsigned at = op.offset & ~3u; at < op.offset + op.width; at += 4) {
            std::snprintf(key, sizeof key, "pci 00:%02X.%u+%03X", op.device, op.function, at);
            keys.insert(key);
          }
        }
        break;
      case sim::OpKind::MmioWrite:
        // Takes in the one page from 0xFED85000 to 0xFED85FFF. Writes elsewhere, such as the one
        // to 0xFED030EC, yield no key. Narrow writes are folded onto their dword.
        if (op.address >= 0xFED85000 && op.address < 0xFED86000) {
          std::snprintf(key, sizeof key, "mmio %08X", op.address & ~3u);
          keys.insert(key);
        }
        break;
      case sim::OpKind::IoWrite:
        // Writing 0x54 to port 0x72 and then a value to port 0x73 gives "cmos2 54". The index
        // write alone changes no CMOS byte and so adds no key.
        if (op.address == 0x72) {
          cmosIndex = static_cast<unsigned>(op.value & 0xFF);
        } else if (op.address == 0x73) {
          std::snprintf(key, sizeof key, "cmos2 %02X", cmosIndex);
          keys.insert(key);
        }
        break;
      case sim::OpKind::MsrWrite:
        std::snprintf(key, sizeof key, "msr %08X", op.address);
        keys.insert(key);
        break;
      // Switching the flag off counts as a write even when it was off already, as on the
      // "interrupts-disabled" board.
      case sim::OpKind::InterruptsOff:
      case sim::OpKind::InterruptsOn:
        keys.insert("cpu IF");
        break;
      default:
        break;
    }
  }
  return keys;
}

// The final state marks the registers the module wrote, a write of the value
// a register held included, and no other: on every scenario they are the
// ones the decoded trace writes (in the families it can tell apart, on the
// functions present), and a register whose value changed was written.
TEST(Scenarios, TheFinalStateMarksTheRegistersTheTraceWrites) {
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    SCOPED_TRACE(name);
    const sim::BootResult r = sim::RunHost(board);
    std::set<std::string> marked;
    // wrote() goes by the position of a register in state.after, so i must advance with every
    // entry, whether or not its family is compared. A continue that skipped the increment would
    // shift all later answers.
    size_t i = 0;
    for (const auto &[key, value] : r.state.after) {
      // Keeps the keys WrittenByTheTrace can also produce; rfind(prefix, 0) == 0 means "starts
      // with". Any other key would be reported as marked but not traced. A family added to one of
      // the two places has to be added to the other.
      const bool family =
          key.rfind("sb ", 0) == 0 || key.rfind("mmio ", 0) == 0 || key.rfind("cmos2 ", 0) == 0 ||
          key.rfind("msr ", 0) == 0 || key == "cpu IF" ||
          (key.rfind("pci 00:", 0) == 0 && key.find('/') == std::string::npos &&
           key.find("bar0") == std::string::npos && key.rfind("pci 00:00.0+0D", 0) != 0);
      if (r.state.wrote(i) && family) {
        marked.insert(key);
      }
      const auto before = r.state.before.find(key);
      // This check covers all keys, including the families the trace comparison leaves out. It
      // works one way only: a changed value needs a write, but a write need not change the value.
      if (before != r.state.before.end() && before->second != value) {
        EXPECT_TRUE(r.state.wrote(i)) << key << " changed without a write";
      }
      ++i;
    }
    const std::set<std::string> traced = WrittenByTheTrace(r.trace);
    // The comparison runs in both directions. This one catches a mark without a write, the next
    // one a write without a mark.
    for (const std::string &key : marked) {
      EXPECT_EQ(traced.count(key), 1u) << key << " marked written, but the trace writes it not";
    }
    for (const std::string &key : traced) {
      if (r.state.after.count(key) != 0) {  // a write to an absent function goes nowhere
        EXPECT_EQ(marked.count(key), 1u) << key << " written in the trace, but not marked";
      }
    }
  }
  // The default board writes 0 to sb:0x04:0x04, which held 0, and never
  // writes CMOS 0x00.
  const sim::BootResult r = sim::RunHost(sim::ScenarioBoards()[0].second);
  size_t i = 0;
  for (const auto &[key, value] : r.state.after) {
    if (key == "sb 04:00000004") {
      // The mark comes from the write itself. Comparing the values before and after would miss
      // this register, which holds 0 both times.
      EXPECT_TRUE(r.state.wrote(i));
      EXPECT_EQ(value, 0u);
    }
    if (key == "cmos2 00") {
      EXPECT_FALSE(r.state.wrote(i));
    }
    ++i;
  }
}

}  // namespace
