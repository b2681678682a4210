// The image engine's service-call layer: the services page (the table, one
// slot per member, the read-only variable PPI and the descriptors of the
// foundation's own PPIs) and the calls the image makes through it, served by
// the simulated foundation with guest memory read and written for it.
#include <algorithm>
#include <cstring>
#include <optional>

#include "base/Pi.h"
#include "emu/ImageMachine.h"
#include "sim/PpiDescriptors.h"

namespace emu {
namespace {

// Bounds what one GetVariable call can make the host do: a name with no terminator is cut after
// 1024 characters, and the caller's buffer size is capped at 64 KiB before a host buffer of that
// size is allocated.
constexpr uint32_t MaxVariableName = 1024;
constexpr uint32_t MaxVariableData = 0x10000;

}  // namespace

// Builds the page in a host buffer and maps that buffer itself, so services_ must outlive the
// mapping and later host writes to it show in the guest. Each callable address holds a single ret:
// the entry put in hooks_ makes the host do the work when execution reaches it, and the ret then
// takes the image back to its caller with the status in EAX.
void Machine::mapServicesPage() {
  services_ = std::make_unique<PageBuffer>(sim::ServicesPageSize);
  uint8_t *p = services_->bytes.get();
  auto put32 = [&](uint32_t address, uint32_t v) {
    std::memcpy(p + (address - sim::ServicesPage), &v, 4);
  };
  std::memset(p, 0xCC, 0x1000);  // int3 outside the slots
  put32(ServicesPointer, ServicesTable);
  const uint64_t signature = sip::PeiServicesSignature;
  std::memcpy(p + (ServicesTable - sim::ServicesPage), &signature, 8);
  put32(ServicesTable + 8, sip::PeiServicesRevision);
  // The header size is the offset just past the last member, so it covers the whole table.
  put32(ServicesTable + 12, PeiServiceOffset(sip::PeiServiceCount));
  put32(ServicesTable + 16, 0);
  put32(ServicesTable + 20, 0);
  for (unsigned i = 0; i < sip::PeiServiceCount; ++i) {
    // Member 3, for example, gets its ret at ServicesPage + 0x118. The slots run up to
    // GetVariableSlot at 0x200, which leaves room for 32 members.
    const uint32_t slot = ServiceSlots + 8 * i;
    put32(ServicesTable + PeiServiceOffset(i), slot);
    p[slot - sim::ServicesPage] = 0xC3;  // ret
    hooks_[slot].push_back({Action::Service, i});
  }
  put32(VariablePpi, GetVariableSlot);
  put32(VariablePpi + 4, NextVariableSlot);
  p[GetVariableSlot - sim::ServicesPage] = 0xC3;
  p[NextVariableSlot - sim::ServicesPage] = 0xC3;
  hooks_[GetVariableSlot].push_back({Action::GetVariable, 0});
  hooks_[NextVariableSlot].push_back({Action::NextVariable, 0});
  std::memcpy(p + (ConfigGuidCopy - sim::ServicesPage), sim::PlatformConfigPpiGuid.data(), 16);
  std::memcpy(p + (VariableGuidCopy - sim::ServicesPage), sim::ReadOnlyVariable2PpiGuid.data(), 16);
  put32(ConfigDescriptor, LastPpiDescriptor);
  put32(ConfigDescriptor + 4, ConfigGuidCopy);
  put32(ConfigDescriptor + DescriptorPpi, sim::PlatformConfigAddress);  // each boot: the board's
  put32(VariableDescriptor, LastPpiDescriptor);
  put32(VariableDescriptor + 4, VariableGuidCopy);
  put32(VariableDescriptor + 8, VariablePpi);
  // Clears the int3 filler from the last 16 bytes of the first page and zeroes the 0x1000 bytes
  // after it. It has to come before the services pointer is stored below the IDT, or it would wipe
  // it.
  std::memset(p + 0xFF0, 0, 0x1010);
  put32(sim::IdtBase - 4, ServicesPointer);  // PI IA-32: the services pointer below the IDT
  Check(uc_mem_map_ptr(uc_, sim::ServicesPage, 0x1000, UC_PROT_READ | UC_PROT_EXEC, p),
        "mapping the services page");
  Check(uc_mem_map_ptr(uc_, sim::IdtBase, sim::ServicesPageSize - 0x1000, UC_PROT_READ, p + 0x1000),
        "mapping the IDT");
}

uint32_t Machine::read32(uint32_t address) {
  uint32_t v = 0;
  readBytes(address, &v, 4);
  return v;
}

// On failure the destination is zeroed as well as the fault raised, so callers that ignore the
// result, such as read32, go on with zeros and not with stale host bytes. Addresses from MmioBase
// up are refused before Unicorn is asked.
bool Machine::readBytes(uint32_t address, void *to, size_t length) {
  if (address >= sim::MmioBase || uc_mem_read(uc_, address, to, length) != UC_ERR_OK) {
    fault(address, "a service read unmapped guest memory");
    std::memset(to, 0, length);
    return false;
  }
  return true;
}

// The order of the checks matters. Flash takes a write anywhere in the image first and reports
// success, as the image would see it; then a writable section is written through its host buffer,
// since its pages are mapped read-only.
bool Machine::writeBytes(uint32_t address, const void *from, size_t length) {
  if (dropIntoFlash(address, length, from)) {
    return true;
  }
  // The whole range must lie in one writable section: 4 bytes at offset 0x1E of a 0x20-byte
  // section do not fit the 2 left, so the write goes on to the fault below.
  if (inWritableImage(address, length)) {
    std::memcpy(image_->bytes.get() + (address - details.loadBase), from, length);
    return true;
  }
  const bool image = inImage(address);
  const bool services =
      address >= sim::ServicesPage && address - sim::ServicesPage < sim::ServicesPageSize;
  // uc_mem_write does not honour page protections, so the image and the services page have to be
  // refused here by address.
  if (image || services || address >= sim::MmioBase ||
      uc_mem_write(uc_, address, from, length) != UC_ERR_OK) {
    fault(address, "a service was asked to write to read-only or unmapped memory");
    return false;
  }
  return true;
}

// At a slot ESP still points at the return address, so arg(0) is the services pointer and the
// service's own parameters start at arg(1). The status goes back in EAX.
void Machine::serve(sim::PeiSlot slot) {
  switch (slot) {
    case sim::PeiSlot::InstallPpi:
      serveInstallPpi();
      return;
    case sim::PeiSlot::LocatePpi:
      serveLocatePpi();
      return;
    case sim::PeiSlot::GetHobList: {
      uint32_t list = 0;
      const uint32_t status = foundation_->getHobList(&list);
      // The output is written only on success and only through a non-null pointer; the status is
      // returned either way.
      if (status == sim::Status32Success && arg(1) != 0) {
        write32(arg(1), list);
      }
      setReg(UC_X86_REG_EAX, status);
      return;
    }
    case sim::PeiSlot::CreateHob: {
      uint32_t hob = 0;
      // 16-bit parameters take a full 32-bit stack slot, so the upper half is cut off and not
      // relied on.
      const uint32_t status = foundation_->createHob(static_cast<uint16_t>(arg(1)),
                                                     static_cast<uint16_t>(arg(2)), &hob);
      if (status == sim::Status32Success && arg(3) != 0) {
        write32(arg(3), hob);
      }
      setReg(UC_X86_REG_EAX, status);
      return;
    }
    default:
      setReg(UC_X86_REG_EAX, foundation_->unexpected(sim::PeiServiceNames[sim::SlotIndex(slot)]));
      return;
  }
}

// An IA-32 descriptor: Flags, then the GUID pointer, then the interface. A
// descriptor whose GUID is read is listed in the details.
class Machine::GuestDescriptors final : public sim::PpiDescriptorMemory {
 public:
  explicit GuestDescriptors(Machine &m) : m_(m) {}
  // Remembers the descriptor for guid(), which is handed only the GUID's address; it must
  // therefore be called before guid() for the same descriptor.
  uint64_t guidPointer(uint64_t descriptor) override {
    descriptor_ = static_cast<uint32_t>(descriptor);
    return m_.read32(descriptor_ + DescriptorGuid);
  }
  uint32_t flags(uint64_t descriptor) override {
    return m_.read32(static_cast<uint32_t>(descriptor) + DescriptorFlags);
  }
  uint64_t ppi(uint64_t descriptor) override {
    return m_.read32(static_cast<uint32_t>(descriptor) + DescriptorPpi);
  }
  bool guid(uint64_t address, sim::Guid *out) override {
    if (!m_.readBytes(static_cast<uint32_t>(address), out->data(), out->size())) {
      return false;
    }
    // Both lists grow together and only after a successful read, so equal indexes belong to the
    // same descriptor.
    m_.details.descriptors.push_back(descriptor_);
    m_.details.descriptorGuids.push_back(static_cast<uint32_t>(address));
    return true;
  }

