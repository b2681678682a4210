// One ordered record of everything a boot did: hardware accesses, processor
// state changes, PEI service calls and the entry of each step. Both engines
// produce this type; equal boots give equal traces.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/StepList.h"

namespace sim {

enum class Kind : uint8_t {
  MmioRead,
  MmioWrite,
  IoRead,
  IoWrite,
  MsrRead,
  MsrWrite,
  InterruptsOff,  // value: 1 when interrupts were enabled before
  InterruptsOn,
  IdtRead,  // value: the IDT base handed out
  PeiCall,
  StepEnter,  // address: step id (see StepName)
};

enum class Service : uint8_t {
  None,
  InstallPpi,
  LocatePpi,
  GetHobList,
  CreateHob,
  GetVariable,
  NextVariableName,
  Unexpected,  // any member of the table the module must not call
};

using Guid = std::array<uint8_t, 16>;

// Flags on an entry.
constexpr uint8_t FlagUnclaimed = 1u << 0;     // no model claims the address or port
constexpr uint8_t FlagWindowClosed = 1u << 1;  // window access before the window was opened
constexpr uint8_t FlagForbidden = 1u << 2;     // a service the module must not call
constexpr uint8_t FlagFault = 1u << 3;         // an injected fault answered this call

struct Access {
  Kind kind = Kind::MmioRead;
  uint8_t width = 0;  // bytes: 1, 2, 4 or 8
  uint8_t flags = 0;
  Service service = Service::None;
  uint32_t address = 0;  // MMIO address, port, MSR index, step id, or table slot
  uint64_t value = 0;    // data read or written
  // PEI calls: arguments and results, as the foundation saw them, and what
  // the call handed the module. Addresses a foundation hands out are guest
  // addresses on both engines.
  uint32_t status = 0;  // EFI_STATUS as 32 bits (0x8000000E for EFI_NOT_FOUND)
  uint32_t arg0 = 0;    // CreateHob: type; LocatePpi: instance; GetVariable: size in
  // CreateHob: length; GetVariable: size out; LocatePpi: the descriptor
  // handed back (0 when the caller asked for none)
  uint32_t arg1 = 0;
  // CreateHob: HOB address; InstallPpi: descriptor flags; LocatePpi: the
  // interface handed back (of the configuration PPI, the record's address;
  // 0: the PPI carries none); GetHobList: the list's address
  uint32_t result = 0;
  Guid guid{};       // LocatePpi / InstallPpi / GetVariable GUID
  std::string text;  // GetVariable: name (ASCII); Unexpected: member name
  // The bytes the call handed the module: GetVariable: the data it returned;
  // LocatePpi: the configuration record it found; GetHobList: the HOBs of
  // the list it pointed at, summed up (HobListSummary, sim/Equivalence.h).
  std::vector<uint8_t> data;

  bool operator==(const Access &other) const;
  bool operator!=(const Access &other) const { return !(*this == other); }
};

using Trace = std::vector<Access>;

// Step ids recorded by StepEnter: the rows of the module's step list
// (StepList.h), from 1, in the order the entry point and main sequence call
// them.
enum class Step : uint32_t {
  None = 0,
#define SIM_STEP_ID(name, result, parameters) name,
  SIP_STEP_LIST(SIM_STEP_ID)
#undef SIM_STEP_ID
      Count
};
static_assert(static_cast<size_t>(Step::Count) == sip::StepCount + 1, "one id per step");

const char *StepName(uint32_t id);
// Step id for a function name as it appears in the module, 0 when not a step.
uint32_t StepIdForName(const std::string &functionName);

// Index of the first entry where a and b differ, or -1 when equal.
long FirstDifference(const Trace &a, const Trace &b);

}  // namespace sim
