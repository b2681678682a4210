// Entry point and main sequence of the silicon initialization module.
#pragma once

#include "base/ModuleState.h"
#include "base/Pi.h"
#include "base/PlatformConfig.h"
#include "base/StepList.h"

namespace sip {

extern const EFI_GUID PlatformConfigPpiGuid;   // {7D84B2C2-22A1-4372-B12C-EBB232D3A6A3}
extern const EFI_GUID InitMarkerHobGuid;       // {4C10D934-38E6-45A4-9A24-2A79B93DCB7F}
extern const EFI_GUID SiliconInitDonePpiGuid;  // {09EA8911-BE0D-4230-A003-EDC693B48E11}
extern const EFI_PEI_PPI_DESCRIPTOR SiliconInitDonePpiDescriptor;

}  // namespace sip

extern "C" sip::EFI_STATUS EFIAPI _ModuleEntryPoint(sip::EFI_PEI_FILE_HANDLE FileHandle,
                                                    const sip::EFI_PEI_SERVICES **PeiServices);
