// The GUIDs the bench names, and the product variable's name, each typed once
// here: the simulated foundation (sim/Foundation.cpp), the board producer
// PEIM the real core dispatches (emu/pei/BoardProducer.cpp), the small test
// image and the tests all take them from this header. Each GUID macro is a
// GUID's fields as an initializer takes them, Data1, Data2, Data3, {Data4}:
// `const EFI_GUID g = {SIM_..._GUID};`.
//
// The module types its own (module/SiliconInit.h, silicon/Steps.h,
// services/Hob.h), apart from these on purpose; GuidLists.ModuleAndBenchAgree
// (module/tests/Guids_test.cpp) holds every GUID of SIM_BENCH_GUIDS equal to
// the module's GUID of that name, and the two names of the product variable. Nothing is included:
// freestanding code of the bench uses it too.
#pragma once

// clang-format off
#define SIM_PLATFORM_CONFIG_PPI_GUID     0x7D84B2C2, 0x22A1, 0x4372, {0xB1, 0x2C, 0xEB, 0xB2, 0x32, 0xD3, 0xA6, 0xA3}
#define SIM_READ_ONLY_VARIABLE2_PPI_GUID 0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}
#define SIM_SILICON_INIT_DONE_PPI_GUID   0x09EA8911, 0xBE0D, 0x4230, {0xA0, 0x03, 0xED, 0xC6, 0x93, 0xB4, 0x8E, 0x11}
#define SIM_INIT_MARKER_HOB_GUID         0x4C10D934, 0x38E6, 0x45A4, {0x9A, 0x24, 0x2A, 0x79, 0xB9, 0x3D, 0xCB, 0x7F}
#define SIM_SMRAM_RESERVE_HOB_GUID       0x6DADF1D1, 0xD4CC, 0x4910, {0xBB, 0x6E, 0x82, 0xB1, 0xFD, 0x80, 0xFF, 0x3D}
#define SIM_S3_SMRAM_DESCRIPTOR_HOB_GUID 0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}
#define SIM_PRODUCT_VARIABLE_GUID        0x0A602C5B, 0x05A0, 0x40C4, {0x91, 0x81, 0xED, 0xCD, 0x89, 0x1D, 0x00, 0xF5}
// clang-format on

// The product variable's name, which SIM_PRODUCT_VARIABLE_GUID qualifies, as
// the UTF-16 characters of an initializer, the terminating 0 included.
// clang-format off
#define SIM_PRODUCT_VARIABLE_NAME 'Q', 'u', 'o', 'r', 'P', 'r', 'o', 'd', 'u', 'c', 't', 0
// clang-format on

// X(name, fields): every GUID above, by the name both sides give it.
#define SIM_BENCH_GUIDS(X)                                      \
  X(PlatformConfigPpiGuid, SIM_PLATFORM_CONFIG_PPI_GUID)        \
  X(ReadOnlyVariable2PpiGuid, SIM_READ_ONLY_VARIABLE2_PPI_GUID) \
  X(SiliconInitDonePpiGuid, SIM_SILICON_INIT_DONE_PPI_GUID)     \
  X(InitMarkerHobGuid, SIM_INIT_MARKER_HOB_GUID)                \
  X(SmramReserveHobGuid, SIM_SMRAM_RESERVE_HOB_GUID)            \
  X(S3SmramDescriptorHobGuid, SIM_S3_SMRAM_DESCRIPTOR_HOB_GUID) \
  X(ProductVariableGuid, SIM_PRODUCT_VARIABLE_GUID)
