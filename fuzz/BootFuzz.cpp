// boot_fuzz: the whole boot against hardware whose every read answers what
// the input says, with fuzz-chosen configuration fields and foundation faults.
//
// The platform's read filter replaces each value the models would give by
// the next bytes of the input (their width). When the input runs out, reads
// either get the models' values again or, if the input asks for it, start
// over at the beginning of the value stream: hardware that repeats itself
// forever, so a poll that waits for a change never sees one. Every 32-bit
// port read other than 0xCF8 is the PM timer (at 0x408 or at whatever ACPI
// base the input reported); it keeps counting up by an input-chosen step, as
// the timer of real hardware does, so the delays end.
//
// Whatever the hardware says, the boot must end within the derived bound on
// accesses (tests/support/WorstCase.h), return EFI_SUCCESS, install the completion
// PPI, call no service it must not call, leave the interrupt flag as it found
// it, and write nothing outside the set tests/support/WriteSet.h derives.
//
// Input: flags (bit 0 configuration from the input, 1 repeat the stream, 2
// variable PPI absent, 3 InstallPpi fails, 4 lengths rounded, 5 GetVariable
// fails, 6 GetHobList fails, 7 no configuration record), the scenario board
// (index into sim::ScenarioBoards), the failing CreateHob call (0 none, 1-3),
// the nine configuration fields when bit 0 is set, timer step - 1, timer start
// (3 bytes), then the value stream. With an empty stream the boot is the
// scenario's own, so the seeds are the scenarios.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "module/SiliconInit.h"
#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tests/support/WorstCase.h"
#include "tests/support/WriteSet.h"

namespace {

using fuzz::Check;

constexpr uint32_t TimerMask = 0xFFFFFF;

struct Hardware {
  const uint8_t *stream = nullptr;
  size_t size = 0;
  size_t pos = 0;
  bool repeat = false;
  uint32_t timer = 0;
  uint32_t timerStep = 1;

  bool take(unsigned width, uint64_t *value) {
    if (size == 0 || (pos + width > size && !repeat)) {
      return false;
    }
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) {
      if (pos == size) {
        pos = 0;
      }
      v |= static_cast<uint64_t>(stream[pos++]) << (8 * i);
    }
    *value = v;
    return true;
  }

  uint64_t read(const sim::Access &e, uint64_t model) {
    if (e.kind == sim::Kind::IoRead && e.width == 4 && e.address != 0xCF8) {
      timer = (timer + timerStep) & TimerMask;
      return timer;
    }
    uint64_t value = 0;
    return take(e.width, &value) ? value : model;
  }
};

const std::vector<std::pair<std::string, sim::Board>> &Scenarios() {
  static const auto *boards =
      new std::vector<std::pair<std::string, sim::Board>>(sim::ScenarioBoards());
  return *boards;
}

// A scenario board, with faults and configuration fields from the input.
sim::Board BoardFrom(fuzz::Input &in, uint8_t flags) {
  sim::Board board = Scenarios()[in.u8() % Scenarios().size()].second;
  if (const uint8_t failing = in.u8() % 4; failing != 0) {
    board.faults.failCreateHob.push_back(failing);
  }
  board.faults.variablePpiAbsent |= (flags & 0x04) != 0;
  board.faults.failInstallPpi |= (flags & 0x08) != 0;
  board.faults.roundHobLengths |= (flags & 0x10) != 0;
  board.faults.failGetVariable |= (flags & 0x20) != 0;
  board.faults.failGetHobList |= (flags & 0x40) != 0;
  if ((flags & 0x80) != 0) {
    board.platformConfig.reset();
  } else if ((flags & 0x01) != 0) {
    sim::PlatformConfigFields c;
    for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
      c.*row.member = in.u8();  // every field the board files know, in their order
    }
    board.platformConfig = c;
  }
  return board;
}

bool DonePpiInstalled(const sim::Foundation &f) {
  for (const sim::InstalledPpi &p : f.installedPpis()) {
    if (p.guid == sim::SiliconInitDonePpiGuid) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  const bool repeat = (flags & 0x02) != 0;
  const sim::Board board = BoardFrom(in, flags);

  Hardware hw;
  hw.timerStep = 1 + in.u8();
  hw.timer = (in.u8() | (in.u8() << 8) | (in.u8() << 16)) & TimerMask;
  hw.stream = in.here();
  hw.size = in.remaining();
  hw.repeat = repeat;

  sim::HostSession session(board);
  sim::Platform &platform = session.platform();
  platform.readFilter = [&hw](const sim::Access &e, uint64_t model) { return hw.read(e, model); };
  platform.setAccessLimit(worst::BootAccesses);
  const bool interruptsBefore = platform.interruptsEnabled();

  sip::EFI_STATUS status = 1;
  bool ended = true;
  try {
    status = _ModuleEntryPoint(nullptr, session.services());
  } catch (...) {
    ended = false;  // the access bound was passed
  }
  platform.readFilter = nullptr;

  Check(ended && !platform.overrun(), "the boot ends within the derived bound on accesses");
  Check(platform.accessCount() <= worst::BootAccesses, "accesses within the derived bound");
  Check(status == sip::EFI_SUCCESS, "the entry point returns EFI_SUCCESS");
  Check(DonePpiInstalled(session.foundation()) || board.faults.failInstallPpi,
        "the completion PPI is installed");
  Check(platform.interruptsEnabled() == interruptsBefore, "the interrupt flag is left as found");
  for (const sim::Access &e : session.trace()) {
    Check((e.flags & sim::FlagForbidden) == 0, "no service the module must not call");
  }
  const std::string stray = writeset::FirstStrayWrite(session.trace());
  if (!stray.empty()) {
    std::fprintf(stderr, "%s\n", stray.c_str());
    fuzz::Fail("every write lies in the set the module may write");
  }
  return 0;
}
