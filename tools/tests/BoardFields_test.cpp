// The rows of board-file keys: every key goes out and comes back with a value
// of its own, every member of the board has a key or is read by hand, and
// docs/board-format.md shows the key tables the rows make.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <type_traits>
#include <utility>

#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tools/boardfile/BoardFields.h"
#include "tools/boardfile/BoardFile.h"

namespace {

using boardfile::Key;

// A value other than `now` that the key accepts.
std::string ChangedIn(const std::string &, uint64_t) {
  return "changed";
}
bool ChangedIn(bool now, uint64_t) {
  return !now;
}
int64_t ChangedIn(int64_t now, uint64_t) {
  return now == -1 ? 7 : -1;
}
uint64_t ChangedIn(uint64_t now, uint64_t) {
  return now == 0x8000000000000123u ? 1 : 0x8000000000000123u;  // bit 63 goes out as a string
}
template <typename T>
T ChangedIn(T now, uint64_t max) {
  return static_cast<T>(now == max ? max - 1 : max);
}

// Each key set alone on the default board, written and read back.
template <class Owner, size_t N, class At>
void EachKeyRoundTrips(const Key<Owner> (&keys)[N], At at) {
  for (const Key<Owner> &key : keys) {
    std::visit(
        [&](auto member) {
          sim::Board board = sim::DefaultBoard();
          Owner &owner = at(board);
          owner.*member = ChangedIn(owner.*member, key.max);
          const auto want = owner.*member;
          sim::Board back = boardfile::ParseBoard(boardfile::WriteBoard(board), "rows.toml");
          EXPECT_EQ(at(back).*member, want) << key.name;
        },
        key.member);
  }
}

// Calls `f(section, keys, at)` for every array of key rows, `at` giving the
// owner of the rows' members on a board (an element the default board has).
template <class F>
void ForEachKeyArray(F f) {
  auto board = [](sim::Board &b) -> sim::Board & { return b; };
  f("", boardfile::TopKeys, board);
  f("soc.", boardfile::SocKeys, board);
  f("punit.", boardfile::PunitKeys, board);
  f("pmc.", boardfile::PmcKeys, board);
  f("timer.", boardfile::TimerKeys, board);
  f("pci.", boardfile::PciKeys, board);
  f("cpu.", boardfile::CpuKeys, board);
  f("serial_io.", boardfile::SerialIoKeys,
    [](sim::Board &b) -> sim::SerialIoController & { return b.serialIo[3]; });
  f("root_port.", boardfile::RootPortKeys,
    [](sim::Board &b) -> sim::RootPort & { return b.rootPorts[0]; });
  f("root_port.device.", boardfile::PciFunctionKeys,
    [](sim::Board &b) -> sim::PciFunction & { return b.rootPorts[0].children.at(0); });
  f("smram.region.", boardfile::SmramRegionKeys,
    [](sim::Board &b) -> sim::SmramRegion & { return b.smram.at(0).regions.at(0); });
  f("faults.", boardfile::FaultKeys, [](sim::Board &b) -> sim::Faults & { return b.faults; });
  f("hob_list.", boardfile::HobListKeys,
    [](sim::Board &b) -> sim::HobListShape & { return b.hobShape; });
}

TEST(BoardFields, EveryKeyGoesOutAndComesBack) {
  ForEachKeyArray(
      [](const std::string &, const auto &keys, auto at) { EachKeyRoundTrips(keys, at); });
  for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
    sim::Board b = sim::DefaultBoard();
    uint8_t &field = (*b.platformConfig).*row.member;
    field = static_cast<uint8_t>(field ^ 0xA5);
    const sim::Board back = boardfile::ParseBoard(boardfile::WriteBoard(b), "rows.toml");
    EXPECT_EQ((*back.platformConfig).*row.member, field) << row.name;
  }
}

