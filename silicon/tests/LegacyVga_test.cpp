// The bus walk behind the root ports and the legacy VGA decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/support/StepRun.h"

namespace {

using silicon_test::Format;
using silicon_test::Lines;
using silicon_test::MakeConfig;
using silicon_test::RunStep;
using sim::PciFunction;

// Checks the walk that numbers the buses behind four root ports, searches them for a VGA
// controller and clears the numbers again, and the routing decision built on its result. Boards
// are assembled from Endpoint and Bridge, and the recorded accesses are compared as text.
// WalkOracle predicts the full access list from the same board, while hand-written lists of writes
// pin the important orders independently of it. The last suite runs RouteLegacyVga and checks its
// register writes.
std::string Read(unsigned b, unsigned d, unsigned f, unsigned offset, unsigned bits) {
  return Format("pci read %u:%u.%u+0x%02X/%u", b, d, f, offset, bits);
}

// The value is padded to the width of the access, two hex digits for 8 bits and eight for 32,
// because the lines are compared as strings.
std::string Write(unsigned b, unsigned d, unsigned f, unsigned offset, unsigned bits,
                  uint32_t value) {
  return Format("pci write %u:%u.%u+0x%02X/%u <- 0x%0*X", b, d, f, offset, bits,
                static_cast<int>(bits / 4), value);
}

// The class code holds base class and subclass, as the 16-bit read at 0x0A returns them: 0x0300 is
// a VGA controller, 0x0604 a PCI-to-PCI bridge. Bit 7 of the header type marks a multi-function
// device.
PciFunction Endpoint(uint8_t device, uint16_t classCode = 0x0200, uint8_t function = 0,
                     uint8_t headerType = 0x00) {
  PciFunction f;
  f.device = device;
  f.function = function;
  f.classCode = classCode;
  f.headerType = headerType;
  return f;
}

// The header type stays 0x00, so these bridges are recognised by class code 0x0604 alone and count
// as single-function devices in the search.
PciFunction Bridge(uint8_t device, std::vector<PciFunction> children, uint8_t function = 0) {
  PciFunction f = Endpoint(device, 0x0604, function);
  f.children = std::move(children);
  return f;
}

// The walk as the depth-first recursion over the board's hierarchy would
// make it, access by access: the expectation the module's explicit-stack walk
// is held to. A bridge that would need a bus past 0xFF is left unnumbered,
// and so is a root port once the numbers are used up.
struct WalkOracle {
  Lines lines;
  bool found = false;
  // Device list seen on each numbered bus, filled by Assign and used by the search and clearing
  // phases. The pointers lead into the board passed to Walk, which has to stay unchanged
  // meanwhile.
  std::map<unsigned, const std::vector<PciFunction> *> buses;

  // Returns null for an unknown bus, an absent function or one whose vendor ID is 0xFFFF, the
  // value a read of an empty slot gives.
  static const PciFunction *Find(const std::vector<PciFunction> *functions, unsigned d,
                                 unsigned f) {
    if (functions == nullptr) {
      return nullptr;
    }
    for (const PciFunction &pf : *functions) {
      if (pf.device == d && pf.function == f && pf.vendorId != 0xFFFF) {
        return &pf;
      }
    }
    return nullptr;
  }

  // Numbers the bridges below one bus depth first and returns the highest bus number in use
  // afterwards. A bridge's whole branch is numbered before its next sibling: if the first bridge
  // on bus 1 opens bus 2 and a nested one opens 3, the sibling gets 4.
  unsigned Assign(unsigned bus, const std::vector<PciFunction> &functions) {
    buses[bus] = &functions;
    unsigned last = bus;
    for (unsigned d = 0; d < 32; ++d) {
      lines.push_back(Read(bus, d, 0, 0x00, 16));
      const PciFunction *f0 = Find(&functions, d, 0);
      if (f0 == nullptr) {
        continue;
      }
      // The class is read before the limit is tested, so a bridge that gets no number still leaves
      // this read in the trace.
      lines.push_back(Read(bus, d, 0, 0x0A, 16));
      if (f0->classCode != 0x0604 || last == 0xFF) {
        continue;
      }
      lines.push_back(Write(bus, d, 0, 0x18, 8, bus));
      ++last;
      lines.push_back(Write(bus, d, 0, 0x19, 8, last));
      // The subordinate number is held at 0xFF while the branch is explored, because the bridge
      // forwards configuration accesses only for buses inside its range and the final depth is not
      // yet known.
      lines.push_back(Write(bus, d, 0, 0x1A, 8, 0xFF));
      // A configuration write to the new bus lets a PCI Express device there learn its bus number;
      // it targets the vendor ID, which is read-only.
      lines.push_back(Write(last, 0, 0, 0x00, 16, 0));
      last = Assign(last, f0->children);
      // Narrows the range to the highest bus really opened below this bridge.
      lines.push_back(Write(bus, d, 0, 0x1A, 8, last));
    }
    return last;
  }

