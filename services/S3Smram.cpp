// The S3 SMRAM reservation. The reservation HOB cannot grow, so its list is
// rebuilt in a new HOB with room for one more descriptor: the first 4 KiB of
// the last region become an allocated region of their own, regions below
// 1 MiB are dropped, and the old HOB is retired by clearing its name.
#include "services/S3Smram.h"

#include "base/Attributes.h"
#include "services/Hob.h"

namespace sip {

namespace {

// HOB data need not be 8-byte aligned, so the 64-bit fields are accessed
// without assuming it.
typedef uint64_t Qword __attribute__((may_alias, aligned(1)));
typedef uint32_t Dword __attribute__((may_alias, aligned(1)));

constexpr uint32_t DescriptorSize = sizeof(EFI_SMRAM_DESCRIPTOR);
constexpr uint32_t BlockHeaderSize = offsetof(EFI_SMRAM_HOB_DESCRIPTOR_BLOCK, Descriptor);
constexpr uint32_t GuidHobHeaderSize = sizeof(EFI_HOB_GUID_TYPE);
// The rebuilt HOB, 32 * n + 64 bytes in all, must fit CreateHob's length.
constexpr uint32_t MaxRegions =
    (MaxHobLength - GuidHobHeaderSize - BlockHeaderSize) / DescriptorSize - 1;
static_assert(MaxRegions == 2045, "2045 regions fill the largest rebuilt HOB");

constexpr uint32_t PhysicalStartAt = offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalStart);
constexpr uint32_t CpuStartAt = offsetof(EFI_SMRAM_DESCRIPTOR, CpuStart);
constexpr uint32_t PhysicalSizeAt = offsetof(EFI_SMRAM_DESCRIPTOR, PhysicalSize);
constexpr uint32_t RegionStateAt = offsetof(EFI_SMRAM_DESCRIPTOR, RegionState);

uint64_t Load64(const uint8_t *at) {
  return *reinterpret_cast<const Qword *>(at);
}

void Store64(uint8_t *at, uint64_t value) {
  *reinterpret_cast<Qword *>(at) = value;
}

uint32_t Load32(const uint8_t *at) {
  return *reinterpret_cast<const Dword *>(at);
}

void Store32(uint8_t *at, uint32_t value) {
  *reinterpret_cast<Dword *>(at) = value;
}

uint8_t *DataOf(EFI_HOB_GENERIC_HEADER *hob) {
  return reinterpret_cast<uint8_t *>(hob) + GuidHobHeaderSize;
}

uint8_t *DescriptorAt(uint8_t *block, uint32_t index) {
  return block + BlockHeaderSize + DescriptorSize * index;
}

// Whether `hob` holds its block header and `descriptors` whole descriptors
// within its own HobLength. FindGuidHob gives only HOBs that lie whole inside
// the list, so descriptors it holds lie inside the list too.
bool HoldsDescriptors(const EFI_HOB_GENERIC_HEADER *hob, uint32_t descriptors) {
  if (descriptors > MaxHobLength / DescriptorSize) {
    return false;
  }
  const uint32_t needed = GuidHobHeaderSize + BlockHeaderSize + DescriptorSize * descriptors;
  return HobLengthOf(hob) >= needed;
}

// The reservation can be rebuilt only from a block that holds the regions it
// counts, has a last region of at least one block, and fits a new HOB.
bool CanRebuild(EFI_HOB_GENERIC_HEADER *hob) {
  if (!HoldsDescriptors(hob, 0)) {
    return false;
  }
  uint8_t *block = DataOf(hob);
  const uint32_t count = Load32(block);
  if (count == 0 || count > MaxRegions || !HoldsDescriptors(hob, count)) {
    return false;
  }
  return Load64(DescriptorAt(block, count - 1) + PhysicalSizeAt) >= S3SmramBlockSize;
}

// Descriptor[n] takes a copy of the last region and becomes its remainder;
// Descriptor[n - 1] becomes the allocated 4 KiB block.
void SplitLastRegion(uint8_t *block, uint32_t n) {
  uint8_t *head = DescriptorAt(block, n - 1);
  uint8_t *rest = DescriptorAt(block, n);
  CopyBytes(rest, head, DescriptorSize);
  Store64(head + RegionStateAt, Load64(head + RegionStateAt) | EFI_ALLOCATED);
  Store64(head + PhysicalSizeAt, S3SmramBlockSize);
  Store64(rest + PhysicalStartAt, Load64(rest + PhysicalStartAt) + S3SmramBlockSize);
  Store64(rest + CpuStartAt, Load64(rest + CpuStartAt) + S3SmramBlockSize);
  Store64(rest + PhysicalSizeAt, Load64(rest + PhysicalSizeAt) - S3SmramBlockSize);
}

bool IsLowRegion(const uint8_t *descriptor) {
  return Load64(descriptor + PhysicalSizeAt) != 0 &&
         Load64(descriptor + PhysicalStartAt) < LowMemoryLimit;
}

// The regions kept close up in their order; the slots they leave at the end
// are zero-filled and no longer counted.
void DropLowRegions(uint8_t *block) {
  const uint32_t count = Load32(block);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t *descriptor = DescriptorAt(block, i);
    if (IsLowRegion(descriptor)) {
      continue;
    }
    CopyBytes(DescriptorAt(block, kept), descriptor, DescriptorSize);
    ++kept;
  }
  ZeroBytes(DescriptorAt(block, kept), DescriptorSize * (count - kept));
  Store32(block, kept);
}

}  // namespace