// What a boot did and ended in, all of it that a board can change.
bool SameBoot(const sim::BootResult &a, const sim::BootResult &b) {
  return a.outcome == b.outcome && a.entry.fileHandle == b.entry.fileHandle && a.trace == b.trace &&
         a.state == b.state;
}

// Each key set alone on the default board changes the boot: a knob the
// models never read fails here, naming its key. `unread` names the keys
// that only the views read.
template <class Owner, size_t N, class At>
void EachKeyChangesTheBoot(const std::string &section, const Key<Owner> (&keys)[N], At at,
                           const std::set<std::string> &unread = {}) {
  const sim::Board base = sim::DefaultBoard();
  const sim::BootResult reference = sim::RunHost(base);
  for (const Key<Owner> &key : keys) {
    const std::string name = section + key.name;
    std::visit(
        [&](auto member) {
          sim::Board board = base;
          Owner &owner = at(board);
          owner.*member = ChangedIn(owner.*member, key.max);
          const bool same = SameBoot(sim::RunHost(board), reference);
          if (unread.count(name)) {
            EXPECT_TRUE(same) << name << " is listed as read by no model, but changes the boot";
          } else {
            EXPECT_FALSE(same) << name << ": setting it changes nothing a boot does; is it "
                               << "read by the model of its device (sim/)?";
          }
        },
        key.member);
  }
}

TEST(BoardFields, EveryKeyIsReadByAModel) {
  ForEachKeyArray([](const std::string &section, const auto &keys, auto at) {
    EachKeyChangesTheBoot(section, keys, at, {"name"});  // the label alone
  });
  // A field of the configuration record the module never reads fails too.
  const sim::BootResult reference = sim::RunHost(sim::DefaultBoard());
  for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
    sim::Board b = sim::DefaultBoard();
    uint8_t &field = (*b.platformConfig).*row.member;
    field = static_cast<uint8_t>(field ^ 0xA5);
    EXPECT_FALSE(SameBoot(sim::RunHost(b), reference))
        << "config." << row.name << ": setting it changes nothing the module does";
  }
}

// The HOB list's hand-read keys: a list that lies, written and read back.
TEST(BoardFields, HobListShapeGoesOutAndComesBack) {
  sim::Board board = sim::DefaultBoard();
  board.hobShape.leading = {0x03, 0x00, 0x13, 0x00, 0xAA};
  board.hobShape.trailing = {0x04, 0x00, 0x00, 0x10};
  board.hobShape.endSkew = -16;
  board.hobShape.endFromPhit = 0xFFFFFFFFFFFFFFF0ull;
  const sim::Board back = boardfile::ParseBoard(boardfile::WriteBoard(board), "hob.toml");
  EXPECT_EQ(back.hobShape.leading, board.hobShape.leading);
  EXPECT_EQ(back.hobShape.trailing, board.hobShape.trailing);
  EXPECT_EQ(back.hobShape.endSkew, -16);
  EXPECT_EQ(back.hobShape.endFromPhit, board.hobShape.endFromPhit);
  EXPECT_FALSE(boardfile::ParseBoard(boardfile::WriteBoard(sim::DefaultBoard()), "d.toml")
                   .hobShape.endFromPhit.has_value());
}

// Where each member of a struct lies, to find members no key covers.
struct Span {
  size_t offset, size, align;
  std::string name;
};

template <class Owner, class T>
Span SpanOf(T Owner::*member, const std::string &name) {
  static const Owner owner{};
  const auto offset = static_cast<size_t>(reinterpret_cast<const char *>(&(owner.*member)) -
                                          reinterpret_cast<const char *>(&owner));
  return {offset, sizeof(T), alignof(T), name};
}

template <class Owner, size_t N>
std::vector<Span> KeySpans(const Key<Owner> (&keys)[N]) {
  std::vector<Span> spans;
  for (const Key<Owner> &key : keys) {
    std::visit([&](auto member) { spans.push_back(SpanOf(member, key.name)); }, key.member);
  }
  return spans;
}

