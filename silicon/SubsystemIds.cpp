// Subsystem identifiers of the product, written to 0:11.0, 0:3.0 and 0:2.0
// when the product variable allows it, and copied to power-unit register
// 0x148 from revision ordinal 16 on.
#include "base/Attributes.h"
#include "base/ModuleState.h"
#include "platform/HwAccess.h"
#include "platform/PciAddress.h"
#include "platform/PciRegisters.h"
#include "platform/Revision.h"
#include "platform/Sideband.h"
#include "services/Hob.h"
#include "silicon/Steps.h"

#ifndef SIP_SUBSYSTEM_IDS
#define SIP_SUBSYSTEM_IDS 0x72708086u
#endif

namespace sip {

extern const uint32_t SubsystemIds = SIP_SUBSYSTEM_IDS;

extern const EFI_GUID ReadOnlyVariable2PpiGuid = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};
extern const EFI_GUID ProductVariableGuid = {
    0x0A602C5B, 0x05A0, 0x40C4, {0x91, 0x81, 0xED, 0xCD, 0x89, 0x1D, 0x00, 0xF5}};
extern const CHAR16 ProductVariableName[12] = {'Q', 'u', 'o', 'r', 'P', 'r',
                                               'o', 'd', 'u', 'c', 't', 0};

namespace {

struct SsidTarget {
  uint8_t Device;
  uint8_t Function;
  uint8_t Register;
};

constexpr SsidTarget SsidTargets[] = {
    {Device11, 0, PciSubsystemIds},
    {Device3, 0, PciSubsystemIds},
    {IgdDevice, 0, PciSubsystemIds},
};

constexpr uint8_t PunitCopyDevice = Device11;
constexpr uint8_t PunitCopyFunction = 0;
constexpr uint32_t PunitCopyOrdinal = OrdinalBand2;
constexpr uint32_t PunitCopyRegister = 0x148;

constexpr bool ProductAllowsIds(uint8_t product) {
  return product == 0x00 || product == 0x19 || product == 0x1A;
}

static_assert(ProductAllowsIds(0x00) && ProductAllowsIds(0x19) && ProductAllowsIds(0x1A),
              "accepted product bytes");
static_assert(!ProductAllowsIds(0x18) && !ProductAllowsIds(0x1B), "neighbours are refused");

}  // namespace

// Run in place from flash before memory is up, the module's store into
// SavedPeiServices is dropped and the word keeps its initial 0; the services
// are then reached as the HOB operations reach them, through the word below
// the IDT. When the store took, the saved pointer is the road and the IDT is
// not read.
SIP_STEP void ProgramSubsystemIds() {
  const EFI_PEI_SERVICES **services = SavedPeiServices;
  if (services == nullptr) {
    services = FindServicesTable();
  }
  VOID *ppi = nullptr;
  if (EfiError((*services)->LocatePpi(services, &ReadOnlyVariable2PpiGuid, 0, nullptr, &ppi)) ||
      ppi == nullptr) {
    return;
  }
  const EFI_PEI_READ_ONLY_VARIABLE2_PPI *variables =
      static_cast<const EFI_PEI_READ_ONLY_VARIABLE2_PPI *>(ppi);

  UINT8 product[2] = {0, 0};
  UINTN size = sizeof(product);
  if (EfiError(variables->GetVariable(variables, ProductVariableName, &ProductVariableGuid, nullptr,
                                      &size, product))) {
    return;
  }
  if (!ProductAllowsIds(product[1])) {
    return;
  }

  for (const SsidTarget &target : SsidTargets) {
    if (MmioRead16(PciAddress(0, target.Device, target.Function, PciVendorId)) != SocVendorId) {
      continue;
    }
    MmioWrite32(PciAddress(0, target.Device, target.Function, target.Register), SubsystemIds);
    if (RevisionOrdinal() >= PunitCopyOrdinal && target.Device == PunitCopyDevice &&
        target.Function == PunitCopyFunction) {
      SidebandWrite(SidebandPortPunit, PunitCopyRegister, SubsystemIds, true);
    }
  }
}

}  // namespace sip
