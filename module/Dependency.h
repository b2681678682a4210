// The module's dispatch dependency: a foundation is to dispatch the module
// only once the platform configuration PPI is installed, since the main
// sequence reads the record that PPI carries. Written once, here: the packer
// puts these bytes in the PEI_DEPEX section of SiliconInitPei.ffs
// (image/Ffs.cpp); the host engine, which links the module natively and has
// no firmware file, hands them to the simulated foundation's dispatcher as
// they are; the image engine reads them back out of the built file. Of this
// the image holds only the GUID, as the one the module locates.
#pragma once

#include <stdint.h>

#include "base/Pi.h"

namespace sip {

// PEI dependency-expression opcodes (PI).
constexpr uint8_t DepexPush = 0x02;  // then a 16-byte GUID: true when a PPI of it is installed
constexpr uint8_t DepexAnd = 0x03;
constexpr uint8_t DepexOr = 0x04;
constexpr uint8_t DepexNot = 0x05;
constexpr uint8_t DepexTrue = 0x06;
constexpr uint8_t DepexFalse = 0x07;
constexpr uint8_t DepexEnd = 0x08;

// {7D84B2C2-22A1-4372-B12C-EBB232D3A6A3}; SiliconInit.cpp defines
// PlatformConfigPpiGuid, the GUID the module locates, from this value.
constexpr EFI_GUID PlatformConfigPpiGuidValue = {
    0x7D84B2C2, 0x22A1, 0x4372, {0xB1, 0x2C, 0xEB, 0xB2, 0x32, 0xD3, 0xA6, 0xA3}};

constexpr uint32_t DependencySize = 1 + sizeof(EFI_GUID) + 1;

struct DependencyExpression {
  uint8_t bytes[DependencySize];
};

// Byte `i` of a GUID in its standard little-endian layout.
constexpr uint8_t GuidByte(const EFI_GUID &guid, uint32_t i) {
  return i < 4   ? static_cast<uint8_t>(guid.Data1 >> (8 * i))
         : i < 6 ? static_cast<uint8_t>(guid.Data2 >> (8 * (i - 4)))
         : i < 8 ? static_cast<uint8_t>(guid.Data3 >> (8 * (i - 6)))
                 : guid.Data4[i - 8];
}

constexpr DependencyExpression PushThenEnd(const EFI_GUID &guid) {
  DependencyExpression e{};
  e.bytes[0] = DepexPush;
  for (uint32_t i = 0; i < sizeof(EFI_GUID); ++i) {
    e.bytes[1 + i] = GuidByte(guid, i);
  }
  e.bytes[DependencySize - 1] = DepexEnd;
  return e;
}

// PUSH PlatformConfigPpi, END.
constexpr DependencyExpression ModuleDependency = PushThenEnd(PlatformConfigPpiGuidValue);

}  // namespace sip
