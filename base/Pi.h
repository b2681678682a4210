// PI structures the module speaks with the PEI foundation, written from the
// public PI standard. Layouts are checked below for the IA-32 image; the host
// build uses the same declarations with native pointer width.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif

namespace sip {

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using UINTN = uintptr_t;
using INTN = intptr_t;
using CHAR16 = uint16_t;
using BOOLEAN = uint8_t;
using VOID = void;
using EFI_STATUS = UINTN;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_PEI_FILE_HANDLE = VOID *;

constexpr EFI_STATUS EfiErrorBit = static_cast<EFI_STATUS>(1) << (sizeof(EFI_STATUS) * 8 - 1);
constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorBit | 2;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorBit | 5;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorBit | 9;
constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorBit | 14;
constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorBit | 18;
constexpr EFI_STATUS EFI_ABORTED = EfiErrorBit | 21;

// A status is a failure when it is negative as a signed value of its width.
constexpr bool EfiError(EFI_STATUS status) {
  return static_cast<INTN>(status) < 0;
}

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER is 24 bytes");

constexpr UINT64 PeiServicesSignature = 0x5652455320494550ULL;  // "PEI SERV"
// The revision a foundation states in the services table header: 1.70.
constexpr UINT32 PeiServicesRevision = (1u << 16) | 70u;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINTN Flags;
  const EFI_GUID *Guid;
  VOID *Ppi;
};

constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_PPI = 0x00000010;
constexpr UINTN EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x80000000;

struct EFI_PEI_SERVICES;

// Members the module calls carry their PI signatures; the others are kept in
// their slots with an opaque type, since the module must never call them.
using EFI_PEI_INSTALL_PPI = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                 const EFI_PEI_PPI_DESCRIPTOR *PpiList);
using EFI_PEI_LOCATE_PPI = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                const EFI_GUID *Guid, UINTN Instance,
                                                EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi);
using EFI_PEI_GET_HOB_LIST = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices,
                                                  VOID **HobList);
using EFI_PEI_CREATE_HOB = EFI_STATUS(EFIAPI *)(const EFI_PEI_SERVICES **PeiServices, UINT16 Type,
                                                UINT16 Length, VOID **Hob);
using EFI_PEI_UNUSED_SERVICE = EFI_STATUS(EFIAPI *)();

struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_UNUSED_SERVICE ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_UNUSED_SERVICE NotifyPpi;
  EFI_PEI_UNUSED_SERVICE GetBootMode;
  EFI_PEI_UNUSED_SERVICE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_UNUSED_SERVICE FfsFindNextVolume;
  EFI_PEI_UNUSED_SERVICE FfsFindNextFile;
  EFI_PEI_UNUSED_SERVICE FfsFindSectionData;
  EFI_PEI_UNUSED_SERVICE InstallPeiMemory;
  EFI_PEI_UNUSED_SERVICE AllocatePages;
  EFI_PEI_UNUSED_SERVICE AllocatePool;
  EFI_PEI_UNUSED_SERVICE CopyMem;
  EFI_PEI_UNUSED_SERVICE SetMem;
  EFI_PEI_UNUSED_SERVICE ReportStatusCode;
  EFI_PEI_UNUSED_SERVICE ResetSystem;
  VOID *CpuIo;
  VOID *PciCfg;
  EFI_PEI_UNUSED_SERVICE FfsFindFileByName;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo;
  EFI_PEI_UNUSED_SERVICE FfsGetVolumeInfo;
  EFI_PEI_UNUSED_SERVICE RegisterForShadow;
  EFI_PEI_UNUSED_SERVICE FindSectionData3;
  EFI_PEI_UNUSED_SERVICE FfsGetFileInfo2;
  EFI_PEI_UNUSED_SERVICE ResetSystem2;
  EFI_PEI_UNUSED_SERVICE FreePages;
};

// How many members follow the header; in the IA-32 table, member i (in the
// order above) is at offset 24 + 4 * i.
constexpr unsigned PeiServiceCount = 28;

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI;
using EFI_PEI_GET_VARIABLE2 = EFI_STATUS(EFIAPI *)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                   const CHAR16 *VariableName,
                                                   const EFI_GUID *VariableGuid, UINT32 *Attributes,
                                                   UINTN *DataSize, VOID *Data);
using EFI_PEI_NEXT_VARIABLE_NAME2 =
    EFI_STATUS(EFIAPI *)(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINTN *VariableNameSize,
                         CHAR16 *VariableName, EFI_GUID *VariableGuid);

struct EFI_PEI_READ_ONLY_VARIABLE2_PPI {
  EFI_PEI_GET_VARIABLE2 GetVariable;
  EFI_PEI_NEXT_VARIABLE_NAME2 NextVariableName;
};

// HOBs hold no pointers, so their layout is the same on every target.
constexpr UINT16 EFI_HOB_TYPE_HANDOFF = 0x0001;
constexpr UINT16 EFI_HOB_TYPE_GUID_EXTENSION = 0x0004;
constexpr UINT16 EFI_HOB_TYPE_UNUSED = 0xFFFE;
constexpr UINT16 EFI_HOB_TYPE_END_OF_HOB_LIST = 0xFFFF;

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  UINT16 HobLength;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header is 8 bytes");

struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");
static_assert(offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB name at offset 8");

struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  UINT32 BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
};
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT HOB is 56 bytes");

constexpr UINT64 EFI_ALLOCATED = 0x10;

struct EFI_SMRAM_DESCRIPTOR {
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_PHYSICAL_ADDRESS CpuStart;
  UINT64 PhysicalSize;
  UINT64 RegionState;
};
static_assert(sizeof(EFI_SMRAM_DESCRIPTOR) == 32, "SMRAM descriptor is 32 bytes");

// The descriptor array is 8-byte aligned on IA-32 firmware too, so it starts
// at offset 8 of the block, after the count and four bytes of padding.
struct EFI_SMRAM_HOB_DESCRIPTOR_BLOCK {
  UINT32 NumberOfSmmReservedRegions;
  UINT32 Padding;
  EFI_SMRAM_DESCRIPTOR Descriptor[1];
};
static_assert(offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor) == 8,
              "descriptor array at offset 8");

#if defined(__i386__)
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "IA-32 PPI descriptor is 12 bytes");
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) == 4, "descriptor Guid at 4");
static_assert(offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 8, "descriptor Ppi at 8");
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24, "InstallPpi follows the header");
static_assert(offsetof(EFI_PEI_SERVICES, LocatePpi) == 32, "LocatePpi is member 2");
static_assert(offsetof(EFI_PEI_SERVICES, GetHobList) == 48, "GetHobList is member 6");
static_assert(offsetof(EFI_PEI_SERVICES, CreateHob) == 52, "CreateHob is member 7");
static_assert(sizeof(EFI_PEI_SERVICES) == 24 + 4 * PeiServiceCount, "28 members");
static_assert(sizeof(EFI_PEI_READ_ONLY_VARIABLE2_PPI) == 8, "variable PPI is two pointers");
#else
static_assert(sizeof(EFI_PEI_SERVICES) == 24 + sizeof(void *) * PeiServiceCount, "28 members");
#endif

}  // namespace sip