// The members, sorted, must follow one another with no room between them
// but alignment padding. A member nobody covers leaves a hole and is named by
// its offset. (A member small enough to sit in the padding before the next
// leaves none: the count of initialisers below finds that one.)
template <class Owner>
std::string Holes(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span &a, const Span &b) { return a.offset < b.offset; });
  std::string holes;
  size_t end = 0;
  for (const Span &s : spans) {
    const size_t aligned = (end + s.align - 1) / s.align * s.align;
    if (s.offset != aligned && s.offset != end) {
      holes += "bytes " + std::to_string(end) + ".." + std::to_string(s.offset) + " before " +
               s.name + "; ";
    }
    end = std::max(end, s.offset + s.size);
  }
  const size_t whole = (end + alignof(Owner) - 1) / alignof(Owner) * alignof(Owner);
  if (whole != sizeof(Owner)) {
    holes += "bytes " + std::to_string(end) + ".." + std::to_string(sizeof(Owner)) + " at the end";
  }
  return holes;
}

// How many initialisers a brace list of the aggregate takes: one per
// member, one per element of an array member (brace elision).
}  // namespace

// Outside the anonymous namespace: its conversion is only named in
// unevaluated operands and never defined, which internal linkage would flag.
struct AnyValue {
  template <class T>
  operator T() const;
};