// A block that cannot be rebuilt, or a new HOB that cannot be created, leaves
// the list as it was: the old HOB keeps its name and its regions. So does a
// new HOB that a walk of the list from the old one does not reach whole (a
// HOB between them that runs past the list's end, or a foundation that does
// not extend the PHIT's end over it): it would never be found.
SIP_STEP EFI_STATUS ReserveS3Smram() {
  EFI_HOB_GENERIC_HEADER *list = HobListStart();
  EFI_HOB_GENERIC_HEADER *old = FindGuidHobIn(list, &SmramReserveHobGuid);
  if (old == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (!CanRebuild(old)) {
    return EFI_INVALID_PARAMETER;
  }
  uint8_t *oldBlock = DataOf(old);
  const uint32_t n = Load32(oldBlock);
  uint8_t *block = static_cast<uint8_t *>(
      AddGuidHob(&SmramReserveHobGuid, BlockHeaderSize + DescriptorSize * (n + 1)));
  if (block == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyBytes(block, oldBlock, BlockHeaderSize + DescriptorSize * n);
  Store32(block, n + 1);
  SplitLastRegion(block, n);
  DropLowRegions(block);
  if (!ReachesHob(list, old,
                  reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(block - GuidHobHeaderSize))) {
    return EFI_ABORTED;
  }
  ZeroBytes(reinterpret_cast<uint8_t *>(old) + offsetof(EFI_HOB_GUID_TYPE, Name), sizeof(EFI_GUID));
  return EFI_SUCCESS;
}

// The block split off by ReserveS3Smram stands just before the remainder,
// which is the last descriptor.
SIP_STEP EFI_STATUS PublishS3SmramDescriptor() {
  EFI_HOB_GENERIC_HEADER *hob = FindGuidHob(&SmramReserveHobGuid);
  if (hob == nullptr) {
    return EFI_NOT_FOUND;
  }
  uint8_t *published =
      static_cast<uint8_t *>(AddGuidHob(&S3SmramDescriptorHobGuid, DescriptorSize));
  if (published == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (!HoldsDescriptors(hob, 0)) {
    return EFI_SUCCESS;
  }
  uint8_t *block = DataOf(hob);
  const uint32_t count = Load32(block);
  if (count < 2 || !HoldsDescriptors(hob, count - 1)) {
    return EFI_SUCCESS;
  }
  CopyBytes(published, DescriptorAt(block, count - 2), DescriptorSize);
  return EFI_SUCCESS;
}

}  // namespace sip
