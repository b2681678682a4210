// Prints one line per boot: board, engine, outcome, entry count and a digest
// of the trace and final state. Run it before and after a change that must not
// change what the module does, and compare the two outputs (`--full` prints
// every entry instead, to find where two runs part).
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/BenchBoards.h"
#include "emu/ImageEngine.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

struct Digest {
  uint64_t h = 1469598103934665603ull;
  void add(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  void add(const std::string &s) {
    add(s.size());
    for (char c : s) {
      add(static_cast<uint8_t>(c));
    }
  }
};

std::string Line(const sim::Access &a) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%u w%u f%u s%u a%08X v%016llX st%08X %u %u %u", unsigned(a.kind),
                unsigned(a.width), unsigned(a.flags), unsigned(a.service), a.address,
                static_cast<unsigned long long>(a.value), a.status, a.arg0, a.arg1, a.result);
  std::string s = buf;
  for (uint8_t g : a.guid) {
    std::snprintf(buf, sizeof buf, "%02X", g);
    s += buf;
  }
  s += " " + a.text;
  // What a service call handed the module.
  if (!a.data.empty()) {
    s += " d";
    for (uint8_t b : a.data) {
      std::snprintf(buf, sizeof buf, "%02X", b);
      s += buf;
    }
  }
  return s;
}

void Report(const std::string &name, const char *engine, const sim::BootResult &r, bool full) {
  Digest d;
  for (const sim::Access &a : r.trace) {
    d.add(Line(a));
  }
  const sim::FinalState &s = r.state;
  d.add(s.status ? uint64_t{*s.status} : uint64_t{1} << 32);  // none: did not return
  d.add(s.cmos54);
  d.add(s.msr610);
  d.add(s.interruptsEnabled);
  for (uint8_t b : s.hobList) {
    d.add(b);
  }
  for (const sim::InstalledPpi &p : s.ppis) {
    d.add(p.flags);
    d.add(p.ppi != 0);
  }
  for (const auto &[key, value] : s.after) {
    d.add(key);
    d.add(value);
  }
  char status[16] = "st--------";  // no status: the module did not return
  if (s.status) {
    std::snprintf(status, sizeof status, "st%08X", *s.status);
  }
  std::printf("%-32s %-5s out%u n%zu %s %016llX\n", name.c_str(), engine, unsigned(r.outcome),
              r.trace.size(), status, static_cast<unsigned long long>(d.h));
  if (full) {
    for (const sim::Access &a : r.trace) {
      std::printf("  %s\n", Line(a).c_str());
    }
  }
}

void Both(const std::string &name, const sim::Board &board, bool image, bool full) {
  Report(name, "host", sim::RunHost(board), full);
  if (image) {
    Report(name, "image", emu::RunImage(board), full);
  }
}

}  // namespace

int main(int argc, char **argv) {
  const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    Both(name, board, true, full);
  }
  Both("deep-hierarchy", bench::DeepHierarchyBoard(), true, full);
  for (unsigned rev = 0; rev < 256; ++rev) {
    for (uint32_t strap = 0; strap < 8; ++strap) {
      for (uint8_t pmc = 0; pmc < 4; ++pmc) {
        char name[48];
        std::snprintf(name, sizeof name, "sweep-%02X-%u-%u", rev, strap, pmc);
        // The image engine runs a slice of the sweep: every revision once,
        // every strap and selector pairing once.
        const bool image = (strap == 0 && pmc == 1) || rev == 0x20;
        Both(name, bench::SweepBoard(static_cast<uint8_t>(rev), strap, pmc), image, full);
      }
    }
  }
  return 0;
}
