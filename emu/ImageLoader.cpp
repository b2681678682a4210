// The image engine's loader and mapper: the image loaded and relocated at its
// base, its pages mapped with the protections its sections need, the stack,
// and the image as RAM or as flash (writes completed, or dropped and listed).
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "emu/ImageMachine.h"
#include "sim/Layout.h"

namespace emu {

const LoadedSection *FindSection(const std::vector<LoadedSection> &sections, uint32_t address,
                                 uint32_t length) {
  for (const LoadedSection &s : sections) {
    if (address >= s.start && address - s.start < s.size &&
        length <= s.size - (address - s.start)) {
      return &s;
    }
  }
  return nullptr;
}

void Machine::load(const std::vector<uint8_t> &bytes, const img::Image &image) {
  std::vector<uint8_t> memory;
  std::string error;
  if (!img::LoadImage(bytes, image, options_->loadBase, &memory, &error)) {
    throw std::runtime_error("image engine: " + error);
  }
  const uint32_t base = options_->loadBase;
  const uint64_t end = static_cast<uint64_t>(base) + AlignUp(image.sizeOfImage, PageSize);
  auto overlaps = [&](uint64_t start, uint64_t size) { return base < start + size && start < end; };
  if (base % PageSize != 0 || base == 0 || overlaps(sim::StackBase, sim::StackSize) ||
      overlaps(sim::ServicesPage, sim::ServicesPageSize) ||
      overlaps(sim::ArenaBase, sim::ArenaSize) || end > sim::MmioBase) {
    throw std::runtime_error("image engine: load base " + Hex(base) +
                             " is not page aligned or puts the image over other guest memory");
  }
  imageSize_ = AlignUp(image.sizeOfImage, PageSize);
  image_ = std::make_unique<PageBuffer>(imageSize_);
  std::copy(memory.begin(), memory.end(), image_->bytes.get());
  pristine_.assign(image_->bytes.get(), image_->bytes.get() + imageSize_);
  details.loadBase = base;
  details.entryPoint = base + image.entryPoint;
  for (const img::Section &s : image.sections) {
    details.sections.push_back(
        {s.name, base + s.virtualAddress, s.virtualSize, s.writable(), s.executable()});
  }
  // Unicorn protects whole pages and the sections share pages (0x20
  // alignment), so no image page is writable: writes into a writable section
  // are completed by the write-protection hook, every other write faults
  // there with its exact address. Pages holding code are executable.
  uint32_t runStart = 0;
  uint32_t runPerms = 0;
  for (uint32_t page = 0; page <= imageSize_; page += PageSize) {
    uint32_t perms = UC_PROT_READ;
    for (const img::Section &s : image.sections) {
      if (s.executable() && s.virtualAddress < page + PageSize &&
          s.virtualAddress + s.virtualSize > page) {
        perms |= UC_PROT_EXEC;
      }
    }
    if (page == imageSize_ || (page != 0 && perms != runPerms)) {
      Check(uc_mem_map_ptr(uc_, base + runStart, page - runStart, runPerms,
                           image_->bytes.get() + runStart),
            "mapping the image");
      runStart = page;
    }
    runPerms = perms;
  }
  scanInstructions();
}

void Machine::scanInstructions() {
  for (const LoadedSection &s : details.sections) {
    if (!s.executable) {
      continue;
    }
    const uint32_t from = s.start - details.loadBase;
    markSpecials(s.start, image_->bytes.get() + from, s.size);
  }
}

void Machine::markSteps(const img::LinkMap &map) {
  for (const StepAt &s : StepEntries(map)) {
    const uint32_t id = s.id;
    const uint32_t at = details.loadBase + s.rva;
    if (FindSection(details.sections, at, 1) == nullptr ||
        !FindSection(details.sections, at, 1)->executable) {
      continue;
    }
    markStep(at, id);
    ++details.stepMarkers;
  }
}

// The functions whose bodies are the PM-timer waits; the instructions spent
// in them are counted apart from the rest of the boot.
void Machine::markWaits(const img::LinkMap &map) {
  GuestMachine::markWaits(details.loadBase, map);
}

void Machine::mapStack() {
  stack_ = std::make_unique<PageBuffer>(sim::StackSize);
  std::memset(stack_->bytes.get(), StackPattern, sim::StackSize);
  Check(uc_mem_map_ptr(uc_, sim::StackBase, sim::StackSize, UC_PROT_READ | UC_PROT_WRITE,
                       stack_->bytes.get()),
        "mapping the stack");
}

bool Machine::inWritableImage(uint32_t address, size_t length) const {
  const LoadedSection *s = FindSection(details.sections, address, static_cast<uint32_t>(length));
  return s != nullptr && s->writable;
}

bool Machine::dropIntoFlash(uint32_t address, size_t length, const void *from) {
  if (!flash_ || !inImage(address)) {
    return false;
  }
  DroppedWrite dropped{address, static_cast<uint32_t>(length), 0};
  std::memcpy(&dropped.value, from, std::min(length, sizeof dropped.value));
  details.droppedWrites.push_back(dropped);
  return true;
}

// Image pages are never mapped writable, so every write into the image
// arrives here.
bool Machine::WriteProtHook(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t value,
                            void *self) {
  Machine &m = Self<Machine>(self);
  const uint32_t a = static_cast<uint32_t>(address);
  if (m.dropIntoFlash(a, static_cast<size_t>(size), &value)) {
    m.settleFlash();
    const uint32_t offset = a - m.details.loadBase;
    Overwritten &o = m.overwritten_;
    o.offset = offset;
    o.size = std::min({static_cast<uint32_t>(size), m.imageSize_ - offset,
                       static_cast<uint32_t>(sizeof o.bytes)});
    std::memcpy(o.bytes, m.image_->bytes.get() + offset, o.size);
    return true;
  }
  if (m.inWritableImage(a, static_cast<size_t>(size))) {
    std::memcpy(m.image_->bytes.get() + (a - m.details.loadBase), &value,
                static_cast<size_t>(size));
    return true;
  }
  m.fault(a, "write of " + std::to_string(size) + " bytes to read-only memory");
  return false;
}

bool Machine::InvalidHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                          void *self) {
  const char *what = InvalidAccessKind(type);
  Self<Machine>(self).fault(static_cast<uint32_t>(address),
                            std::string(what) + " of " + std::to_string(size) +
                                " bytes outside mapped or permitted memory");
  return false;
}

const LoadedSection *ImageDetails::sectionOf(uint32_t address, uint32_t length) const {
  return FindSection(sections, address, length);
}

}  // namespace emu
