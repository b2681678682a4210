// Guest memory layout shared by both engines, so that addresses the module
// sees (HOBs, the IDT base) are the same whether it runs natively or as the
// IA-32 image.
#pragma once

#include <cstdint>

namespace sim {

constexpr uint32_t ImageLoadBase = 0x00200000;  // not the image's preferred base (0)
constexpr uint32_t StackBase = 0x00300000;      // stack grows down from StackTop
constexpr uint32_t StackSize = 0x00010000;
constexpr uint32_t StackTop = StackBase + StackSize;
constexpr uint32_t ServicesPage = 0x00400000;  // services table, PPIs, trampolines
constexpr uint32_t ServicesPageSize = 0x00002000;
constexpr uint32_t IdtBase = ServicesPage + 0x1000;  // services pointer at IdtBase - 4
// The foundation's own PPIs in the services page: the read-only variable
// PPI and the descriptors of it and of the configuration record. The image
// sees them there; the host engine records these addresses for the
// descriptors and interfaces it hands out in their place.
constexpr uint32_t VariablePpiAddress = ServicesPage + 0x0A0;
constexpr uint32_t ConfigDescriptorAddress = ServicesPage + 0x0B0;
constexpr uint32_t VariableDescriptorAddress = ServicesPage + 0x0C0;
constexpr uint32_t ArenaBase = 0x00800000;  // HOB list, configuration record, variable
constexpr uint32_t ArenaSize = 0x00100000;
constexpr uint32_t MmioBase = 0xC0000000;  // everything from here up goes to the platform

// Where the foundation puts things inside the arena.
constexpr uint32_t PlatformConfigAddress = ArenaBase;  // 0x100 bytes
constexpr uint32_t PlatformConfigSize = 0x100;
constexpr uint32_t HobListAddress = ArenaBase + 0x1000;  // PHIT first

}  // namespace sim
