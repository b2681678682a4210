// The silicon initialization steps, in the order the main sequence calls them.
#pragma once

#include "Pi.h"
#include "PlatformConfig.h"

namespace sip {

// Declares the steps that set up GPIO pads, sideband registers, the PMC and PCI devices, several
// of them steered by a PlatformConfig. RunPmcCommand hands over to the fixed or the configured
// path, and RouteLegacyVga walks the downstream buses before it decides.
void ConfigureGpioPads();
void EnableConfigWindow();
void ProgramSidebandDefaults();
void ApplyPunitRevisionSettings(const PlatformConfig *config);
void SetPunit165Bit0();
void ApplyPunitProfile(const PlatformConfig *config);
void ApplyPunitDefaults(const PlatformConfig *config);
void ApplyPunitTables();
void EnableSerialIoControllers(const PlatformConfig *config);
void EnableSerialIoController(uint32_t row);
void ApplyClockStrapSetting();
void ApplyRevisionVariantBits();
void WaitPunitAcknowledge();
void SetPackagePowerLimit();
void RunPmcCommand(const PlatformConfig *config);
void RunPmcCommandFixed();
void RunPmcCommandConfigured(const PlatformConfig *config);
// Returns EFI_TIMEOUT whichever of its two waits runs out.
EFI_STATUS SendPmcCommand(uint32_t commandRegister);
void ApplyPort1BSetting();
void RouteLegacyVga(const PlatformConfig *config);
bool WalkDownstreamBuses();
uint8_t AssignBridgeBuses(uint8_t bus);
EFI_STATUS ProgramSubsystemIds();

}  // namespace sip
