// The steps of one boot, in the order the entry point and the main sequence
// call them: the one list the step declarations, the trace's step ids and
// names, the host engine's step markers, the image engine's step markers and
// the worst-case bounds of the tests are made from. Adding a step is adding
// its row here (and its call in module/SiliconInit.cpp, which keeps the order and
// the conditions written out); a step the bounds do not cover fails the build.
// docs/architecture.md lists every file a new step touches.
//
// A row is X(name, result, parameters). Rows keep their place: a step's id in
// the trace is its position in the list, counted from 1.
#pragma once

#include <stddef.h>

#include "base/Attributes.h"
#include "base/Pi.h"
#include "base/PlatformConfig.h"

// clang-format off
#define SIP_STEP_LIST(X)                                                                          \
  /* The fourteen GPIO pad words, before anything else touches the hardware. */                   \
  X(ConfigureGpioPads, void, ())                                                                  \
  /* The main sequence: saves the services pointer, locates the record, calls the rest. */        \
  X(SiliconInitMain, EFI_STATUS, (const EFI_PEI_SERVICES **PeiServices))                          \
  /* Opens the PCI configuration window (the one sideband write over the legacy ports). */        \
  X(EnableConfigWindow, void, ())                                                                 \
  /* The four sideband defaults of ports 0x03, 0x00 and 0x02. */                                  \
  X(ProgramSidebandDefaults, void, ())                                                            \
  /* Power-unit settings of ordinal 8 on, the fixed power limit, graphics bit 7. */               \
  X(ApplyPunitRevisionSettings, void, (const PlatformConfig *config))                             \
  /* Bit 0 of power-unit register 0x165, before the profile. */                                   \
  X(SetPunit165Bit0, void, ())                                                                    \
  /* The power-unit profile in 0x104 and, under profile 8, its level and table. */                \
  X(ApplyPunitProfile, void, (const PlatformConfig *config))                                      \
  /* Power-unit defaults of every revision; 0x07 takes a byte of the record. */                   \
  X(ApplyPunitDefaults, void, (const PlatformConfig *config))                                     \
  /* Power-unit table registers 0x130 to 0x134 and 0xD2 by revision band. */                      \
  X(ApplyPunitTables, void, ())                                                                   \
  /* The seven serial-IO controllers under profile 8. */                                          \
  X(EnableSerialIoControllers, void, (const PlatformConfig *config))                              \
  /* Power-unit register 0x142 by the clock strap selector. */                                    \
  X(ApplyClockStrapSetting, void, ())                                                             \
  /* Bits 2:1 of power-unit register 0x166 on the revision variant. */                            \
  X(ApplyRevisionVariantBits, void, ())                                                           \
  /* Request and bounded wait for the power unit's acknowledge in 0x05. */                        \
  X(WaitPunitAcknowledge, void, ())                                                               \
  /* MSR 0x610 merged with its low bits from ordinal 16 on. */                                    \
  X(SetPackagePowerLimit, void, ())                                                               \
  /* The marker HOB, created through the services table the entry point got. */                  \
  X(CreateInitMarkerHob, void, (const EFI_PEI_SERVICES **PeiServices))                            \
  /* Rebuilds the SMRAM reservation HOB with the 4 KiB S3 block split off. */                     \
  X(ReserveS3Smram, EFI_STATUS, ())                                                               \
  /* Publishes the S3 block's descriptor HOB. */                                                  \
  X(PublishS3SmramDescriptor, EFI_STATUS, ())                                                     \
  /* The one PMC command or power-unit handshake, gated by 0x39 bit 26. */                        \
  X(RunPmcCommand, void, (const PlatformConfig *config))                                          \
  /* Port 0x1B register 0x04 from ordinal 8 on. */                                                \
  X(ApplyPort1BSetting, void, ())                                                                 \
  /* Legacy VGA routing after the walk of the buses behind the root ports. */                     \
  X(RouteLegacyVga, void, (const PlatformConfig *config))                                         \
  /* The product's subsystem IDs when the product variable allows them. */                        \
  X(ProgramSubsystemIds, void, ())                                                          \
  /* Sets the CMOS flag at bank 2 index 0x54. */                                                  \
  X(SetCmosInitFlag, void, ())                                                                    \
  /* Installs the completion PPI, last of all. */                                                 \
  X(InstallSiliconInitDonePpi, void, (const EFI_PEI_SERVICES **PeiServices))
// clang-format on

namespace sip {

// Each step is declared once, from its row, and stays out of line: both
// engines mark where a step begins by its function.
#define SIP_DECLARE_STEP(name, result, parameters) SIP_STEP result name parameters;
SIP_STEP_LIST(SIP_DECLARE_STEP)
#undef SIP_DECLARE_STEP

#define SIP_STEP_NAME(name, result, parameters) #name,
// The steps' names in list order (id - 1).
inline constexpr const char *StepNames[] = {SIP_STEP_LIST(SIP_STEP_NAME)};
#undef SIP_STEP_NAME
inline constexpr size_t StepCount = sizeof(StepNames) / sizeof(StepNames[0]);

}  // namespace sip
