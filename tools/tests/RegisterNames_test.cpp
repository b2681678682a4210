// Final-state registers named in the views' notation, as the decoded view
// names their operations.
#include <gtest/gtest.h>

#include <map>

#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/views/OpText.h"
#include "tools/views/RegisterFilter.h"
#include "tools/views/Registers.h"

namespace {

// Every sideband and PCI register the default boot writes has the id and
// name in the final state that its write has in the decoded view, and the
// trace line shows both.
TEST(RegisterNames, FinalStateRegistersAsTheDecodedViewNamesThem) {
  const sim::BootResult r = sim::RunHost(boardfile::EmbeddedDefaultBoard());
  const std::vector<sim::Op> ops = sim::Decode(r.trace);
  size_t named = 0;
  for (const auto &[name, after] : r.state.after) {
    const views::RegisterAddress reg = views::SnapshotRegister(name);
    const bool unit =
        reg.unit == views::RegisterAddress::Unit::Sideband ||
        (reg.unit == views::RegisterAddress::Unit::Pci && !reg.bar && reg.below.empty());
    if (!unit || r.state.before.at(name) == after) {
      continue;
    }
    const views::RegisterLabel key = views::LabelOfKey(name);
    views::RegisterAddress filter = reg;
    filter.offset = static_cast<uint16_t>(reg.offset & ~3u);
    views::DecodeContext context;
    bool seen = false;
    for (const sim::Op &op : ops) {
      const std::string line = views::DescribeOp(op, r.trace, context);
      if (FilterMatches(filter, op) && op.width != 1 && op.width != 2 &&
          (op.kind == sim::OpKind::SidebandWrite || op.kind == sim::OpKind::SidebandWriteLegacy ||
           op.kind == sim::OpKind::PciWrite || op.kind == sim::OpKind::LegacyPciWrite)) {
        const views::RegisterLabel written = views::LabelOfOp(op, context);
        EXPECT_EQ(written.id, key.id) << name << " in: " << line;
        EXPECT_EQ(written.name, key.name) << name << " in: " << line;
        // The line begins with the id, then the width or a space.
        const char next = line.size() > key.id.size() ? line[key.id.size()] : '\0';
        EXPECT_TRUE(line.rfind(key.id, 0) == 0 && (next == '/' || next == ' '))
            << name << " is " << key.id << " in: " << line;
        EXPECT_NE(line.find(key.name), std::string::npos)
            << name << " is named \"" << key.name << "\" in: " << line;
        seen = true;
      }
    }
    named += seen ? 1 : 0;
  }
  EXPECT_GT(named, 0u);
}

// Every kind of final-state key in the views' notation, id and name, and the
// unit it belongs to; a key the bench does not know keeps its text.
TEST(RegisterNames, EveryUnitOfTheFinalState) {
  struct Case {
    const char *key;
    const char *name;
    const char *unit;
  };
  const Case cases[] = {
      {"sb 04:000000D2", "sb:0x04:0xD2 table value by revision", "power unit (sideband 0x04)"},
      {"sb 1B:00000004", "sb:0x1B:0x04 setting (bits 3:0 clear, 0xAA00 set)", "sideband port 0x1B"},
      {"pci 00:1F.0+044", "pci:0:31.0+0x44 PMC base", "pci 0:31.0 (PMC bridge)"},
      {"pci 00:1C.0/00.0+018", "pci:0:28.0/0.0+0x18 bus numbers", "pci 0:28.0/0.0"},
      {"pci 00:18.3 bar0+804", "pci:0:24.3/bar0+0x804 first range +0x804",
       "pci 0:24.3 (serial-IO 3)"},
      {"pmc +0EC", "pmc:0xEC PMC command", "PMC"},
      {"mmio FED85428", "mmio:0xFED85428 GPIO group 0xFED85400 pad 5", "GPIO"},
      {"msr 00000610", "msr:0x610 package power limit", "MSR"},
      {"cmos2 54", "cmos2:0x54 initialization flag", "CMOS bank 2"},
      {"cpu IF", "cpu:IF interrupt flag", "processor"},
      {"something else", "something else", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(views::SnapshotRegisterName(c.key), c.name) << c.key;
    EXPECT_EQ(views::LabelOfKey(c.key).unit, c.unit) << c.key;
  }
}

// Every register a scenario's boot reads or writes, and every register it
// changed, has a name in the bench's
// catalogue, so a step that touches a new register fails here until the
// register is named (a sideband register in sim/SidebandMap.h, the rest in
// tools/views/Registers.cpp).
TEST(RegisterNames, EveryRegisterTheScenariosTouchIsNamed) {
  std::map<std::string, std::string> unnamed;  // id -> the first scenario and line
  for (const auto &[scenario, board] : sim::ScenarioBoards()) {
    const sim::BootResult r = sim::RunHost(board);
    views::DecodeContext context;
    for (const sim::Op &op : sim::Decode(r.trace)) {
      const views::RegisterLabel label = views::LabelOfOp(op, context);
      if (!label.id.empty() && label.name.empty() && !unnamed.count(label.id)) {
        unnamed[label.id] = scenario + ": " + views::DescribeOp(op, r.trace, context);
      }
      context.Learn(op);
    }
    for (const auto &[key, value] : r.state.after) {
      const views::RegisterLabel label = views::LabelOfKey(key);
      const auto before = r.state.before.find(key);
      const bool changed = before == r.state.before.end() || before->second != value;
      if (changed && label.name.empty() && !unnamed.count(label.id)) {
        unnamed[label.id] = scenario + ": in the final state as " + key;
      }
    }
  }
  for (const auto &[id, where] : unnamed) {
    ADD_FAILURE() << id << " has no name (" << where << "): name it in "
                  << (id.rfind("sb:", 0) == 0 ? "sim/SidebandMap.h (SidebandRegisters)"
                                              : "tools/views/Registers.cpp");
  }
}

}  // namespace
