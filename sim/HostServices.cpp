// The PEI services of the host engine: a native services table whose members
// the module calls reach the simulated foundation, turning its guest
// addresses into host pointers; every other member reports itself as
// forbidden. The read-only variable PPI likewise.
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "sim/HostContext.h"
#include "sim/Layout.h"
#include "sim/PpiDescriptors.h"

namespace sim {

namespace {

Guid GuidOf(const sip::EFI_GUID *g) {
  Guid out{};
  if (g != nullptr) {
    std::memcpy(out.data(), g, out.size());
  }
  return out;
}

// Guest arena address -> host pointer, for addresses the foundation hands out.
void *HostAddress(uint32_t guest) {
  return Current().foundation->hostPointer(guest);
}

// Foundation statuses are 32-bit; on a 64-bit host the error bit moves to the top.
sip::EFI_STATUS Native(uint32_t status) {
  if (status & 0x80000000u) {
    return sip::EfiErrorBit | (status & 0x7FFFFFFFu);
  }
  return status;
}

// ---- The services table ----

// Host pointers are the descriptor's addresses.
class HostDescriptors final : public PpiDescriptorMemory {
 public:
  uint64_t guidPointer(uint64_t descriptor) override {
    return reinterpret_cast<uintptr_t>(At(descriptor)->Guid);
  }
  uint32_t flags(uint64_t descriptor) override {
    return static_cast<uint32_t>(At(descriptor)->Flags);
  }
  uint64_t ppi(uint64_t descriptor) override {
    return reinterpret_cast<uintptr_t>(At(descriptor)->Ppi);
  }
  bool guid(uint64_t address, Guid *out) override {
    *out = GuidOf(reinterpret_cast<const sip::EFI_GUID *>(static_cast<uintptr_t>(address)));
    return true;
  }

 private:
  static const sip::EFI_PEI_PPI_DESCRIPTOR *At(uint64_t descriptor) {
    return reinterpret_cast<const sip::EFI_PEI_PPI_DESCRIPTOR *>(
        static_cast<uintptr_t>(descriptor));
  }
};

sip::EFI_STATUS EFIAPI InstallPpiThunk(const sip::EFI_PEI_SERVICES **,
                                       const sip::EFI_PEI_PPI_DESCRIPTOR *list) {
  HostDescriptors memory;
  return Native(*InstallFirstPpi(*Current().foundation, reinterpret_cast<uintptr_t>(list), memory));
}

sip::EFI_STATUS EFIAPI LocatePpiThunk(const sip::EFI_PEI_SERVICES **, const sip::EFI_GUID *guid,
                                      sip::UINTN instance, sip::EFI_PEI_PPI_DESCRIPTOR **descriptor,
                                      sip::VOID **ppi) {
  Context &c = Current();
  PpiRef ref;
  const uint32_t status = c.foundation->locatePpi(GuidOf(guid), static_cast<uint32_t>(instance),
                                                  &ref, descriptor != nullptr, ppi != nullptr);
  if (status != Status32Success) {
    return Native(status);
  }
  auto *found = reinterpret_cast<sip::EFI_PEI_PPI_DESCRIPTOR *>(static_cast<uintptr_t>(
      LocatedDescriptor(ref, reinterpret_cast<uintptr_t>(&c.configDescriptor),
                        reinterpret_cast<uintptr_t>(&c.variableDescriptor))));
  if (descriptor != nullptr) {
    *descriptor = found;
  }
  if (ppi != nullptr) {
    *ppi = found->Ppi;
  }
  return sip::EFI_SUCCESS;
}

sip::EFI_STATUS EFIAPI GetHobListThunk(const sip::EFI_PEI_SERVICES **, sip::VOID **list) {
  uint32_t guest = 0;
  const uint32_t status = Current().foundation->getHobList(&guest);
  if (status == Status32Success && list != nullptr) {
    *list = HostAddress(guest);
  }
  return Native(status);
}

sip::EFI_STATUS EFIAPI CreateHobThunk(const sip::EFI_PEI_SERVICES **, sip::UINT16 type,
                                      sip::UINT16 length, sip::VOID **hob) {
  uint32_t guest = 0;
  const uint32_t status = Current().foundation->createHob(type, length, &guest);
  if (status == Status32Success && hob != nullptr) {
    *hob = HostAddress(guest);
  }
  return Native(status);
}

template <unsigned Slot>
sip::EFI_STATUS EFIAPI UnexpectedService() {
  return Native(Current().foundation->unexpected(PeiServiceNames[Slot]));
}

// ---- The read-only variable PPI ----

// Names longer than this are not variables the foundation holds.
constexpr size_t MaxVariableNameLength = 1024;

sip::EFI_STATUS EFIAPI GetVariableThunk(const sip::EFI_PEI_READ_ONLY_VARIABLE2_PPI *,
                                        const sip::CHAR16 *name, const sip::EFI_GUID *guid,
                                        sip::UINT32 *attributes, sip::UINTN *dataSize,
                                        sip::VOID *data) {
  std::u16string text;
  for (size_t i = 0; name != nullptr && i < MaxVariableNameLength && name[i] != 0; ++i) {
    text.push_back(static_cast<char16_t>(name[i]));
  }
  uint32_t size = 0;
  uint32_t *sizePointer = nullptr;
  if (dataSize != nullptr) {
    size = *dataSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(*dataSize);
    sizePointer = &size;
  }
  const uint32_t status = Current().foundation->getVariable(
      text, GuidOf(guid), attributes != nullptr, sizePointer, static_cast<uint8_t *>(data));
  if (dataSize != nullptr) {
    *dataSize = size;
  }
  if (status == Status32Success && attributes != nullptr) {
    *attributes = VariableAttributes;
  }
  return Native(status);
}

sip::EFI_STATUS EFIAPI NextVariableNameThunk(const sip::EFI_PEI_READ_ONLY_VARIABLE2_PPI *,
                                             sip::UINTN *, sip::CHAR16 *, sip::EFI_GUID *) {
  return Native(Current().foundation->nextVariableName());
}

template <unsigned... Slots>
void FillUnexpected(sip::EFI_PEI_UNUSED_SERVICE *slots, std::integer_sequence<unsigned, Slots...>) {
  ((slots[Slots] = &UnexpectedService<Slots>), ...);
}

// What each member of the host's table holds, chosen by the member's type:
// the thunk of a service the module calls; for every other the stub of its
// slot, which reports the call as forbidden; for the CPU I/O and PCI
// configuration PPIs a PPI whose every member is that slot's stub.
struct ServedMember {
  Context &c;
  const sip::EFI_PEI_UNUSED_SERVICE *unexpected;

