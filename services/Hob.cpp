// HOB list access. The services table is fetched afresh on each use from the
// word the foundation keeps just below the interrupt descriptor table.
#include "services/Hob.h"

#include "platform/HwAccess.h"

namespace sip {

extern const EFI_GUID SmramReserveHobGuid = {
    0x6DADF1D1, 0xD4CC, 0x4910, {0xBB, 0x6E, 0x82, 0xB1, 0xFD, 0x80, 0xFF, 0x3D}};
extern const EFI_GUID S3SmramDescriptorHobGuid = {
    0xAF9FFD67, 0xEC10, 0x488A, {0x9D, 0xFC, 0x6C, 0xBF, 0x5E, 0xE2, 0x2C, 0x2E}};

namespace {

// HOBs may sit at any byte boundary of the list (a foundation need not round
// lengths up to 8, and a list may hold odd lengths); header fields and words
// are read without assuming alignment.
typedef uint32_t GuidWord __attribute__((may_alias, aligned(1)));
typedef uint16_t HeaderWord __attribute__((may_alias, aligned(1)));
typedef uint64_t HandoffQword __attribute__((may_alias, aligned(1)));

constexpr uint32_t GuidWords = sizeof(EFI_GUID) / sizeof(uint32_t);
constexpr uint16_t HobHeaderSize = sizeof(EFI_HOB_GENERIC_HEADER);
constexpr uint16_t GuidHobHeaderSize = sizeof(EFI_HOB_GUID_TYPE);
constexpr uint16_t HandoffSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);

uint16_t TypeOf(const EFI_HOB_GENERIC_HEADER *hob) {
  return *reinterpret_cast<const HeaderWord *>(reinterpret_cast<const uint8_t *>(hob) +
                                               offsetof(EFI_HOB_GENERIC_HEADER, HobType));
}

EFI_HOB_GENERIC_HEADER *Advance(EFI_HOB_GENERIC_HEADER *hob) {
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<uint8_t *>(hob) +
                                                    HobLengthOf(hob));
}

const EFI_GUID *NameOf(const EFI_HOB_GENERIC_HEADER *hob) {
  return reinterpret_cast<const EFI_GUID *>(reinterpret_cast<const uint8_t *>(hob) +
                                            offsetof(EFI_HOB_GUID_TYPE, Name));
}

}  // namespace

uint16_t HobLengthOf(const EFI_HOB_GENERIC_HEADER *hob) {
  return *reinterpret_cast<const HeaderWord *>(reinterpret_cast<const uint8_t *>(hob) +
                                               offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
}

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

// The list's extent, from the PHIT to the end of the end-of-list HOB its
// EfiEndOfHobList names. The list is empty (the extent ends where it starts)
// when GetHobList gave nothing, when the first HOB is not a PHIT long enough
// to hold EfiEndOfHobList, or when EfiEndOfHobList lies below the PHIT's own
// end or leaves no room for the end HOB's header in the address space (on
// IA-32: any of its upper 32 bits set, or past 0xFFFFFFF7).
uintptr_t HobListLimit(const EFI_HOB_GENERIC_HEADER *list) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(list);
  if (list == nullptr || TypeOf(list) != EFI_HOB_TYPE_HANDOFF || HobLengthOf(list) < HandoffSize) {
    return start;
  }
  const uint64_t end = *reinterpret_cast<const HandoffQword *>(
      reinterpret_cast<const uint8_t *>(list) +
      offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList));
  if (end > static_cast<uintptr_t>(UINTPTR_MAX - HobHeaderSize)) {
    return start;
  }
  const uintptr_t endHob = static_cast<uintptr_t>(end);
  if (endHob < start || endHob - start < HobLengthOf(list)) {
    return start;
  }
  return endHob + HobHeaderSize;
}

// The walk reads a header only when it lies below `limit`, and steps over a
// HOB only when the whole HOB does: a HOB that would reach past the limit, or
// that is shorter than its header, ends the walk as the end of the list would.
EFI_HOB_GENERIC_HEADER *NextGuidHob(EFI_HOB_GENERIC_HEADER *hob, uintptr_t limit) {
  while (true) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(hob);
    if (at > limit || limit - at < HobHeaderSize) {
      return nullptr;
    }
    const uint16_t type = TypeOf(hob);
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    const uint16_t length = HobLengthOf(hob);
    if (length < HobHeaderSize || length > limit - at) {
      return nullptr;
    }
    if (type == EFI_HOB_TYPE_GUID_EXTENSION) {
      return hob;
    }
    hob = Advance(hob);
  }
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

EFI_HOB_GENERIC_HEADER *FindGuidHob(const EFI_GUID *name) {
  return FindGuidHobIn(HobListStart(), name);
}

// A GUID HOB too short to hold its name never matches. Every HOB found lies
// whole inside the list's extent, taken afresh from the PHIT on each call.
EFI_HOB_GENERIC_HEADER *FindGuidHobIn(EFI_HOB_GENERIC_HEADER *list, const EFI_GUID *name) {
  const uintptr_t limit = HobListLimit(list);
  EFI_HOB_GENERIC_HEADER *hob = NextGuidHob(list, limit);
  while (hob != nullptr) {
    if (HobLengthOf(hob) >= GuidHobHeaderSize && GuidEquals(NameOf(hob), name)) {
      return hob;
    }
    hob = NextGuidHob(Advance(hob), limit);
  }
  return nullptr;
}

bool ReachesHob(EFI_HOB_GENERIC_HEADER *list, EFI_HOB_GENERIC_HEADER *from,
                EFI_HOB_GENERIC_HEADER *target) {
  const uintptr_t limit = HobListLimit(list);
  for (EFI_HOB_GENERIC_HEADER *hob = NextGuidHob(from, limit); hob != nullptr;
       hob = NextGuidHob(Advance(hob), limit)) {
    if (hob == target) {
      return true;
    }
  }
  return false;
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
