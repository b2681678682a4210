// Writes the seed corpora of the fuzz targets from the scenario boards:
//   fuzz_seeds <corpus dir>
// gives <dir>/boot_fuzz/<scenario> (the scenario's own boot), <dir>/hob_fuzz/
// <scenario> (its reservation HOBs as structured HOB records) and, when the
// board-file parser is built, <dir>/boardfile_fuzz/<scenario>.toml; and
// <dir>/gdb_fuzz/<session>, the packets of a debugger session.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "emu/GdbProtocol.h"
#include "sim/Foundation.h"
#include "sim/Scenarios.h"
#if defined(SIP_FUZZ_BOARDFILE)
#include "tools/boardfile/BoardFile.h"
#endif

namespace {

namespace fs = std::filesystem;

void Put32(std::vector<uint8_t> &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}

void Put64(std::vector<uint8_t> &b, uint64_t v) {
  Put32(b, static_cast<uint32_t>(v));
  Put32(b, static_cast<uint32_t>(v >> 32));
}

void Write(const fs::path &path, const std::vector<uint8_t> &bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The boot input that reproduces a scenario: no overrides, an empty stream.
std::vector<uint8_t> BootSeed(uint8_t index, const sim::Board &board) {
  const uint32_t step = board.pmTimerStep == 0 ? 1 : board.pmTimerStep;
  const uint32_t start = board.pmTimerStart;
  return {0x00,
          index,
          0,
          static_cast<uint8_t>(std::min<uint32_t>(step, 256) - 1),
          static_cast<uint8_t>(start),
          static_cast<uint8_t>(start >> 8),
          static_cast<uint8_t>(start >> 16)};
}

// Structured HOB records (see HobFuzz.cpp): one reservation record per HOB.
std::vector<uint8_t> HobSeed(const sim::Board &board) {
  std::vector<uint8_t> b = {board.faults.roundHobLengths ? uint8_t{0x02} : uint8_t{0x00}};
  for (const sim::SmramReservation &r : board.smram) {
    const uint8_t regions = static_cast<uint8_t>(r.regions.size() % 32);
    b.push_back(r.count ? 0x81 : 0x01);
    b.push_back(regions);
    if (r.count) {
      Put32(b, *r.count);
    }
    b.push_back(0);  // no slack
    Put32(b, 0);     // Reserved
    Put32(b, 0);     // alignment bytes of the block
    for (size_t i = 0; i < regions; ++i) {
      Put64(b, r.regions[i].physicalStart);
      Put64(b, r.regions[i].cpuStart);
      Put64(b, r.regions[i].physicalSize);
      Put64(b, r.regions[i].regionState);
    }
  }
  return b;
}

// Reservations at the edges of the rebuild rule, beyond what the scenarios hold.
std::vector<std::pair<std::string, std::vector<sim::SmramReservation>>> EdgeReservations() {
  using R = sim::SmramRegion;
  const R high{0x7B000000, 0x7B000000, 0x400000, 0xA};
  return {
      {"single-high-region", {{std::nullopt, {high}}}},
      {"two-low-regions",
       {{std::nullopt, {{0xA0000, 0xA0000, 0x10000, 0}, {0xB0000, 0xB0000, 0x10000, 0}, high}}}},
      {"zero-size-low-region", {{std::nullopt, {{0xA0000, 0xA0000, 0, 0}, high}}}},
      {"region-across-1mib", {{std::nullopt, {{0xFF000, 0xFF000, 0x2000, 0}, high}}}},
      {"start-above-4gib", {{std::nullopt, {{0x1000A0000ULL, 0xA0000, 0x20000, 0}, high}}}},
      {"last-region-one-block", {{std::nullopt, {{0x7B000000, 0x7B000000, 0x1000, 0}}}}},
      {"last-region-low", {{std::nullopt, {high, {0xA0000, 0xA0000, 0x20000, 0}}}}},
      {"allocated-state", {{std::nullopt, {{0x7B000000, 0x7B000000, 0x400000, 0x1A}}}}},
      {"two-reservations",
       {{std::nullopt, {high}}, {std::nullopt, {{0x7C000000, 0x7C000000, 0x8000, 0}}}}},
      {"count-zero", {{0u, {high}}}},
      {"last-region-small", {{std::nullopt, {{0x7B000000, 0x7B000000, 0xFFF, 0}}}}},
      {"count-beyond-length", {{3u, {high}}}},
  };
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus dir>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const auto scenarios = sim::ScenarioBoards();
  std::set<std::vector<uint8_t>> hobSeeds;
  for (size_t i = 0; i < scenarios.size() && i < 256; ++i) {
    const auto &[name, board] = scenarios[i];
    Write(dir / "boot_fuzz" / name, BootSeed(static_cast<uint8_t>(i), board));
    const std::vector<uint8_t> hob = HobSeed(board);
    if (hobSeeds.insert(hob).second) {
      Write(dir / "hob_fuzz" / name, hob);
    }
#if defined(SIP_FUZZ_BOARDFILE)
    // The 254-bridge chain writes a quarter of a megabyte of nested tables; a
    // seed that large would slow every input of the parser's fuzzer.
    constexpr size_t MaxBoardSeed = 0x10000;
    const std::string text = boardfile::WriteBoard(board);
    if (text.size() <= MaxBoardSeed) {
      Write(dir / "boardfile_fuzz" / (name + ".toml"),
            std::vector<uint8_t>(text.begin(), text.end()));
    }
#endif
  }
  for (const auto &[name, reservations] : EdgeReservations()) {
    sim::Board board;
    board.smram = reservations;
    Write(dir / "hob_fuzz" / name, HobSeed(board));
  }
  // The default board's reservation in lists that lie (first byte bits 5
  // and 6 of HobFuzz.cpp): each way the PHIT lies, and no end HOB.
  const std::vector<uint8_t> plain = HobSeed(sim::DefaultBoard());
  const std::pair<const char *, std::vector<uint8_t>> lies[] = {
      {"phit-other-type", {0x20, 1, 3}},    {"phit-too-short", {0x20, 2, 16}},
      {"phit-longer", {0x20, 3, 8}},        {"end-skewed-back", {0x20, 4, 0xB8}},
      {"end-skewed-on", {0x20, 4, 0x40}},   {"end-fixed", {0x20, 5, 12}},
      {"end-below-the-phit", {0x20, 6, 1}}, {"end-past-4gib", {0x20, 6, 2}},
      {"end-hob-runs-on", {0x40}},
  };
  for (const auto &[name, head] : lies) {
    std::vector<uint8_t> seed = head;
    seed[0] = static_cast<uint8_t>(seed[0] | plain[0]);
    seed.insert(seed.end(), plain.begin() + 1, plain.end());
    Write(dir / "hob_fuzz" / name, seed);
  }
  // What gdb sends the image engine's server: a session's packets as it
  // frames them, and packets that are bad in each way the server answers.
  const std::vector<std::pair<const char *, std::vector<std::string>>> sessions = {
      {"connect",
       {"qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+;xmlRegisters=i386",
        "vMustReplyEmpty", "QStartNoAckMode", "Hg0", "qXfer:features:read:target.xml:0,ffb",
        "qTStatus", "?", "qfThreadInfo", "qsThreadInfo", "qAttached", "Hc-1", "qC", "g",
        "qXfer:libraries:read::0,ffb", "m1000,40"}},
      {"break-and-step",
       {"Z0,10a2,1", "vCont?", "vCont;c:p1.-1", "z0,10a2,1", "vCont;s:1;c", "p8", "s", "bs", "bc",
        "c"}},
      {"watch-and-write",
       {"Z2,1500,4", "Z3,1500,4", "Z4,1500,4", "z2,1500,4", "M1500,4:78563412",
        "X1500,4:}\x03}\x04}]}\x0a", "P0=11223344", "G" + std::string(352, '0'), "X1000,0:"}},
      {"monitor", {"qRcmd,68656c70", "qRcmd,73746f7020736230783034", "D", "k"}},
      {"bad",
       {"mzz,4", "M1000,2:0", "Z9,0,0", "P99=00", "qXfer:features:read:other.xml:0,10", "vCont;x",
        "b"}},
  };
  for (const auto &[name, packets] : sessions) {
    std::string bytes = "+";
    for (const std::string &p : packets) {
      bytes += gdb::Frame(p) + "+";
    }
    Write(dir / "gdb_fuzz" / name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  std::printf("%zu scenarios written to %s\n", scenarios.size(), dir.c_str());
  return 0;
}
