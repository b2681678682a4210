// The --register filter: its syntax, and which final-state registers and
// decoded operations it takes.
#include <gtest/gtest.h>

#include "tools/views/RegisterFilter.h"

#include <regex>
#include <set>

#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tools/tests/EveryView.h"
#include "tools/views/Fold.h"
#include "tools/views/Sweep.h"

namespace {

// Checks register filters from both ends: the text ParseRegisterFilter accepts or refuses, and
// what FilterMatches then takes, which is either a final-state key or a decoded operation. The
// first tests are tables of written-out cases; the last two boot boards with RunHost and check
// against real traces. A DecodeContext carries what earlier operations told, so an operation is
// matched against the context as it stood before it and learnt only afterwards. The last test
// closes the circle by parsing back the notations the views print.
TEST(RegisterFilter, TakesTheRegistersItNames) {
  struct Case {
    const char *filter;
    const char *snapshotName;
    bool matches;
  };
  // Filters take bus, device and function in decimal while the keys print them in hex, so device
  // 31 is 1F, 24 is 18 and 28 is 1C. PCI and PMC keys stand for four bytes: 0x52 falls in the
  // dword at 050, 0x54 in the next. Sideband and MSR numbers have to be equal, so 0x104 does not
  // take 00000105.
  const Case cases[] = {
      {"sb:0x04:0x104", "sb 04:00000104", true},
      {"sb:0x04:0x104", "sb 04:00000105", false},
      {"sb:0x04:0x104", "sb 14:00000104", false},
      {"sb:4:260", "sb 04:00000104", true},  // decimal without 0x
      {"sb:0x04", "sb 04:000000D2", true},   // the whole port
      {"sb:0x04", "sb 14:00000008", false},
      {"pci:0:2.0+0x50", "pci 00:02.0+050", true},
      {"pci:0:2.0+0x52", "pci 00:02.0+050", true},   // a byte inside the dword
      {"pci:0:2.0+0x54", "pci 00:02.0+050", false},  // the next dword
      {"pci:0:31.0+0x08", "pci 00:1F.0+008", true},
      {"pci:0:31.0+0x08", "pci 00:1F.1+008", false},
      {"pci:0:31.0", "pci 00:1F.0+044", true},  // the whole function
      {"pci:0:24.1", "pci 00:18.1 bar0+804", true},
      {"pci:0:24.1+0x804", "pci 00:18.1 bar0+804", false},  // a BAR register is not config space
      {"pci:0:28.0/0.0+0x18", "pci 00:1C.0/00.0+018", true},
      {"pci:0:28.0/0.0+0x18", "pci 00:1C.0+018", false},
      {"pci:0:28.0+0x18", "pci 00:1C.0/00.0+018", false},
      {"pci:0:28.0/0.0", "pci 00:1C.0/00.0/00.0+000", false},
      {"msr:0x610", "msr 00000610", true},
      {"msr:0x610", "msr 00000611", false},
      {"msr:0x610", "cmos2 54", false},
      {"sb:0x04:0x104", "pmc +0EC", false},
      {"pci:0:24.1/bar0+0x804", "pci 00:18.1 bar0+804", true},
      {"pci:0:24.1/bar0+0x804", "pci 00:18.1+804", false},
      {"pci:0:24.1/bar0+0x804", "pci 00:18.2 bar0+804", false},
      {"pmc:0xEC", "pmc +0EC", true},
      {"pmc:0xEE", "pmc +0EC", true},  // a byte inside the dword
      {"pmc:0xE8", "pmc +0EC", false},
      {"pmc:0xF0", "pmc +0EC", false},
      {"mmio:0xFED85428", "mmio FED85428", true},
      {"mmio:0xFED85428", "mmio FED85430", false},
      {"cmos2:0x54", "cmos2 54", true},
      {"cmos2:0x55", "cmos2 54", false},
      {"cpu:IF", "cpu IF", true},
      {"io:0x72", "cmos2 54", false},  // a port is no register of the final state
  };
  for (const Case &c : cases) {
    // No row here expects a refusal. A RegisterFilterError would leave the loop and fail the test
    // with the later rows unchecked, so a malformed filter belongs in the next test's table.
    const views::RegisterAddress f = views::ParseRegisterFilter(c.filter);
    EXPECT_EQ(views::FilterMatches(f, c.snapshotName), c.matches)
        << c.filter << " on " << c.snapshotName;
  }
}

TEST(RegisterFilter, BadFiltersSayWhatIsWrong) {
  struct Case {
    const char *filter;
    const char *says;
  };
  // Each row pairs a filter with a fragment its message must hold, naming the part that is wrong.
  // Several sit just past a limit: 0x10000 for a 16-bit port, 0x100 for a CMOS index, device 32,
  // function 8, bus 256, offset 0x1000 after the last configuration byte 0xFFF.
  const Case cases[] = {
      {"", "unknown unit \"\""},
      {"port:0x72", "unknown unit \"port\""},
      {"io:0x10000", "the port"},
      {"pmc:0x200", "the PMC offset"},
      {"mmio:", "the address"},
      {"cmos2:0x100", "the CMOS index"},
      {"cpu:TF", "IF"},
      {"pci:0:28.0/0.0/bar0+0x10", "bus:device.function"},
      {"sb", "the sideband port"},
      {"sb:0x100:0x04", "the sideband port"},
      {"sb:0x04:", "the sideband register"},
      {"sb:0x04:0xZZ", "the sideband register"},
      {"sb:0x04:-1", "the sideband register"},
      {"pci:0:32.0+0x10", "bus:device.function"},
      {"pci:0:2.8", "bus:device.function"},
      {"pci:0:2+0x10", "bus:device.function"},
      {"pci:256:0.0", "bus:device.function"},
      {"pci:0:2.0+0x1000", "the offset"},
      {"pci:0:2.0+", "the offset"},
      {"msr:", "the MSR index"},
      {"msr:0x1FFFFFFFF", "the MSR index"},
  };
  for (const Case &c : cases) {
    try {
      views::ParseRegisterFilter(c.filter);
      // Reached only when the parse returned. ADD_FAILURE is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << c.filter << " was accepted";
    } catch (const views::RegisterFilterError &e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      // Every refusal also shows a well-formed filter as an example. No filter in the table
      // contains this text, so a message that merely repeats its input cannot pass.
      EXPECT_NE(std::string(e.what()).find("sb:0x04:0x104"), std::string::npos) << e.what();
    }
  }
}

TEST(RegisterFilter, TakesTheOperationsOnItsRegister) {
  using K = sim::OpKind;
  // No width is set here: the sideband rows turn on port and register number alone.
  auto sideband = [](uint8_t port, uint32_t reg) {
    sim::Op op;
    op.kind = K::SidebandWrite;
    op.port = port;
    op.reg = reg;
    return op;
  };
  // The helper takes no function number, so the filters in the PCI rows all name function 0.
  auto pci = [](K kind, uint8_t bus, uint8_t device, uint16_t offset, uint8_t width) {
    sim::Op op;
    op.kind = kind;
    op.bus = bus;
    op.device = device;
    op.offset = offset;
    op.width = width;
    return op;
  };
  // One address field serves as memory address, MSR index and port number. The kind has to tell
  // them apart: msr:0x610 takes an MsrWrite of 0x610 but not an IoWrite of the same number.
  auto other = [](K kind, uint32_t address) {
    sim::Op op;
    op.kind = kind;
    op.address = address;
    op.width = 4;
    return op;
  };
  struct Case {
    const char *filter;
    sim::Op op;
    bool matches;
  };
  // The PCI rows compare byte ranges. Offset 0x51 is taken by a four-byte read at 0x50, which
  // covers 0x50 to 0x53, but not by a one-byte read there; the aligned 0x50 also takes a one-byte
  // write at 0x51. The Unmatched rows carry nothing but an address: 0xE00000D0 counts as
  // configuration offset 0xD0 of 0:0.0, and 0xE00000D8 is a different register.
  const Case cases[] = {
      {"sb:0x04:0x104", sideband(0x04, 0x104), true},
      {"sb:0x04:0x104", sideband(0x04, 0x105), false},
      {"sb:0x04", sideband(0x04, 0x39), true},
      {"sb:0x14", sideband(0x04, 0x08), false},
      {"pci:0:2.0+0x50", pci(K::PciRead, 0, 2, 0x50, 4), true},
      {"pci:0:2.0+0x50", pci(K::LegacyPciWrite, 0, 2, 0x51, 1), true},
      {"pci:0:2.0+0x51", pci(K::PciRead, 0, 2, 0x50, 4), true},
      {"pci:0:2.0+0x51", pci(K::PciRead, 0, 2, 0x50, 1), false},
      {"pci:0:2.0+0x50", pci(K::PciRead, 0, 2, 0x54, 4), false},
      {"pci:1:0.0", pci(K::PciRead, 1, 0, 0x00, 2), true},
      {"pci:1:0.0", pci(K::PciRead, 0, 0, 0x00, 2), false},
      {"pci:0:28.0/0.0", pci(K::PciRead, 1, 0, 0x00, 2), false},  // the trace has no paths
      {"pci:0:0.0+0xD0", other(K::Unmatched, 0xE00000D0), true},
      {"pci:0:0.0+0xD0", other(K::Unmatched, 0xE00000D8), false},
      {"msr:0x610", other(K::MsrWrite, 0x610), true},
      {"msr:0x610", other(K::MsrRead, 0x611), false},
      {"msr:0x610", other(K::IoWrite, 0x610), false},
      {"sb:0x04", other(K::MmioWrite, 0x04), false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(views::FilterMatches(views::ParseRegisterFilter(c.filter), c.op), c.matches)
        << c.filter << " on " << sim::OpLine(c.op, {});
  }
}

// The forms whose register depends on what the trace told before: the PMC
// base, a serial-IO controller's first range, the CMOS index.
TEST(RegisterFilter, TakesTheOperationsTheTraceNamesSo) {
  using K = sim::OpKind;
  auto op = [](K kind, uint32_t address, uint8_t width) {
    sim::Op o;
    o.kind = kind;
    o.address = address;
    o.width = width;
    return o;
  };
  // Filled by hand with what a trace would have told. With these bases 0xFED030EC is PMC offset
  // 0xEC, and 0xFE910804 is offset 0x804 in the first range of 24.1, the function number being the
  // index into serialIoBar0.
  views::DecodeContext told;
  told.pmcBase = 0xFED03000;
  told.serialIoBar0[1] = 0xFE910000;
  told.cmosIndex = 0x54;
  const views::DecodeContext nothing;
  struct Case {
    const char *filter;
    sim::Op op;
    // A reference, not a copy: told and nothing are declared before the table and outlive it.
    const views::DecodeContext &context;
    bool matches;
  };
  // The same operation is repeated with told and with nothing to show which forms need the
  // context. An address can answer to two notations: 0xFED030EC is taken as pmc:0xEC and as mmio.
  // For CMOS the data port 0x73 counts under the index selected before, while the write to 0x72
  // that selects it does not.
  const Case cases[] = {
      {"pmc:0xEC", op(K::MmioWrite, 0xFED030EC, 2), told, true},
      {"pmc:0xEC", op(K::MmioRead, 0xFED030EC, 4), nothing, false},  // no base read yet
      {"pmc:0xEC", op(K::MmioRead, 0xFED03034, 4), told, false},
      {"mmio:0xFED030EC", op(K::MmioRead, 0xFED030EC, 4), told, true},  // the address itself
      {"mmio:0xFED85428", op(K::MmioWrite, 0xFED85428, 4), nothing, true},
      {"mmio:0xFED85428", op(K::MmioWrite, 0xFED85420, 4), nothing, false},
      {"pci:0:24.1/bar0+0x804", op(K::MmioWrite, 0xFE910804, 4), told, true},
      {"pci:0:24.1", op(K::MmioWrite, 0xFE910804, 4), told, true},
      {"pci:0:24.2/bar0+0x804", op(K::MmioWrite, 0xFE910804, 4), told, false},
      {"io:0x408", op(K::IoRead, 0x408, 4), nothing, true},
      {"io:0x40A", op(K::IoRead, 0x408, 4), nothing, true},  // inside the dword read
      {"io:0x72", op(K::IoWrite, 0x72, 1), nothing, true},
      {"io:0x73", op(K::IoWrite, 0x72, 1), nothing, false},
      {"cmos2:0x54", op(K::IoRead, 0x73, 1), told, true},
      {"cmos2:0x54", op(K::IoWrite, 0x72, 1), told, false},  // selecting the index
      {"cmos2:0x55", op(K::IoRead, 0x73, 1), told, false},
      {"cmos2:0x54", op(K::IoRead, 0x73, 1), nothing, false},
      {"cpu:IF", op(K::InterruptsOff, 0, 0), nothing, true},
      {"cpu:IF", op(K::IoRead, 0, 1), nothing, false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(views::FilterMatches(views::ParseRegisterFilter(c.filter), c.op, c.context),
              c.matches)
        << c.filter << " on " << sim::OpLine(c.op, {});
  }
  // The context the views build: the index write teaches the CMOS index.
  views::DecodeContext learnt;
  // The helper sets no value to write, so the index learnt from this operation is 0.
  learnt.Learn(op(K::IoWrite, 0x72, 1));
  EXPECT_EQ(learnt.cmosIndex, 0);
}

// Reads and writes, for the stops that take one or the other.
TEST(RegisterFilter, TellsWritesFromReads) {
  const sim::Trace trace = sim::RunHost(sim::DefaultBoard()).trace;
  size_t writes = 0, reads = 0;
  for (const sim::Op &op : sim::Decode(trace)) {
    const std::string line = sim::OpLine(op, trace);
    // These lines are no register reads or writes, so the arrow test below cannot judge them.
    // Without the skip, "cpu idt" would be expected to be a write because of its "cpu " prefix.
    if (line.rfind("step ", 0) == 0 || line.rfind("pei ", 0) == 0 ||
        line.rfind("cpu idt", 0) == 0) {
      continue;
    }
    const bool write = views::OpWrites(op, trace);
    // The printed line serves as the second opinion: an arrow marks a write, and the remaining
    // "cpu " lines count as writes though they may have none.
    EXPECT_EQ(write, line.find(" <- ") != std::string::npos || line.rfind("cpu ", 0) == 0) << line;
    ++(write ? writes : reads);
  }
  // Without these floors an empty trace, or one where everything is skipped, would pass unnoticed.
  EXPECT_GT(writes, 100u);
  EXPECT_GT(reads, 100u);
}

// Every register notation a view prints is a filter that takes what it was
// printed for: each decoded operation's register as its line names it (the
// width after it included), each final-state register, and every notation
// anywhere in the views over every scenario (the decoded trace unfolded, the
// bus tree, the changes, diff, the report page and a sweep's table) parses.
TEST(RegisterFilter, TakesEveryNotationTheViewsPrint) {
  // Finds notations in running text. The class includes '.' and ':', so a match can swallow the
  // punctuation after it; the trimming further down undoes that.
  const std::regex notation("\\b(?:sb|pci|pmc|mmio|io|cmos2|msr|cpu):[0-9A-Za-z.:+/_]+");
  // Anchored to the start of an operation's line and greedy up to the first blank, so a width such
  // as "/16" is handed to the parser too.
  const std::regex lead("^((?:sb|pci|pmc|mmio|io|cmos2|msr|cpu):\\S+)");
  std::set<std::string> printed;
  size_t ops = 0;
  const sim::BootResult base = sim::RunHost(sim::DefaultBoard());
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    SCOPED_TRACE(name);
    const sim::BootResult r = sim::RunHost(board);
    const std::vector<sim::Op> decoded = sim::Decode(r.trace);
    const views::DescribedOps described = views::DescribeAll(decoded, r.trace);
    views::DecodeContext context;
    for (size_t i = 0; i < decoded.size(); ++i) {
      std::smatch m;
      const std::string &line = described.text[i];
      if (std::regex_search(line, m, lead)) {
        const views::RegisterAddress filter = views::ParseRegisterFilter(m[1]);
        EXPECT_TRUE(views::FilterMatches(filter, decoded[i], context)) << m[1] << " on: " << line;
        ++ops;
      }
      // Learning comes after the match. Done earlier, an operation would be judged by a context
      // that already includes its own effect, not by what its line was printed from.
      context.Learn(decoded[i]);
    }
    for (const auto &[key, value] : r.state.after) {
      const std::string id = views::LabelOfKey(key).id;
      EXPECT_TRUE(views::FilterMatches(views::ParseRegisterFilter(id), key))
          << id << " for " << key;
    }
    // Kept in a named string because the regex iterators point into it; iterating over a temporary
    // would leave them dangling. The same goes for the sweep's text below.
    const std::string text = viewstest::EveryView(name, board, r, base);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), notation);
         it != std::sregex_iterator(); ++it) {
      printed.insert(it->str());
    }
  }
  std::ostringstream table;
  views::SweepCommand command;
  command.boardLabel = "default board";
  views::WriteSweepReport(
      table, command,
      views::ReportSweep(sweep::RunSweep("base = \"default\"\n", "",
                                         {sweep::ParseSetting("revision_id=0x00,0x10,0x20")}),
                         {}));
  const std::string sweep = table.str();
  for (auto it = std::sregex_iterator(sweep.begin(), sweep.end(), notation);
       it != std::sregex_iterator(); ++it) {
    printed.insert(it->str());
  }
  // Taken by value, since elements of a set are const and the trimming changes the string:
  // "msr:0x610." becomes "msr:0x610".
  for (std::string p : printed) {
    while (!p.empty() && (p.back() == '.' || p.back() == ':')) {
      p.pop_back();  // the end of a sentence
    }
    EXPECT_NO_THROW(views::ParseRegisterFilter(p)) << p;
  }
  EXPECT_GT(ops, 10000u);
  // Looked up in the untrimmed set, so each must have been printed at least once with no full stop
  // or colon directly after it. A missing one means a view no longer prints that form, or the
  // pattern no longer finds it.
  for (const char *seen :
       {"pmc:0xEC/16", "mmio:0xFED85428/32", "io:0x408/32", "io:0x73/8", "msr:0x610",
        "pci:0:2.0+0x50/16", "pci:0:24.1/bar0+0x804/32", "pci:0:28.0/0.0+0x18", "sb:0x04:0x104"}) {
    EXPECT_EQ(printed.count(seen), 1u) << seen << " is printed somewhere";
  }
}

}  // namespace
