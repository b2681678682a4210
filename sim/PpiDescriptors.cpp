/*
 * Reads the first descriptor of a caller's list through the engine's memory interface and passes
 * its members to the foundation, and maps what a locate found to a descriptor address. The
 * engine's own two descriptors stand for the built-in PPIs; an installed one returns the address
 * recorded with it.
 */
#include "sim/PpiDescriptors.h"

namespace sim {

std::optional<uint32_t> InstallFirstPpi(Foundation &foundation, uint64_t list,
                                        PpiDescriptorMemory &memory) {
  const uint64_t guidAddress = list == 0 ? 0 : memory.guidPointer(list);
  if (guidAddress == 0) {
    return foundation.installPpi(0, Guid{}, list, 0);
  }
  const uint32_t flags = memory.flags(list);
  const uint64_t ppi = memory.ppi(list);
  Guid guid{};
  if (!memory.guid(guidAddress, &guid)) {
    return std::nullopt;
  }
  return foundation.installPpi(flags, guid, list, ppi);
}

uint64_t LocatedDescriptor(const PpiRef &found, uint64_t configDescriptor,
                           uint64_t variableDescriptor) {
  switch (found.what) {
    case PpiRef::What::PlatformConfig:
      return configDescriptor;
    case PpiRef::What::ReadOnlyVariable:
      return variableDescriptor;
    case PpiRef::What::Installed:
      break;
  }
  return found.descriptor;
}

}  // namespace sim
