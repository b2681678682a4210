// Which PPI descriptor the foundation takes and hands out, decided once for
// both engines: each reads the caller's memory its own way (host pointers,
// guest memory) and leaves the choice to these functions.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/Foundation.h"

namespace sim {

// The members of a caller's PPI descriptor, as an engine reads them.
class PpiDescriptorMemory {
 public:
  virtual uint64_t guidPointer(uint64_t descriptor) = 0;
  virtual uint32_t flags(uint64_t descriptor) = 0;
  virtual uint64_t ppi(uint64_t descriptor) = 0;
  // The GUID at `address`; false when it cannot be read (the engine has
  // then stopped the boot).
  virtual bool guid(uint64_t address, Guid *out) = 0;

 protected:
  ~PpiDescriptorMemory() = default;
};

// InstallPpi(list): the foundation takes the list's first descriptor. The
// module installs one PPI per call; a longer list's later descriptors are not
// read. A null list, or a first descriptor whose GUID pointer is null, goes to
// the foundation as no descriptor (flags 0, no GUID, no interface), which
// refuses it and records that. Reads the GUID pointer first and the other
// members only when it is set. nullopt: the GUID could not be read, nothing
// was asked of the foundation.
std::optional<uint32_t> InstallFirstPpi(Foundation &foundation, uint64_t list,
                                        PpiDescriptorMemory &memory);

// LocatePpi: the descriptor handed back for what the foundation found, given
// the engine's own descriptors of the configuration record and the variable
// PPI.
uint64_t LocatedDescriptor(const PpiRef &found, uint64_t configDescriptor,
                           uint64_t variableDescriptor);

}  // namespace sim
