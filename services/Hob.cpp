// HOB list access. The services table is fetched afresh on each use from the
// word the foundation keeps just below the interrupt descriptor table.
#include "Hob.h"

#include "HwAccess.h"

namespace sip {

extern const EFI_GUID SmramReserveHobGuid = {
    0x6DADF1D1, 0xD4CC, 0x4910, {0xBB, 0x6E, 0x82, 0xB1, 0xFD, 0x80, 0xFF, 0x3D}};
extern const EFI_GUID S3SmramDescriptorHobGuid = {
    0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}};

namespace {

// HOBs may sit at any 4-byte boundary of the list (a foundation need not
// round lengths up to 8); words are accessed without assuming alignment.
typedef uint32_t GuidWord __attribute__((may_alias, aligned(1)));

constexpr uint32_t GuidWords = sizeof(EFI_GUID) / sizeof(uint32_t);
constexpr uint16_t HobHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr uint16_t GuidHobHeaderSize = sizeof(EFI_HOB_GUID_TYPE);
constexpr uint32_t MaxHobLength = 0xFFFF;

EFI_HOB_GENERIC_HEADER *Advance(EFI_HOB_GENERIC_HEADER *hob) {
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(hob) +
                                                    hob->HobLength);
}

const EFI_GUID *NameOf(const EFI_HOB_GENERIC_HEADER *hob) {
  return &reinterpret_cast<const EFI_HOB_GUID_TYPE *>(hob)->Name;
}

}  // namespace

void CopyBytes(void *destination, const void *source, uint32_t count) {
  uint8_t *to = static_cast<uint8_t *>(destination);
  const uint8_t *from = static_cast<const uint8_t *>(source);
  for (uint32_t i = 0; i < count; ++i) {
    to[i] = from[i];
  }
}

void ZeroBytes(void *destination, uint32_t count) {
  uint8_t *to = static_cast<uint8_t *>(destination);
  for (uint32_t i = 0; i < count; ++i) {
    to[i] = 0;
  }
}

void CopyGuid(void *destination, const EFI_GUID *source) {
  CopyBytes(destination, source, sizeof(EFI_GUID));
}

const EFI_PEI_SERVICES **FindServicesTable() {
  const uintptr_t below = ReadIdtBase() - sizeof(uintptr_t);
  return *reinterpret_cast<const EFI_PEI_SERVICES **const *>(below);
}

// A failing GetHobList counts as an empty list.
EFI_HOB_GENERIC_HEADER *HobListStart() {
  const EFI_PEI_SERVICES **services = FindServicesTable();
  VOID *list = nullptr;
  if (EfiError((*services)->GetHobList(services, &list))) {
    return nullptr;
  }
  return static_cast<EFI_HOB_GENERIC_HEADER *>(list);
}

// A HOB shorter than its header cannot be stepped over; the walk ends there.
EFI_HOB_GENERIC_HEADER *NextGuidHob(EFI_HOB_GENERIC_HEADER *hob) {
  while (hob != nullptr) {
    if (hob->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (hob->HobLength < HobHeaderSize) {
      return nullptr;
    }
    if (hob->HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      return hob;
    }
    hob = Advance(hob);
  }
  return nullptr;
}

bool GuidEquals(const EFI_GUID *a, const EFI_GUID *b) {
  const GuidWord *left = reinterpret_cast<const GuidWord *>(a);
  const GuidWord *right = reinterpret_cast<const GuidWord *>(b);
  for (uint32_t i = 0; i < GuidWords; ++i) {
    if (left[i] != right[i]) {
      return false;
    }
  }
  return true;
}

// A GUID HOB too short to hold its name never matches.
EFI_HOB_GENERIC_HEADER *FindGuidHob(const EFI_GUID *name) {
  EFI_HOB_GENERIC_HEADER *hob = NextGuidHob(HobListStart());
  while (hob != nullptr) {
    if (hob->HobLength >= GuidHobHeaderSize && GuidEquals(NameOf(hob), name)) {
      return hob;
    }
    hob = NextGuidHob(Advance(hob));
  }
  return nullptr;
}

// Lengths beyond CreateHob's 16-bit parameter are refused, not truncated.
EFI_HOB_GENERIC_HEADER *CreateHobOrNull(uint32_t length) {
  if (length > MaxHobLength) {
    return nullptr;
  }
  const EFI_PEI_SERVICES **services = FindServicesTable();
  VOID *hob = nullptr;
  const EFI_STATUS status = (*services)->CreateHob(services, EFI_HOB_TYPE_GUID_EXTENSION,
                                                   static_cast<UINT16>(length), &hob);
  if (EfiError(status)) {
    return nullptr;
  }
  return static_cast<EFI_HOB_GENERIC_HEADER *>(hob);
}

void *AddGuidHob(const EFI_GUID *name, uint32_t dataLength) {
  if (dataLength > MaxHobLength - GuidHobHeaderSize) {
    return nullptr;
  }
  EFI_HOB_GENERIC_HEADER *hob = CreateHobOrNull(dataLength + GuidHobHeaderSize);
  if (hob == nullptr) {
    return nullptr;
  }
  CopyGuid(reinterpret_cast<uint8_t *>(hob) + offsetof(EFI_HOB_GUID_TYPE, Name), name);
  return reinterpret_cast<uint8_t *>(hob) + GuidHobHeaderSize;
}

}  // namespace sip
