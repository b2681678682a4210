// Runs one step on the simulator and folds its accesses into short lines,
// one per operation, in the form the expectations of these tests are
// written in:
//   "sb read 04:0x165 ext2", "sb write 04:0x104 <- 0x000D5101",
//   "pci read 0:31.0+0x08/8", "pci write 0:28.0+0x18/32 <- 0x00010100",
//   "mmio read 0xFED03034/32", "mmio write 0xFED85428/32 <- 0x00C10300",
//   "msr read 0x610", "msr write 0x610 <- 0x00148271000281D4", "delay".
// Reads carry no value: a line says what was asked, not what came back.
// Step markers are left out. With `collapseDelays`, the legacy ACPI base read
// and the timer reads of one busy wait become a single "delay" line.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/PlatformConfig.h"
#include "module/SiliconInit.h"
#include "silicon/Steps.h"
#include "sim/Board.h"
#include "sim/Decode.h"
#include "sim/HostEngine.h"
#include "sim/Text.h"
#include "sim/Trace.h"

namespace silicon_test {

using Lines = std::vector<std::string>;

inline std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(const char *format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

inline std::string HexOfWidth(uint64_t value, unsigned bytes) {
  return sim::Hex(value, static_cast<int>(bytes * 2));
}

inline bool IsDelayPart(const sim::Op &op) {
  switch (op.kind) {
    case sim::OpKind::InterruptsOff:
    case sim::OpKind::InterruptsOn:
    case sim::OpKind::LegacyPciRead:
    case sim::OpKind::LegacyPciWrite:
    case sim::OpKind::IoWrite:
    case sim::OpKind::IoRead:
      return true;
    default:
      return false;
  }
}

inline std::string OpText(const sim::Op &op, const sim::Trace &trace) {
  const char *ext2 = op.clearExt2 ? " ext2" : "";
  const unsigned bits = op.width * 8u;
  switch (op.kind) {
    case sim::OpKind::SidebandRead:
      return Format("sb read %02X:0x%02X%s", op.port, op.reg, ext2);
    case sim::OpKind::SidebandWrite:
      return Format("sb write %02X:0x%02X <- %s%s", op.port, op.reg,
                    HexOfWidth(op.value, 4).c_str(), ext2);
    case sim::OpKind::PciRead:
      return Format("pci read %u:%u.%u+0x%02X/%u", op.bus, op.device, op.function, op.offset, bits);
    case sim::OpKind::PciWrite:
      return Format("pci write %u:%u.%u+0x%02X/%u <- %s", op.bus, op.device, op.function, op.offset,
                    bits, HexOfWidth(op.value, op.width).c_str());
    case sim::OpKind::MmioRead:
      return Format("mmio read 0x%08X/%u", op.address, bits);
    case sim::OpKind::MmioWrite:
      return Format("mmio write 0x%08X/%u <- %s", op.address, bits,
                    HexOfWidth(op.value, op.width).c_str());
    case sim::OpKind::MsrRead:
      return Format("msr read 0x%X", op.address);
    case sim::OpKind::MsrWrite:
      return Format("msr write 0x%X <- %s", op.address, HexOfWidth(op.value, 8).c_str());
    default:
      return sim::OpLine(op, trace);
  }
}

inline Lines StepLines(const sim::Trace &trace, size_t from, bool collapseDelays) {
  Lines lines;
  for (const sim::Op &op : sim::Decode(trace)) {
    if (op.first < from || op.kind == sim::OpKind::StepEnter) {
      continue;
    }
    if (collapseDelays && IsDelayPart(op)) {
      if (lines.empty() || lines.back() != "delay") {
        lines.emplace_back("delay");
      }
      continue;
    }
    lines.push_back(OpText(op, trace));
  }
  return lines;
}

inline Lines &Append(Lines &lines, const Lines &more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

inline Lines Concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines &part : parts) {
    Append(all, part);
  }
  return all;
}

struct StepRun {
  Lines ops;
  sim::RegisterSnapshot after;
};

// A fresh simulated board, the configuration window open as the main
// sequence leaves it, then `step`.
template <class Step>
StepRun RunStep(const sim::Board &board, Step &&step, bool collapseDelays = true) {
  sim::HostSession session(board);
  sip::SavedPeiServices = session.services();
  sip::EnableConfigWindow();
  const size_t from = session.trace().size();
  std::forward<Step>(step)();
  StepRun run{StepLines(session.trace(), from, collapseDelays), session.platform().snapshot()};
  sip::SavedPeiServices = nullptr;
  return run;
}

// The module's record holding `fields`, laid out by the bench's offsets
// (module/tests/PlatformConfig_test.cpp holds them equal to the module's).
inline sip::PlatformConfig MakeConfig(const sim::PlatformConfigFields &fields) {
  sip::PlatformConfig config{};
  for (const sim::PlatformConfigRow &row : sim::PlatformConfigRows) {
    config.Bytes[row.offset] = fields.*row.member;
  }
  return config;
}

// A revision ID for each ordinal the steps tell apart.
inline uint8_t RevisionIdForOrdinal(uint32_t ordinal) {
  switch (ordinal) {
    case 2:
      return 0x08;
    case 3:
      return 0x0C;
    case 7:
      return 0x8C;
    case 8:
      return 0x10;
    case 15:
      return 0x9C;
    case 16:
      return 0x20;
    case 23:
      return 0xAC;
    case 24:
      return 0x30;
    case 31:
      return 0xBC;
    default:
      return 0x40;  // unrecognized: ordinal 32
  }
}

inline sim::Board BoardAtOrdinal(uint32_t ordinal) {
  sim::Board board;
  board.revisionId = RevisionIdForOrdinal(ordinal);
  return board;
}

inline void SetSideband(sim::Board &board, uint32_t port, uint32_t reg, uint32_t value) {
  board.sideband[sim::SidebandKey(port, reg)].value = value;
}

// The revision ID read that every RevisionOrdinal call makes.
inline const char *const RevisionRead = "pci read 0:31.0+0x08/8";

}  // namespace silicon_test
