// Entry point and main sequence: one pass through the initialization steps in
// their fixed order, then the marker HOB, the S3 reservation, the CMOS flag
// and, last of all, the completion PPI.
#include "module/SiliconInit.h"

#include "base/Attributes.h"
#include "module/Dependency.h"
#include "platform/HwAccess.h"
#include "services/Hob.h"
#include "services/S3Smram.h"
#include "silicon/Steps.h"

namespace sip {

// The PPI the module's dispatch dependency waits for (Dependency.h).
extern const EFI_GUID PlatformConfigPpiGuid = PlatformConfigPpiGuidValue;
extern const EFI_GUID InitMarkerHobGuid = {
    0x4C10D934, 0x38E6, 0x45A4, {0x9A, 0x24, 0x2A, 0x79, 0xB9, 0x3D, 0xCB, 0x7F}};
extern const EFI_GUID SiliconInitDonePpiGuid = {
    0x09EA8911, 0xBE0D, 0x4230, {0xA0, 0x03, 0xED, 0xC6, 0x93, 0xB4, 0x8E, 0x11}};

// The foundation keeps a pointer to this descriptor for the rest of the
// phase, so it lives in read-only data.
extern const EFI_PEI_PPI_DESCRIPTOR SiliconInitDonePpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &SiliconInitDonePpiGuid,
    nullptr};

SIP_MODULE_STATE const EFI_PEI_SERVICES **SavedPeiServices = nullptr;

namespace {

constexpr UINT16 InitMarkerHobLength = 0x4C;

constexpr uint16_t CmosBank2Index = 0x72;
constexpr uint16_t CmosBank2Data = 0x73;
constexpr uint8_t CmosInitFlagIndex = 0x54;
constexpr uint8_t CmosInitFlagClear = 0x01;
constexpr uint8_t CmosInitFlagSet = 0x02;

// The record is read only through a pointer LocatePpi has set: without the
// PPI the steps see no record and every field reads 0.
const PlatformConfig *LocatePlatformConfig(const EFI_PEI_SERVICES **PeiServices) {
  VOID *config = nullptr;
  const EFI_STATUS status =
      (*PeiServices)->LocatePpi(PeiServices, &PlatformConfigPpiGuid, 0, nullptr, &config);
  if (EfiError(status)) {
    return nullptr;
  }
  return static_cast<const PlatformConfig *>(config);
}

}  // namespace

// The HOB goes straight through the services table; only its name is
// written, the data bytes stay as CreateHob left them.
SIP_STEP void CreateInitMarkerHob(const EFI_PEI_SERVICES **PeiServices) {
  VOID *hob = nullptr;
  const EFI_STATUS status =
      (*PeiServices)
          ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION, InitMarkerHobLength, &hob);
  if (EfiError(status) || hob == nullptr) {
    return;
  }
  CopyGuid(static_cast<uint8_t *>(hob) + offsetof(EFI_HOB_GUID_TYPE, Name), &InitMarkerHobGuid);
}

SIP_STEP void SetCmosInitFlag() {
  IoWrite8(CmosBank2Index, CmosInitFlagIndex);
  const uint8_t value = IoRead8(CmosBank2Data);
  IoWrite8(CmosBank2Data, static_cast<uint8_t>((value & ~CmosInitFlagClear) | CmosInitFlagSet));
}

SIP_STEP void InstallSiliconInitDonePpi(const EFI_PEI_SERVICES **PeiServices) {
  (*PeiServices)->InstallPpi(PeiServices, &SiliconInitDonePpiDescriptor);
}

// Three routes lead to the PEI services table, and each step takes one:
// - the parameter: the main sequence has the pointer the entry point was
//   handed, so what it does itself goes through that (LocatePlatformConfig,
//   CreateInitMarkerHob, InstallSiliconInitDonePpi);
// - the saved pointer, SavedPeiServices, stored first thing here: steps that
//   take no services parameter and are not HOB operations reach the table
//   through the module's one word of state (ProgramSubsystemIds, for the
//   read-only variable PPI). Run in place from flash the store is dropped and
//   the word stays 0; the step then takes the IDT route;
// - the IDT: the HOB operations of services/ (ReserveS3Smram,
//   PublishS3SmramDescriptor and their helpers) find the table on their own
//   in the pointer-sized word the foundation keeps just below the IDT base,
//   as a HOB library does, so they need neither a parameter nor the module's
//   state.
// docs/architecture.md gives the same table.
SIP_STEP EFI_STATUS SiliconInitMain(const EFI_PEI_SERVICES **PeiServices) {
  SavedPeiServices = PeiServices;
  const PlatformConfig *config = LocatePlatformConfig(PeiServices);

  EnableConfigWindow();
  ProgramSidebandDefaults();
  ApplyPunitRevisionSettings(config);
  SetPunit165Bit0();
  ApplyPunitProfile(config);
  ApplyPunitDefaults(config);
  ApplyPunitTables();
  EnableSerialIoControllers(config);
  ApplyClockStrapSetting();
  ApplyRevisionVariantBits();
  WaitPunitAcknowledge();
  SetPackagePowerLimit();

  CreateInitMarkerHob(PeiServices);
  if (!EfiError(ReserveS3Smram())) {
    PublishS3SmramDescriptor();
  }

  RunPmcCommand(config);
  ApplyPort1BSetting();
  RouteLegacyVga(config);
  ProgramSubsystemIds();

  SetCmosInitFlag();
  InstallSiliconInitDonePpi(PeiServices);
  return EFI_SUCCESS;
}

}  // namespace sip

// The file handle is not used.
extern "C" sip::EFI_STATUS EFIAPI _ModuleEntryPoint(sip::EFI_PEI_FILE_HANDLE,
                                                    const sip::EFI_PEI_SERVICES **PeiServices) {
  sip::ConfigureGpioPads();
  return sip::SiliconInitMain(PeiServices);
}