 private:
  Machine &m_;
  uint32_t descriptor_ = 0;
};

void Machine::serveInstallPpi() {
  GuestDescriptors memory(*this);
  const std::optional<uint32_t> status = sim::InstallFirstPpi(*foundation_, arg(1), memory);
  // Without a status EAX is left as it was.
  if (status) {
    setReg(UC_X86_REG_EAX, *status);
  }
}

void Machine::serveLocatePpi() {
  sim::Guid guid{};
  readBytes(arg(1), guid.data(), guid.size());
  const uint32_t instance = arg(2);
  const uint32_t descriptorOut = arg(3);
  const uint32_t ppiOut = arg(4);
  sim::PpiRef ref;
  // The foundation is told which outputs the caller supplied, as it never sees the guest pointers
  // themselves.
  const uint32_t status =
      foundation_->locatePpi(guid, instance, &ref, descriptorOut != 0, ppiOut != 0);
  if (status != sim::Status32Success) {
    setReg(UC_X86_REG_EAX, status);
    return;
  }
  // The foundation's answer becomes a guest address here; its own PPIs are represented by the two
  // descriptors built on the services page.
  const uint32_t descriptor =
      static_cast<uint32_t>(sim::LocatedDescriptor(ref, ConfigDescriptor, VariableDescriptor));
  if (descriptorOut != 0) {
    write32(descriptorOut, descriptor);
  }
  if (ppiOut != 0) {
    // The interface is read from the descriptor in guest memory, so for ConfigDescriptor it is
    // whatever address that field holds in this boot.
    write32(ppiOut, read32(descriptor + DescriptorPpi));
  }
  setReg(UC_X86_REG_EAX, status);
}

void Machine::serveGetVariable() {
  const uint32_t nameAddress = arg(1);
  sim::Guid guid{};
  readBytes(arg(2), guid.data(), guid.size());
  const bool attributesWanted = arg(3) != 0;
  const uint32_t sizeAddress = arg(4);
  const uint32_t dataAddress = arg(5);
  std::u16string name;
  // Reads one character at a time because the length is unknown: a larger read could run past the
  // terminator into unmapped memory and fault a valid call. A fault ends the loop through stop_.
  for (uint32_t i = 0; i < MaxVariableName && stop_ == Stop::None; ++i) {
    uint16_t c = 0;
    readBytes(nameAddress + 2 * i, &c, 2);
    if (c == 0) {
      break;
    }
    name.push_back(static_cast<char16_t>(c));
  }
  uint32_t size = sizeAddress == 0 ? 0 : std::min(read32(sizeAddress), MaxVariableData);
  std::vector<uint8_t> buffer(size);
  // A fault while reading the arguments ends the call before the foundation is asked, so it does
  // not act on zeroed arguments.
  if (stop_ != Stop::None) {
    return;
  }
  const uint32_t status =
      foundation_->getVariable(name, guid, attributesWanted, sizeAddress == 0 ? nullptr : &size,
                               dataAddress == 0 ? nullptr : buffer.data());
  // Written back whatever the status, so that a caller whose buffer is too small can learn the
  // size it needs.
  if (sizeAddress != 0) {
    write32(sizeAddress, size);
  }
  // The foundation may have changed size, so it is checked against the host buffer before that
  // many bytes are copied out.
  if (status == sim::Status32Success && dataAddress != 0 && size <= buffer.size()) {
    writeBytes(dataAddress, buffer.data(), size);
  }
  if (status == sim::Status32Success && attributesWanted) {
    write32(arg(3), sim::VariableAttributes);
  }
  setReg(UC_X86_REG_EAX, status);
}

}  // namespace emu