  void operator()(sip::EFI_PEI_INSTALL_PPI &member, PeiSlot) const { member = &InstallPpiThunk; }
  void operator()(sip::EFI_PEI_LOCATE_PPI &member, PeiSlot) const { member = &LocatePpiThunk; }
  void operator()(sip::EFI_PEI_GET_HOB_LIST &member, PeiSlot) const { member = &GetHobListThunk; }
  void operator()(sip::EFI_PEI_CREATE_HOB &member, PeiSlot) const { member = &CreateHobThunk; }
  void operator()(sip::EFI_PEI_UNUSED_SERVICE &member, PeiSlot slot) const {
    member = unexpected[SlotIndex(slot)];
  }
  void operator()(sip::VOID *&member, PeiSlot slot) const {
    const auto forbidden = [&](auto &ppi) {
      for (sip::EFI_PEI_UNUSED_SERVICE &f : ppi) {
        f = unexpected[SlotIndex(slot)];
      }
      member = ppi;
    };
    if (slot == PeiSlot::CpuIo) {
      forbidden(c.cpuIo);
    } else if (slot == PeiSlot::PciCfg) {
      forbidden(c.pciCfg);
    } else {
      throw std::logic_error("host services: no PPI for the pointer member in this slot");
    }
  }
};

}  // namespace

// Members the module calls reach the foundation; every other member reports
// itself as forbidden. Every member is filled, from SIM_PEI_SERVICE_MEMBERS.
void BuildServices(Context &c) {
  sip::EFI_PEI_UNUSED_SERVICE unexpected[PeiServiceSlots];
  FillUnexpected(unexpected, std::make_integer_sequence<unsigned, PeiServiceSlots>{});

  sip::EFI_PEI_SERVICES &t = c.table;
  t.Hdr.Signature = sip::PeiServicesSignature;
  t.Hdr.Revision = sip::PeiServicesRevision;
  t.Hdr.HeaderSize = sizeof(sip::EFI_PEI_SERVICES);
  t.Hdr.CRC32 = 0;
  t.Hdr.Reserved = 0;
  const ServedMember serve{c, unexpected};
#define SIM_HOST_MEMBER(member) serve(t.member, PeiSlot::member);
  SIM_PEI_SERVICE_MEMBERS(SIM_HOST_MEMBER)
#undef SIM_HOST_MEMBER
  c.tablePointer = &c.table;
  c.variablePpi.GetVariable = &GetVariableThunk;
  c.variablePpi.NextVariableName = &NextVariableNameThunk;
  c.idt[0] = reinterpret_cast<uintptr_t>(c.services());

  constexpr sip::UINTN flags =
      sip::EFI_PEI_PPI_DESCRIPTOR_PPI | sip::EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  std::memcpy(&c.configGuid, PlatformConfigPpiGuid.data(), sizeof c.configGuid);
  std::memcpy(&c.variableGuid, ReadOnlyVariable2PpiGuid.data(), sizeof c.variableGuid);
  c.configDescriptor = {flags, &c.configGuid,
                        c.foundation->hostPointer(c.foundation->platformConfigRecord())};
  c.variableDescriptor = {flags, &c.variableGuid, &c.variablePpi};
}

}  // namespace sim