namespace {

// The count relies on brace elision for the array members, which clang
// would otherwise suggest bracing.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wmissing-braces"
#endif
template <class T, size_t... I>
constexpr auto TakesInitialisers(std::index_sequence<I...>)
    -> decltype(T{(static_cast<void>(I), AnyValue{})...}, true) {
  return true;
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
template <class T>
constexpr bool TakesInitialisers(...) {
  return false;
}
template <class T, size_t N = 1>
constexpr size_t Initialisers() {
  if constexpr (TakesInitialisers<T>(std::make_index_sequence<N>{})) {
    return Initialisers<T, N + 1>();
  } else {
    return N - 1;
  }
}

// Every member covered: no hole between the spans, and as many spans as
// members (`elements` more for the elements of array members).
template <class Owner>
void ExpectCovered(const std::vector<Span> &spans, size_t elements = 0) {
  EXPECT_EQ(Holes<Owner>(spans), "")
      << "a member lies there that no row of tools/boardfile/BoardFields.h covers";
  EXPECT_EQ(Initialisers<Owner>(), spans.size() + elements)
      << "a member that no row of tools/boardfile/BoardFields.h covers";
}

// A member added to the board and to no row (nor to the hand-read lists
// below, kept to what BoardFile.cpp reads itself) fails here: board files
// would neither read nor write it.
TEST(BoardFields, EveryBoardMemberHasAKey) {
  using sim::Board;
  std::vector<Span> board = KeySpans(boardfile::TopKeys);
  for (const auto &keys : {KeySpans(boardfile::SocKeys), KeySpans(boardfile::PunitKeys),
                           KeySpans(boardfile::PmcKeys), KeySpans(boardfile::TimerKeys),
                           KeySpans(boardfile::PciKeys), KeySpans(boardfile::CpuKeys)}) {
    board.insert(board.end(), keys.begin(), keys.end());
  }
  const std::vector<Span> byHand = {
      SpanOf(&Board::sideband, "sideband"),        SpanOf(&Board::serialIo, "serial_io"),
      SpanOf(&Board::rootPorts, "root_port"),      SpanOf(&Board::cmosBank2, "cmos"),
      SpanOf(&Board::platformConfig, "config"),    SpanOf(&Board::smram, "smram"),
      SpanOf(&Board::productVariable, "variable"), SpanOf(&Board::faults, "faults"),
      SpanOf(&Board::hobShape, "hob_list")};
  board.insert(board.end(), byHand.begin(), byHand.end());
  ExpectCovered<Board>(board, std::extent_v<decltype(Board::serialIo)> - 1 +
                                  std::extent_v<decltype(Board::rootPorts)> - 1);

  ExpectCovered<sim::SerialIoController>(KeySpans(boardfile::SerialIoKeys));
  std::vector<Span> port = KeySpans(boardfile::RootPortKeys);
  port.push_back(SpanOf(&sim::RootPort::children, "device"));
  ExpectCovered<sim::RootPort>(port);
  std::vector<Span> function = KeySpans(boardfile::PciFunctionKeys);
  function.push_back(SpanOf(&sim::PciFunction::children, "device"));
  ExpectCovered<sim::PciFunction>(function);
  ExpectCovered<sim::SmramRegion>(KeySpans(boardfile::SmramRegionKeys));
  std::vector<Span> hobList = KeySpans(boardfile::HobListKeys);
  for (const Span &s : {SpanOf(&sim::HobListShape::leading, "leading"),
                        SpanOf(&sim::HobListShape::trailing, "trailing"),
                        SpanOf(&sim::HobListShape::endSkew, "end_skew"),
                        SpanOf(&sim::HobListShape::endFromPhit, "end_from_phit")}) {
    hobList.push_back(s);
  }
  ExpectCovered<sim::HobListShape>(hobList);
  std::vector<Span> faults = KeySpans(boardfile::FaultKeys);
  faults.push_back(SpanOf(&sim::Faults::failCreateHob, "fail_create_hob"));
  ExpectCovered<sim::Faults>(faults);
  // Read wholly by hand: the lists name what BoardFile.cpp reads.
  ExpectCovered<sim::SmramReservation>({SpanOf(&sim::SmramReservation::count, "count"),
                                        SpanOf(&sim::SmramReservation::regions, "region")});
  ExpectCovered<sim::SidebandRegister>({SpanOf(&sim::SidebandRegister::value, "value"),
                                        SpanOf(&sim::SidebandRegister::script, "script")});
  // The configuration fields need no check here: their members and rows are
  // one list (SIM_PLATFORM_CONFIG_FIELDS).
}

// The document shows each table as the rows make it; when a row changes,
// the failure prints the table to paste in.
TEST(BoardFields, DocumentShowsTheKeyTables) {
  std::ifstream in(SIP_DOCS_DIR "/board-format.md");
  ASSERT_TRUE(in) << SIP_DOCS_DIR "/board-format.md";
  std::ostringstream text;
  text << in.rdbuf();
  for (const boardfile::KeyTable &table : boardfile::KeyTables()) {
    EXPECT_NE(text.str().find(table.markdown), std::string::npos)
        << "docs/board-format.md: the " << table.title << " table should read\n"
        << table.markdown;
  }
}

// The board-file fuzzer's dictionary holds every key the document's tables
// show, so a new key is among the words the fuzzer splices in.
TEST(BoardFields, FuzzDictionaryHoldsTheDocumentsKeys) {
  std::ifstream doc(SIP_DOCS_DIR "/board-format.md");
  std::ifstream dict(SIP_FUZZ_DIR "/boardfile_fuzz.dict");
  ASSERT_TRUE(doc) << SIP_DOCS_DIR "/board-format.md";
  ASSERT_TRUE(dict) << SIP_FUZZ_DIR "/boardfile_fuzz.dict";
  std::set<std::string> words;
  for (std::string line; std::getline(dict, line);) {
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
      words.insert(line.substr(1, line.size() - 2));
    }
  }
  size_t keys = 0;
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("| `", 0) != 0) {
      continue;
    }
    const std::string key = line.substr(3, line.find('`', 3) - 3);
    ++keys;
    EXPECT_TRUE(words.count(key)) << "fuzz/boardfile_fuzz.dict lacks \"" << key << '"';
  }
  EXPECT_GT(keys, 40u) << "docs/board-format.md: the key tables were not found";
}

}  // namespace