  // Phase one numbers the buses, phase two searches them, phase three clears the bridges and phase
  // four clears the root ports. The middle two are skipped when no port is present.
  void Walk(const sim::Board &board) {
    unsigned last = 0;
    // Holds primary, secondary and subordinate numbers in its low three bytes: 0x00010100 is
    // primary 0, secondary 1, subordinate 1.
    uint32_t word = 0x00010100;
    bool numbered = false;
    for (unsigned p = 0; p < 4; ++p) {
      lines.push_back(Read(0, 28, p, 0x00, 16));
      // The vendor ID of each port is read first, even when the port is then passed over. After
      // bus 0xFF the next secondary number would be 0x100, which does not fit in its byte.
      if (!board.rootPorts[p].present || (numbered && last == 0xFF)) {
        continue;
      }
      numbered = true;
      lines.push_back(Write(0, 28, p, 0x18, 32, word));
      lines.push_back(Read(0, 28, p, 0x19, 8));
      // The secondary number comes from bits 15 to 8 of the word just written, matching the read
      // back of 0x19.
      const unsigned s = (word >> 8) & 0xFF;
      lines.push_back(Write(0, 28, p, 0x1A, 8, 0xFF));
      lines.push_back(Write(s, 0, 0, 0x00, 16, 0));
      last = Assign(s, board.rootPorts[p].children);
      lines.push_back(Write(0, 28, p, 0x1A, 8, last));
      // Only the secondary number is filled in for the next port; after last = 1 the word is
      // 0x00000200. The subordinate byte is set separately, to 0xFF and then to the final number.
      word = (last + 1) << 8;
    }
    if (last != 0) {
      // The search goes on after a hit, so the number of reads does not depend on where the VGA
      // controller sits.
      for (unsigned b = 1; b <= last; ++b) {
        const auto *functions = buses.count(b) != 0 ? buses[b] : nullptr;
        for (unsigned d = 0; d < 32; ++d) {
          lines.push_back(Read(b, d, 0, 0x00, 16));
          const PciFunction *f0 = Find(functions, d, 0);
          // With function 0 absent the other functions are not looked at, as PCI requires function
          // 0 to exist in every device.
          if (f0 == nullptr) {
            continue;
          }
          lines.push_back(Read(b, d, 0, 0x0E, 8));
          const unsigned n = (f0->headerType & 0x80) != 0 ? 8 : 1;
          // Starts at function 0 again, so its vendor ID appears twice in the trace.
          for (unsigned g = 0; g < n; ++g) {
            lines.push_back(Read(b, d, g, 0x00, 16));
            const PciFunction *fg = Find(functions, d, g);
            if (fg == nullptr) {
              continue;
            }
            lines.push_back(Read(b, d, g, 0x0A, 16));
            found = found || fg->classCode == 0x0300;
          }
        }
      }
      // Highest bus first: a bridge on a low bus must keep forwarding until the bridges behind it
      // have been cleared. Bridge numbers always rise with depth, so counting down is enough.
      for (unsigned b = last; b >= 1; --b) {
        const auto *functions = buses.count(b) != 0 ? buses[b] : nullptr;
        for (unsigned d = 0; d < 32; ++d) {
          lines.push_back(Read(b, d, 0, 0x00, 16));
          const PciFunction *f0 = Find(functions, d, 0);
          if (f0 == nullptr) {
            continue;
          }
          lines.push_back(Read(b, d, 0, 0x0A, 16));
          // Clears every bridge in function 0, including one that was left unnumbered because the
          // bus numbers had run out.
          if (f0->classCode == 0x0604) {
            lines.push_back(Write(b, d, 0, 0x18, 32, 0));
          }
        }
      }
    }
    // All four ports are cleared, present or not, and only after the bridges that are reached
    // through them.
    for (unsigned p = 0; p < 4; ++p) {
      lines.push_back(Write(0, 28, p, 0x18, 32, 0));
    }
  }
};

struct WalkRun {
  Lines ops;
  bool found;
};

// Returns the accesses together with the walk's result, which the lambda carries out by reference.
WalkRun RunWalk(const sim::Board &board) {
  bool found = false;
  const auto run = RunStep(board, [&] { found = sip::WalkDownstreamBuses(); });
  return {run.ops, found};
}

// Keeps only the writes, in order, so an expected list can show the numbering without the many
// probing reads.
Lines WritesOf(const Lines &ops) {
  Lines writes;
  std::copy_if(ops.begin(), ops.end(), std::back_inserter(writes),
               [](const std::string &line) { return line.rfind("pci write", 0) == 0; });
  return writes;
}

bool Contains(const Lines &ops, const std::string &line) {
  return std::find(ops.begin(), ops.end(), line) != ops.end();
}

const Lines RootPortsCleared = {Write(0, 28, 0, 0x18, 32, 0), Write(0, 28, 1, 0x18, 32, 0),
                                Write(0, 28, 2, 0x18, 32, 0), Write(0, 28, 3, 0x18, 32, 0)};

// With no port present no bus is opened, leaving four vendor reads and four clears as the entire
// trace.
TEST(WalkDownstreamBuses, NoRootPortOnlyClears) {
  const WalkRun run = RunWalk(sim::Board{});
  Lines expected = {Read(0, 28, 0, 0x00, 16), Read(0, 28, 1, 0x00, 16), Read(0, 28, 2, 0x00, 16),
                    Read(0, 28, 3, 0x00, 16)};
  expected.insert(expected.end(), RootPortsCleared.begin(), RootPortsCleared.end());
  EXPECT_EQ(run.ops, expected);
  EXPECT_FALSE(run.found);
}

// An absent port uses up no number: port 1 is missing, so port 2 opens bus 2 directly after port
// 0's bus 1. The header type reads show that both buses were searched.
TEST(WalkDownstreamBuses, Ports0And2WithOneEndpointEach) {
  sim::Board board;
  board.rootPorts[0] = {true, 0x0F48, {Endpoint(0)}};
  board.rootPorts[2] = {true, 0x0F4C, {Endpoint(0)}};
  const WalkRun run = RunWalk(board);
  Lines expected = {Write(0, 28, 0, 0x18, 32, 0x00010100), Write(0, 28, 0, 0x1A, 8, 0xFF),
                    Write(1, 0, 0, 0x00, 16, 0),           Write(0, 28, 0, 0x1A, 8, 1),
                    Write(0, 28, 2, 0x18, 32, 0x00000200), Write(0, 28, 2, 0x1A, 8, 0xFF),
                    Write(2, 0, 0, 0x00, 16, 0),           Write(0, 28, 2, 0x1A, 8, 2)};
  expected.insert(expected.end(), RootPortsCleared.begin(), RootPortsCleared.end());
  EXPECT_EQ(WritesOf(run.ops), expected);
  EXPECT_TRUE(Contains(run.ops, Read(1, 0, 0, 0x0E, 8)));
  EXPECT_TRUE(Contains(run.ops, Read(2, 0, 0, 0x0E, 8)));
  EXPECT_FALSE(run.found);
  WalkOracle oracle;
  oracle.Walk(board);
  EXPECT_EQ(run.ops, oracle.lines);
}

// The bridge at 1:0.0 opens bus 2, so its own subordinate number and that of the root port both
// end at 2. Its clearing write must precede the four root port clears.
TEST(WalkDownstreamBuses, NestedBridgeIsNumberedThenClearedBeforeTheRootPort) {
  sim::Board board;
  board.rootPorts[0] = {true, 0x0F48, {Bridge(0, {Endpoint(0, 0x0300)})}};
  const WalkRun run = RunWalk(board);
  Lines expected = {Write(0, 28, 0, 0x18, 32, 0x00010100),
                    Write(0, 28, 0, 0x1A, 8, 0xFF),
                    Write(1, 0, 0, 0x00, 16, 0),
                    Write(1, 0, 0, 0x18, 8, 1),
                    Write(1, 0, 0, 0x19, 8, 2),
                    Write(1, 0, 0, 0x1A, 8, 0xFF),
                    Write(2, 0, 0, 0x00, 16, 0),
                    Write(1, 0, 0, 0x1A, 8, 2),
                    Write(0, 28, 0, 0x1A, 8, 2),
                    Write(1, 0, 0, 0x18, 32, 0)};
  expected.insert(expected.end(), RootPortsCleared.begin(), RootPortsCleared.end());
  EXPECT_EQ(WritesOf(run.ops), expected);
  EXPECT_TRUE(run.found);
  WalkOracle oracle;
  oracle.Walk(board);
  EXPECT_EQ(run.ops, oracle.lines);
}

// Bus 1 holds two bridges and the first has another bridge behind it, which tells depth-first
// numbering from level by level: the second bridge gets bus 4, not 3.
TEST(WalkDownstreamBuses, SiblingBridgeGetsTheNumberAfterTheFirstBranch) {
  sim::Board board;
  board.rootPorts[0] = {
      true, 0x0F48, {Bridge(0, {Bridge(0, {Endpoint(0)})}), Bridge(5, {Endpoint(3)})}};
  board.rootPorts[3] = {true, 0x0F4E, {Endpoint(0)}};
  const WalkRun run = RunWalk(board);
  Lines expected = {
      Write(0, 28, 0, 0x18, 32, 0x00010100), Write(0, 28, 0, 0x1A, 8, 0xFF),
      Write(1, 0, 0, 0x00, 16, 0),
      // 1:0.0 opens bus 2, whose bridge 2:0.0 opens bus 3
      Write(1, 0, 0, 0x18, 8, 1), Write(1, 0, 0, 0x19, 8, 2), Write(1, 0, 0, 0x1A, 8, 0xFF),
      Write(2, 0, 0, 0x00, 16, 0), Write(2, 0, 0, 0x18, 8, 2), Write(2, 0, 0, 0x19, 8, 3),
      Write(2, 0, 0, 0x1A, 8, 0xFF), Write(3, 0, 0, 0x00, 16, 0), Write(2, 0, 0, 0x1A, 8, 3),
      Write(1, 0, 0, 0x1A, 8, 3),
      // 1:5.0 opens bus 4
      Write(1, 5, 0, 0x18, 8, 1), Write(1, 5, 0, 0x19, 8, 4), Write(1, 5, 0, 0x1A, 8, 0xFF),
      Write(4, 0, 0, 0x00, 16, 0), Write(1, 5, 0, 0x1A, 8, 4), Write(0, 28, 0, 0x1A, 8, 4),
      // root port 3 takes bus 5
      Write(0, 28, 3, 0x18, 32, 0x00000500), Write(0, 28, 3, 0x1A, 8, 0xFF),
      Write(5, 0, 0, 0x00, 16, 0), Write(0, 28, 3, 0x1A, 8, 5),
      // cleared from the highest bus down
      Write(2, 0, 0, 0x18, 32, 0), Write(1, 0, 0, 0x18, 32, 0), Write(1, 5, 0, 0x18, 32, 0)};
  expected.insert(expected.end(), RootPortsCleared.begin(), RootPortsCleared.end());
  EXPECT_EQ(WritesOf(run.ops), expected);
  WalkOracle oracle;
  oracle.Walk(board);
  EXPECT_EQ(run.ops, oracle.lines);
}

struct SearchCase {
  const char *name;
  std::vector<PciFunction> onBus1;
  bool found;
};

// Places the listed functions behind root port 1 alone. Absent port 0 takes no number, so they sit
// on bus 1.
class VgaSearch : public testing::TestWithParam<SearchCase> {};

TEST_P(VgaSearch, FindsOnlyClass0300InSearchedFunctions) {
  sim::Board board;
  board.rootPorts[1] = {true, 0x0F4A, GetParam().onBus1};
  const WalkRun run = RunWalk(board);
  EXPECT_EQ(run.found, GetParam().found);
  WalkOracle oracle;
  oracle.Walk(board);
  EXPECT_EQ(run.ops, oracle.lines);
}

// The last two multi-function cases differ in purpose: a VGA controller in function 3 is found
// once function 0 has header bit 7 set, but a bridge in function 1 is never numbered, so the
// controller behind it stays out of reach. Device 31 in BehindABridge covers the last device slot.
INSTANTIATE_TEST_SUITE_P(
    Classes, VgaSearch,
    testing::Values(SearchCase{"Vga", {Endpoint(7, 0x0300)}, true},
                    SearchCase{"OtherDisplay0380", {Endpoint(7, 0x0380)}, false},
                    SearchCase{"Vga8514_0301", {Endpoint(7, 0x0301)}, false},
                    SearchCase{"Xga0302", {Endpoint(7, 0x0302)}, false},
                    SearchCase{"Function3OfMultiFunctionDevice",
                               {Endpoint(4, 0x0200, 0, 0x80), Endpoint(4, 0x0300, 3)},
                               true},
                    SearchCase{"Function3OfSingleFunctionDeviceNotLookedAt",
                               {Endpoint(4, 0x0200, 0, 0x00), Endpoint(4, 0x0300, 3)},
                               false},
                    SearchCase{
                        "BehindABridge", {Bridge(2, {Endpoint(0), Endpoint(31, 0x0300)})}, true},
                    SearchCase{"BridgeInFunction1IsNotNumbered",
                               {Endpoint(6, 0x0200, 0, 0x80), Bridge(6, {Endpoint(0, 0x0300)}, 1)},
                               false}),
    [](const testing::TestParamInfo<SearchCase> &p) { return p.param.name; });

TEST(WalkDownstreamBuses, SingleFunctionDeviceSkipsFunction3Reads) {
  sim::Board board;
  board.rootPorts[0] = {true, 0x0F48, {Endpoint(4, 0x0200, 0, 0x00), Endpoint(4, 0x0300, 3)}};
  const WalkRun run = RunWalk(board);
  EXPECT_FALSE(Contains(run.ops, Read(1, 4, 3, 0x00, 16)));
  // Setting the multi-function bit on function 0 is the only change between the two runs, so it
  // alone accounts for the reads of function 3.
  board.rootPorts[0].children[0].headerType = 0x80;
  const WalkRun multi = RunWalk(board);
  EXPECT_TRUE(Contains(multi.ops, Read(1, 4, 3, 0x0A, 16)));
}

// A chain of bridges, each the only device on its bus.
std::vector<PciFunction> Chain(unsigned bridges) {
  std::vector<PciFunction> bottom = {Endpoint(0, 0x0300)};
  for (unsigned i = 0; i < bridges; ++i) {
    bottom = {Bridge(0, std::move(bottom))};
  }
  return bottom;
}

// Secondary bus numbers written to bridges, in order.
std::vector<unsigned> BridgeSecondaries(const Lines &ops) {
  std::vector<unsigned> secondaries;
  for (const std::string &line : ops) {
    unsigned b, d, value;
    if (std::sscanf(line.c_str(), "pci write %u:%u.0+0x19/8 <- 0x%X", &b, &d, &value) == 3) {
      secondaries.push_back(value);
    }
  }
  return secondaries;
}

struct ChainCase {
  unsigned bridges;
  bool vgaFound;  // the VGA controller below the last bridge
};

class BridgeChain : public testing::TestWithParam<ChainCase> {};

// Root port 0 opens bus 1, so a chain of 254 bridges uses every bus number
// up to 0xFF; the 255th bridge would need bus 0x100 and stays unnumbered,
// and so does root port 1 behind it.
TEST_P(BridgeChain, IsNumberedAsDeepAsTheBusNumbersAllow) {
  const unsigned bridges = GetParam().bridges;
  sim::Board board;
  board.rootPorts[0] = {true, 0x0F48, Chain(bridges)};
  board.rootPorts[1] = {true, 0x0F4A, {Endpoint(0)}};
  const WalkRun run = RunWalk(board);
  WalkOracle oracle;
  oracle.Walk(board);
  EXPECT_EQ(run.ops, oracle.lines);
  EXPECT_EQ(run.found, GetParam().vgaFound);

  // Bridge i sits on bus i + 1 and opens bus i + 2, so 254 bridges end at bus 255. The highest bus
  // in use is therefore numbered + 1, the final subordinate number of every numbered bridge and of
  // root port 0.
  const unsigned numbered = std::min(bridges, 254u);
  std::vector<unsigned> expected(numbered);
  for (unsigned i = 0; i < numbered; ++i) {
    expected[i] = i + 2;
  }
  EXPECT_EQ(BridgeSecondaries(run.ops), expected);
  for (unsigned bus = 1; bus <= numbered; ++bus) {
    EXPECT_TRUE(Contains(run.ops, Write(bus, 0, 0, 0x1A, 8, numbered + 1))) << bus;
    EXPECT_TRUE(Contains(run.ops, Write(bus, 0, 0, 0x18, 32, 0))) << bus;
  }
  EXPECT_TRUE(Contains(run.ops, Write(0, 28, 0, 0x1A, 8, numbered + 1)));
  // Root port 1 takes the next number if one is left: after 253 bridges it gets 0xFF, written as
  // 0x0000FF00, while after 254 nothing remains.
  EXPECT_EQ(Contains(run.ops, Write(0, 28, 1, 0x18, 32, (numbered + 2) << 8)), bridges < 254);
  // The unnumbered bridge at 255:0.0 must receive no 8-bit numbering write. Its 32-bit clearing
  // write at 0x18 is still allowed, which is why the pattern includes the width.
  if (bridges > 254) {
    for (unsigned offset : {0x18u, 0x19u, 0x1Au}) {
      for (const std::string &line : run.ops) {
        EXPECT_NE(line.rfind(Format("pci write 255:0.0+0x%02X/8", offset), 0), 0u) << line;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, BridgeChain,
                         testing::Values(ChainCase{31, true}, ChainCase{32, true},
                                         ChainCase{33, true}, ChainCase{200, true},
                                         ChainCase{253, true}, ChainCase{254, true},
                                         ChainCase{255, false}, ChainCase{300, false}),
                         [](const testing::TestParamInfo<ChainCase> &p) {
                           return "Bridges" + std::to_string(p.param.bridges);
                         });

// 32 bridges on bus 1, each with 8 bridges below: 1 + 32 + 256 buses wanted.
TEST(WalkDownstreamBuses, NumbersPast0xFFAreNeverWritten) {
  std::vector<PciFunction> wide;
  for (uint8_t d = 0; d < 32; ++d) {
    std::vector<PciFunction> below;
    for (uint8_t e = 0; e < 8; ++e) {
      below.push_back(Bridge(e, {Endpoint(0)}));
    }
    wide.push_back(Bridge(d, std::move(below)));
  }
  sim::Board board;
  board.rootPorts[0] = {true, 0x0F48, wide};
  board.rootPorts[2] = {true, 0x0F4C, {Endpoint(0, 0x0300)}};
  const WalkRun run = RunWalk(board);
  WalkOracle oracle;
  oracle.Walk(board);
  EXPECT_EQ(run.ops, oracle.lines);

  std::vector<unsigned> expected;
  for (unsigned bus = 2; bus <= 0xFF; ++bus) {
    expected.push_back(bus);
  }
  EXPECT_EQ(BridgeSecondaries(run.ops), expected);
  EXPECT_TRUE(Contains(run.ops, Write(0, 28, 0, 0x1A, 8, 0xFF)));
  // Port 2 would need bus 0x100: left unnumbered, its VGA controller unseen.
  const Lines writes = WritesOf(run.ops);
  const auto port2Writes = std::count_if(writes.begin(), writes.end(), [](const std::string &l) {
    return l.rfind("pci write 0:28.2+", 0) == 0;
  });
  EXPECT_EQ(port2Writes, 1);  // only the clearing of phase 4
  EXPECT_FALSE(run.found);
  EXPECT_EQ(writes.back(), Write(0, 28, 3, 0x18, 32, 0));
}

// One row of the decision: the inputs, how often register 0x50 of 0:2.0 is written, and whether
// bit 1 is set after the last write. That final bit is not compared when the device is absent.
struct VgaDecisionCase {
  const char *name;
  uint16_t igdVendorId;
  uint8_t manage;
  bool vgaBehindPort;
  uint8_t prefer;
  size_t writes50;
  bool bitSetAtEnd;
};

class RouteLegacyVga : public testing::TestWithParam<VgaDecisionCase> {};

// Bit 1 is set first, turning 0x1230 into 0x1232, and a second write follows only if the device is
// present and managed. Bits outside bit 1 must survive both writes.
TEST_P(RouteLegacyVga, DecidesBit1OfRegister50) {
  const VgaDecisionCase &c = GetParam();
  sim::Board board;
  board.igdVendorId = c.igdVendorId;
  board.igdReg50 = 0x1230;
  board.hostBridge10C = 0xFFFFFFFF;
  silicon_test::SetSideband(board, 0x04, 0x36, 0x000000FF);
  if (c.vgaBehindPort) {
    board.rootPorts[0] = {true, 0x0F48, {Endpoint(0, 0x0300)}};
  }
  sim::PlatformConfigFields fields;
  fields.ManageIgdVgaDecode = c.manage;
  fields.PreferAddInVga = c.prefer;
  const sip::PlatformConfig config = MakeConfig(fields);
  const auto run = RunStep(board, [&] { sip::RouteLegacyVga(&config); });

  // Guards the fixed indexes 0 and 2 and the five-line tail taken below.
  ASSERT_GE(run.ops.size(), 8u);
  EXPECT_EQ(run.ops[0], Read(0, 2, 0, 0x50, 16));
  EXPECT_EQ(run.ops[2], Read(0, 2, 0, 0x00, 16));
  Lines writes50;
  for (const std::string &line : run.ops) {
    if (line.rfind("pci write 0:2.0+0x50/16", 0) == 0) {
      writes50.push_back(line);
    }
  }
  ASSERT_EQ(writes50.size(), c.writes50);
  if (c.igdVendorId != 0xFFFF) {
    EXPECT_EQ(writes50.front(), Write(0, 2, 0, 0x50, 16, 0x1232));
    EXPECT_EQ(writes50.back(), Write(0, 2, 0, 0x50, 16, c.bitSetAtEnd ? 0x1232 : 0x1230));
  }
  const Lines tail(run.ops.end() - 5, run.ops.end());
  // These accesses close the step whatever was decided: bit 18 of 0x10C is cleared, then bits 1
  // and 0 of sideband register 04:0x36, which is read once more after the write.
  const Lines expectedTail = {Read(0, 0, 0, 0x10C, 32), Write(0, 0, 0, 0x10C, 32, 0xFFFBFFFF),
                              "sb read 04:0x36", "sb write 04:0x36 <- 0x000000FC",
                              "sb read 04:0x36"};
  EXPECT_EQ(tail, expectedTail);
  // The walk ran in every case: the root ports were cleared just before the
  // decision.
  EXPECT_TRUE(Contains(run.ops, Write(0, 28, 3, 0x18, 32, 0)));
}

// When a second write happens, bit 1 stays set only if a VGA controller was found and is
// preferred; either one missing clears it. The value 0x80 for manage shows that any nonzero byte,
// not just 1, turns management on.
INSTANTIATE_TEST_SUITE_P(
    DecisionTable, RouteLegacyVga,
    testing::Values(VgaDecisionCase{"IgdAbsent", 0xFFFF, 1, true, 1, 1, true},
                    VgaDecisionCase{"NotManaged", 0x8086, 0, true, 0, 1, true},
                    VgaDecisionCase{"FoundAndPreferred", 0x8086, 1, true, 1, 2, true},
                    VgaDecisionCase{"FoundNotPreferred", 0x8086, 1, true, 0, 2, false},
                    VgaDecisionCase{"NotFoundPreferred", 0x8086, 1, false, 1, 2, false},
                    VgaDecisionCase{"NotFoundNotPreferred", 0x8086, 0x80, false, 0, 2, false}),
    [](const testing::TestParamInfo<VgaDecisionCase> &p) { return p.param.name; });

}  // namespace
