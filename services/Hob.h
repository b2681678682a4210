// HOB list access. These find the services table on their own, through the
// pointer the foundation keeps just below the interrupt descriptor table.
#pragma once

#include "base/Pi.h"

namespace sip {

// The longest HOB CreateHob can make: its length is 16 bits.
constexpr uint32_t MaxHobLength = 0xFFFF;

extern const EFI_GUID SmramReserveHobGuid;       // {6DADF1D1-D4CC-4910-BB6E-82B1FD80FF3D}
extern const EFI_GUID S3SmramDescriptorHobGuid;  // {AF9FFD67-EC10-488A-9DFC-6CBF5EE22C2E}

const EFI_PEI_SERVICES **FindServicesTable();
EFI_HOB_GENERIC_HEADER *HobListStart();
// One past the last byte a walk of the list starting at `list` may read; the
// address of `list` itself when the list counts as empty.
uintptr_t HobListLimit(const EFI_HOB_GENERIC_HEADER *list);
// The first GUID HOB at or after `hob` that lies whole below `limit`, or null
// (`hob` at or below `limit`).
EFI_HOB_GENERIC_HEADER *NextGuidHob(EFI_HOB_GENERIC_HEADER *hob, uintptr_t limit);
// HobLength of a header at any alignment.
uint16_t HobLengthOf(const EFI_HOB_GENERIC_HEADER *hob);
bool GuidEquals(const EFI_GUID *a, const EFI_GUID *b);
// Forward byte copy: a destination that overlaps the source must lie below it.
void CopyBytes(void *destination, const void *source, uint32_t count);
void ZeroBytes(void *destination, uint32_t count);
// Copies a GUID byte by byte to `destination`, at any address.
void CopyGuid(void *destination, const EFI_GUID *source);
EFI_HOB_GENERIC_HEADER *FindGuidHob(const EFI_GUID *name);
// FindGuidHob over the list that starts at `list`, as HobListStart gave it.
EFI_HOB_GENERIC_HEADER *FindGuidHobIn(EFI_HOB_GENERIC_HEADER *list, const EFI_GUID *name);
// Whether the walk from GUID HOB `from` of that list reaches GUID HOB
// `target` whole inside the list's extent as the PHIT gives it now.
bool ReachesHob(EFI_HOB_GENERIC_HEADER *list, EFI_HOB_GENERIC_HEADER *from,
                EFI_HOB_GENERIC_HEADER *target);
EFI_HOB_GENERIC_HEADER *CreateHobOrNull(uint32_t length);
void *AddGuidHob(const EFI_GUID *name, uint32_t dataLength);

}  // namespace sip
