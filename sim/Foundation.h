// The simulated PEI foundation: PPI database, HOB list, read-only variable
// store and the producer of the platform configuration record. It speaks in
// guest addresses over one arena of memory so the same model serves the host
// engine (which turns addresses into host pointers) and the image engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/Board.h"
#include "sim/Trace.h"

namespace sim {

// Statuses as 32-bit values, as the IA-32 image sees them.
constexpr uint32_t Status32Success = 0;
constexpr uint32_t Status32BufferTooSmall = 0x80000005;
constexpr uint32_t Status32OutOfResources = 0x80000009;
constexpr uint32_t Status32NotFound = 0x8000000E;
constexpr uint32_t Status32InvalidParameter = 0x80000002;
constexpr uint32_t Status32Unsupported = 0x80000003;

// Attributes GetVariable reports when the caller asks for them
// (non-volatile, boot-service and runtime access).
constexpr uint32_t VariableAttributes = 0x00000007;

// Members of EFI_PEI_SERVICES after the header, in table order: slot i is at
// offset 24 + i * pointer size. PeiCall entries carry the slot in `address`.
// Each slot is named once here; Foundation.cpp checks every name against the
// member's place in the table of Pi.h.
#define SIM_PEI_SERVICE_MEMBERS(X) \
  X(InstallPpi)                    \
  X(ReInstallPpi)                  \
  X(LocatePpi)                     \
  X(NotifyPpi)                     \
  X(GetBootMode)                   \
  X(SetBootMode)                   \
  X(GetHobList)                    \
  X(CreateHob)                     \
  X(FfsFindNextVolume)             \
  X(FfsFindNextFile)               \
  X(FfsFindSectionData)            \
  X(InstallPeiMemory)              \
  X(AllocatePages)                 \
  X(AllocatePool)                  \
  X(CopyMem)                       \
  X(SetMem)                        \
  X(ReportStatusCode)              \
  X(ResetSystem)                   \
  X(CpuIo)                         \
  X(PciCfg)                        \
  X(FfsFindFileByName)             \
  X(FfsGetFileInfo)                \
  X(FfsGetVolumeInfo)              \
  X(RegisterForShadow)             \
  X(FindSectionData3)              \
  X(FfsGetFileInfo2)               \
  X(ResetSystem2)                  \
  X(FreePages)

enum class PeiSlot : unsigned {
#define SIM_PEI_SLOT(member) member,
  SIM_PEI_SERVICE_MEMBERS(SIM_PEI_SLOT)
#undef SIM_PEI_SLOT
};
#define SIM_PEI_SLOT(member) +1
constexpr unsigned PeiServiceSlots = 0 SIM_PEI_SERVICE_MEMBERS(SIM_PEI_SLOT);
#undef SIM_PEI_SLOT
constexpr unsigned SlotIndex(PeiSlot slot) {
  return static_cast<unsigned>(slot);
}
extern const char *const PeiServiceNames[PeiServiceSlots];
// Slot of a member name, or PeiServiceSlots when it is not one.
unsigned PeiServiceSlot(const char *member);

struct PpiRef {
  enum class What : uint8_t { PlatformConfig, ReadOnlyVariable, Installed } what{};
  // PlatformConfig: guest address of the record, 0 for none; Installed: pointer as given.
  uint64_t ppi = 0;
  uint64_t descriptor = 0;  // Installed: descriptor as given
};

struct InstalledPpi {
  uint32_t flags = 0;
  Guid guid{};
  uint64_t descriptor = 0;  // as passed (host pointer or guest address), not compared
  uint64_t ppi = 0;         // interface pointer as found in the descriptor
  bool operator==(const InstalledPpi &o) const {
    return flags == o.flags && guid == o.guid && (ppi == 0) == (o.ppi == 0);
  }
};

extern const Guid PlatformConfigPpiGuid;
extern const Guid ReadOnlyVariable2PpiGuid;
extern const Guid SiliconInitDonePpiGuid;
extern const Guid InitMarkerHobGuid;
extern const Guid SmramReserveHobGuid;
extern const Guid S3SmramDescriptorHobGuid;
extern const Guid ProductVariableGuid;

// What a HOB body fresh from the simulated foundation's CreateHob holds,
// where nobody wrote.
constexpr uint8_t HobBodyFill = 0xA5;

// How the PHIT's address fields (EfiMemoryTop to EfiEndOfHobList) are
// written: as guest addresses, for the IA-32 image, which sees the arena at
// ArenaBase; or as the host addresses of the same bytes, for the module
// linked natively, which takes them for pointers. hobListBytes() gives guest
// addresses either way, so both engines' final states compare equal.
enum class PhitAddresses : uint8_t { Guest, Host };

// The configuration record as the producer gives it (PlatformConfigSize
// bytes: the board's fields, a fill byte elsewhere), and the data of one
// SMRAM reservation HOB (count, four padding bytes, the descriptors), as
// this foundation and the board producer of the real core both lay them out.
std::vector<uint8_t> PlatformConfigRecord(const Board &board);
std::vector<uint8_t> SmramReservationData(const SmramReservation &reservation);

class Foundation {
 public:
  Foundation(const Board &board, Trace &trace, PhitAddresses addresses = PhitAddresses::Guest);
  ~Foundation();
  Foundation(const Foundation &) = delete;
  Foundation &operator=(const Foundation &) = delete;

  // The arena: guest addresses ArenaBase .. ArenaBase + ArenaSize.
  uint8_t *arena();
  uint8_t *hostPointer(uint32_t guestAddress);  // into the arena; null outside it

  // Services. Each records one PeiCall entry. Statuses are 32-bit.
  uint32_t installPpi(uint32_t flags, const Guid &guid, uint64_t descriptor, uint64_t ppi);
  // `descriptorWanted`, `ppiWanted`: the caller gave somewhere to put the
  // descriptor, the interface; each is recorded as handed only then.
  uint32_t locatePpi(const Guid &guid, uint32_t instance, PpiRef *out,
                     bool descriptorWanted = false, bool ppiWanted = true);
  uint32_t getHobList(uint32_t *hobList);
  uint32_t createHob(uint16_t type, uint16_t length, uint32_t *hob);
  // `name` is the UTF-16 name converted by the engine; data is copied into
  // `buffer` (host memory, `*dataSize` bytes) when it fits.
  uint32_t getVariable(const std::u16string &name, const Guid &guid, bool attributesWanted,
                       uint32_t *dataSize, uint8_t *buffer);
  uint32_t nextVariableName();
  // A member the module must not call: recorded with FlagForbidden.
  uint32_t unexpected(const char *member);

  // Whether a PPI of `guid` is installed, as a dispatcher asks it: no call
  // of the module's, nothing recorded.
  bool ppiInstalled(const Guid &guid) const;
  // The guest address of the configuration record the configuration PPI
  // carries as its interface; 0 when the board has no record.
  uint32_t platformConfigRecord() const;

  const std::vector<InstalledPpi> &installedPpis() const;
  // HOB list bytes from the PHIT HOB through the end-of-list HOB.
  std::vector<uint8_t> hobListBytes() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace sim
