// Final-state registers named as the decoded view names their unit and register.
#include <gtest/gtest.h>

#include "BoardFile.h"
#include "Describe.h"
#include "Engine.h"
#include "RegisterFilter.h"

namespace {

// Every sideband and PCI register the default boot writes is named in the
// final state as its operations in the decoded view name it.
TEST(RegisterNames, FinalStateRegistersAsTheDecodedViewNamesThem) {
  const sim::BootResult r = sim::RunHost(boardfile::DefaultBoard());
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
    views::RegisterAddress filter = reg;
    filter.offset = static_cast<uint16_t>(reg.offset & ~3u);
    views::DecodeContext context;
    bool seen = false;
    for (const sim::Op &op : ops) {
      const std::string line = views::DescribeOp(op, r.trace, context);
      if (FilterMatches(filter, op) && op.width != 1 && op.width != 2 &&
          (op.kind == sim::OpKind::SidebandWrite || op.kind == sim::OpKind::SidebandWriteLegacy ||
           op.kind == sim::OpKind::PciWrite || op.kind == sim::OpKind::LegacyPciWrite)) {
        EXPECT_NE(line.find(views::SnapshotRegisterName(name)), std::string::npos)
            << name << " is \"" << views::SnapshotRegisterName(name) << "\" in: " << line;
        seen = true;
      }
    }
    named += seen ? 1 : 0;
  }
  EXPECT_GT(named, 0u);
}

// The other units of the final state.
TEST(RegisterNames, OtherUnitsOfTheFinalState) {
  struct Case {
    const char *snapshotName;
    const char *name;
  };
  const Case cases[] = {
      {"pci 00:1C.0/00.0+018", "pci 0:28.0/0.0 +0x18 bus numbers"},
      {"pci 00:18.3 bar0+804", "serial-IO 3 BAR0 +0x804"},
      {"pmc +0EC", "PMC base +0xEC (PMC command)"},
      {"mmio FED85428", "mmio 0xFED85428 (GPIO group 0xFED85400 pad 5)"},
      {"msr 00000610", "msr 0x610 (package power limit)"},
      {"cmos2 54", "CMOS bank 2 0x54"},
      {"cpu IF", "interrupt flag"},
      {"something else", "something else"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(views::SnapshotRegisterName(c.snapshotName), c.name) << c.snapshotName;
  }
}

}  // namespace
