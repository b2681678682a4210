// What one host boot (or one HostSession) binds to its thread: the platform
// and foundation the module's calls reach, the native services table, the
// PPIs it hands out and the IDT buffer whose word below the base holds the
// services pointer. Shared by the host engine, its service thunks, the
// simulator's hardware backend and the step-marker hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "base/Pi.h"
#include "sim/Foundation.h"
#include "sim/Platform.h"

namespace sim {

// Thrown by the hardware backend when the platform's access bound is passed;
// caught by RunHost, never seen by the module as anything but an unwind.
struct AccessLimitReached {};

// The number of interrupt gates the host-side IDT buffer pretends to hold.
constexpr size_t IdtEntries = 256;
// Function pointers in the CPU I/O and PCI configuration PPIs the table points at.
constexpr size_t CpuIoMembers = 20;
constexpr size_t PciCfgMembers = 3;

struct Context {
  Platform *platform = nullptr;
  Foundation *foundation = nullptr;
  sip::EFI_PEI_SERVICES table{};
  const sip::EFI_PEI_SERVICES *tablePointer = nullptr;
  sip::EFI_PEI_READ_ONLY_VARIABLE2_PPI variablePpi{};
  sip::EFI_PEI_UNUSED_SERVICE cpuIo[CpuIoMembers] = {};
  sip::EFI_PEI_UNUSED_SERVICE pciCfg[PciCfgMembers] = {};
  // Descriptors of the PPIs the foundation holds from the start.
  sip::EFI_GUID configGuid{};
  sip::EFI_GUID variableGuid{};
  sip::EFI_PEI_PPI_DESCRIPTOR configDescriptor{};
  sip::EFI_PEI_PPI_DESCRIPTOR variableDescriptor{};
  // The services pointer sits in the word just below the IDT base.
  uintptr_t idt[1 + 2 * IdtEntries] = {};

  const sip::EFI_PEI_SERVICES **services() { return &tablePointer; }
  uintptr_t idtBase() const { return reinterpret_cast<uintptr_t>(&idt[1]); }
};

// The context bound to this thread, or null. Inline with its constant
// initializer in sight, so every file reads it directly (no thread-local
// wrapper call on each access and each function entry of the module).
inline thread_local Context *Bound = nullptr;

inline Context &Current() {
  if (Bound == nullptr) {
    throw std::logic_error("module code ran with no simulated platform bound to this thread");
  }
  return *Bound;
}

// Builds the services table of `c` in PI member order, the PPIs the
// foundation holds from the start, and the services pointer below the IDT.
void BuildServices(Context &c);

}  // namespace sim
