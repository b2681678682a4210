#include "ImageEngine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "EmuSupport.h"
#include "Foundation.h"
#include "InstructionLength.h"
#include "LinkMap.h"
#include "PeImage.h"
#include "PeiCoreEngine.h"
#include "Pi.h"
#include "Platform.h"
#include "Text.h"

namespace emu {
namespace {

constexpr uint8_t StackPattern = 0xA5;
constexpr uint32_t EflagsReserved = 0x2;
constexpr uint32_t EflagsIf = 0x200;
constexpr uint32_t MaxVariableName = 1024;
constexpr uint32_t MaxVariableData = 0x10000;

// The services page, in guest memory.
constexpr uint32_t ServicesPointer = sim::ServicesPage;  // holds the table's address
constexpr uint32_t ServicesTable = sim::ServicesPage + 0x010;
constexpr uint32_t VariablePpi = sim::ServicesPage + 0x0A0;
constexpr uint32_t ConfigDescriptor = sim::ServicesPage + 0x0B0;
constexpr uint32_t VariableDescriptor = sim::ServicesPage + 0x0C0;
constexpr uint32_t ConfigGuidCopy = sim::ServicesPage + 0x0D0;
constexpr uint32_t VariableGuidCopy = sim::ServicesPage + 0x0E0;
constexpr uint32_t ServiceSlots = sim::ServicesPage + 0x100;  // 8 bytes per member
constexpr uint32_t GetVariableSlot = sim::ServicesPage + 0x200;
constexpr uint32_t NextVariableSlot = sim::ServicesPage + 0x208;
constexpr uint32_t StopSlot = sim::ServicesPage + 0x210;
constexpr uint32_t IdtLimit = 256 * 8 - 1;

enum ServiceIndex : unsigned {
  InstallPpiSlot = 0,
  LocatePpiSlot = 2,
  GetHobListSlot = 6,
  CreateHobSlot = 7
};

enum class Action : uint8_t {
  Service,
  GetVariable,
  NextVariable,
  Special,  // value: the Special
  Step
};
struct Hook {
  Action action;
  uint32_t value;  // service index or step id
};

enum class Stop : uint8_t { None, Budget, Time, AccessLimit, Fault };

// Blocks run between two looks at the clock for the time budget.
constexpr uint64_t BlocksPerClockCheck = 1024;

class Machine {
 public:
  explicit Machine(const ImageOptions &options)
      : options_(&options),
        eachInstruction_(options.countEachInstruction),
        watchArena_(static_cast<bool>(options.onArenaAccess)),
        flash_(options.flash) {
    Check(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), "uc_open");
  }
  ~Machine() {
    if (uc_ != nullptr) {
      uc_close(uc_);
    }
  }
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // Once per machine, after load and the map: services page, stack, hooks.
  void setUp();
  // Before every boot: fresh platform and foundation for `board`, the image,
  // stack, arena mapping, registers and counters as a new machine has them.
  void prepare(const sim::Board &board, const ImageOptions &options);
  sim::BootResult run(uint32_t fileHandle);
  void load(const std::vector<uint8_t> &bytes, const img::Image &image);
  void markSteps(const img::LinkMap &map);
  void markWaits(const img::LinkMap &map);
  std::vector<uint8_t> imageBytes() const {
    return {image_->bytes.get(), image_->bytes.get() + imageSize_};
  }
  ImageDetails details;

 private:
  void mapServicesPage();
  void mapStack();
  void scanInstructions();
  void installHooks();
  // Guest memory helpers for the services.
  uint32_t read32(uint32_t address);
  bool readBytes(uint32_t address, void *to, size_t length);
  bool writeBytes(uint32_t address, const void *from, size_t length);
  void write32(uint32_t address, uint32_t value) { writeBytes(address, &value, 4); }
  uint32_t arg(unsigned index) { return read32(reg(UC_X86_REG_ESP) + 4 + 4 * index); }
  uint32_t reg(int id) {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void setReg(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }
  bool inWritableImage(uint32_t address, size_t length) const;
  bool inImage(uint32_t address) const {
    return address >= details.loadBase && address - details.loadBase < imageSize_;
  }
  // Flash: records a write into the image and drops it; false when the
  // write is not one flash takes (no flash, or outside the image).
  bool dropIntoFlash(uint32_t address, size_t length, const void *from);
  // Unicorn completes a write its protection hook lets pass, so a write
  // into flash is undone: the hook keeps the bytes it overwrites, and they
  // are put back before anything can see them (the next read of the image,
  // the next block, hook or service, the end of the boot).
  void settleFlash();
  void fault(uint32_t address, const std::string &what);
  void afterAccess();

  void onCode(uint32_t address);  // every instruction (countEachInstruction)
  void onBlock(uint32_t address, uint32_t size);
  void act(uint32_t address);  // the hooks of a hooked address
  // Instructions, and those inside the waits, in [from, to) of a block.
  struct Counted {
    uint32_t instructions = 0;
    uint32_t waits = 0;
    bool decoded = false;
  };
  Counted countRange(uint32_t from, uint32_t to);
  const uint8_t *hostCode(uint32_t address, size_t *available);
  bool inWait(uint32_t address) const;
  void skipTo(uint32_t to);
  void serve(unsigned slot);
  void serveInstallPpi();
  void serveLocatePpi();
  void serveGetVariable();

  static void CodeHook(uc_engine *, uint64_t address, uint32_t, void *self) {
    static_cast<Machine *>(self)->onCode(static_cast<uint32_t>(address));
  }
  static void AddressHook(uc_engine *, uint64_t address, uint32_t, void *self) {
    Machine &m = *static_cast<Machine *>(self);
    if (m.stop_ == Stop::None) {
      m.act(static_cast<uint32_t>(address));
    }
  }
  static void BlockHook(uc_engine *, uint64_t address, uint32_t size, void *self) {
    static_cast<Machine *>(self)->onBlock(static_cast<uint32_t>(address), size);
  }
  static uint32_t InHook(uc_engine *, uint32_t port, int size, void *self);
  static void OutHook(uc_engine *, uint32_t port, int size, uint32_t value, void *self);
  static uint64_t MmioRead(uc_engine *, uint64_t offset, unsigned size, void *self);
  static void MmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *self);
  static bool WriteProtHook(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t value,
                            void *self);
  static bool InvalidHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                          void *self);
  static void InterruptHook(uc_engine *, uint32_t number, void *self);
  static void ArenaHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                        void *self);
  static void FlashReadHook(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self) {
    static_cast<Machine *>(self)->settleFlash();
  }

  const ImageOptions *options_;
  const bool eachInstruction_;  // fixed for the machine: its hooks depend on it
  const bool watchArena_;       // the same
  const bool flash_;            // the same
  struct Overwritten {
    uint32_t offset = 0;  // in the image
    uint32_t size = 0;    // 0: nothing to put back
    uint8_t bytes[8] = {};
  };
  Overwritten overwritten_;
  sim::Trace trace_;
  std::unique_ptr<sim::Platform> platform_;
  std::unique_ptr<sim::Foundation> foundation_;
  std::vector<uint8_t> pristine_;  // the loaded image, restored before every boot
  bool arenaMapped_ = false;
  uc_engine *uc_ = nullptr;
  std::unique_ptr<PageBuffer> image_;
  std::unique_ptr<PageBuffer> services_;
  std::unique_ptr<PageBuffer> stack_;
  uint32_t imageSize_ = 0;
  std::unordered_map<uint32_t, std::vector<Hook>> hooks_;
  // One byte per image address from hookedFrom_: 1 where hooks_ has an entry.
  uint32_t hookedFrom_ = 0;
  std::vector<uint8_t> hooked_;
  uint64_t instructions_ = 0;
  // Counting per translated block: the counts of each block, by start
  // address and size (a block's bytes never change: the image is restored
  // as it was loaded), the block running now, and the clock.
  struct BlockCount {
    uint32_t size;
    Counted counted;
  };
  std::vector<BlockCount> imageBlocks_;  // by offset in the image; size 0: not counted yet
  std::unordered_map<uint64_t, BlockCount> blockCounts_;
  uint8_t *mappedArena_ = nullptr;
  uint32_t blockStart_ = 0;
  uint32_t blockEnd_ = 0;
  uint64_t blocks_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  struct Range {
    uint32_t start;
    uint32_t end;
  };
  std::vector<Range> waits_;  // the delay functions, guest addresses
  Stop stop_ = Stop::None;
  std::string error_;
};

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
    for (const SpecialAt &found : ScanSpecial(image_->bytes.get() + from, s.size)) {
      hooks_[s.start + found.offset].push_back(
          {Action::Special, static_cast<uint32_t>(found.what)});
    }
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
    std::vector<Hook> &list = hooks_[at];
    list.insert(list.begin(), {Action::Step, id});  // the step begins before its first instruction
    ++details.stepMarkers;
  }
}

// The functions whose bodies are the PM-timer waits; the instructions spent
// in them are counted apart from the rest of the boot.
void Machine::markWaits(const img::LinkMap &map) {
  for (const RvaRange &r : WaitFunctions(map)) {
    waits_.push_back({details.loadBase + r.start, details.loadBase + r.end});
  }
}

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
  put32(ServicesTable + 8, 0x00010046);  // PI revision
  put32(ServicesTable + 12, 24 + 4 * sip::PeiServiceCount);
  put32(ServicesTable + 16, 0);
  put32(ServicesTable + 20, 0);
  for (unsigned i = 0; i < sip::PeiServiceCount; ++i) {
    const uint32_t slot = ServiceSlots + 8 * i;
    put32(ServicesTable + 24 + 4 * i, slot);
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
  put32(ConfigDescriptor, 0x80000010);
  put32(ConfigDescriptor + 4, ConfigGuidCopy);
  put32(ConfigDescriptor + 8, sim::PlatformConfigAddress);
  put32(VariableDescriptor, 0x80000010);
  put32(VariableDescriptor + 4, VariableGuidCopy);
  put32(VariableDescriptor + 8, VariablePpi);
  std::memset(p + 0xFF0, 0, 0x1010);
  put32(sim::IdtBase - 4, ServicesPointer);  // PI IA-32: the services pointer below the IDT
  Check(uc_mem_map_ptr(uc_, sim::ServicesPage, 0x1000, UC_PROT_READ | UC_PROT_EXEC, p),
        "mapping the services page");
  Check(uc_mem_map_ptr(uc_, sim::IdtBase, sim::ServicesPageSize - 0x1000, UC_PROT_READ, p + 0x1000),
        "mapping the IDT");
}

void Machine::mapStack() {
  stack_ = std::make_unique<PageBuffer>(sim::StackSize);
  std::memset(stack_->bytes.get(), StackPattern, sim::StackSize);
  Check(uc_mem_map_ptr(uc_, sim::StackBase, sim::StackSize, UC_PROT_READ | UC_PROT_WRITE,
                       stack_->bytes.get()),
        "mapping the stack");
}

void Machine::installHooks() {
  uc_hook h;
  if (eachInstruction_) {
    Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&CodeHook), this, 1, 0),
          "code hook");
  } else {
    // Unicorn calls out only at block starts and at the hooked addresses.
    Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&BlockHook), this, 1, 0),
          "block hook");
    for (const auto &entry : hooks_) {
      Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&AddressHook), this,
                        entry.first, entry.first),
            "code hook");
    }
  }
  InstallHardwareHooks(
      uc_, this,
      {reinterpret_cast<void *>(&InHook), reinterpret_cast<void *>(&OutHook),
       reinterpret_cast<void *>(&WriteProtHook), reinterpret_cast<void *>(&InvalidHook),
       reinterpret_cast<void *>(&InterruptHook), &MmioRead, &MmioWrite});
  if (watchArena_) {
    Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void *>(&ArenaHook), this, sim::ArenaBase,
                      sim::ArenaBase + sim::ArenaSize - 1),
          "arena access hook");
  }
  if (flash_) {
    Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void *>(&FlashReadHook), this,
                      details.loadBase, details.loadBase + imageSize_ - 1),
          "flash read hook");
  }
}

void Machine::setUp() {
  mapServicesPage();
  mapStack();
  installHooks();
  hookedFrom_ = details.loadBase;
  imageBlocks_.assign(imageSize_, BlockCount{0, {}});
  hooked_.assign(imageSize_, 0);
  for (const auto &[address, list] : hooks_) {
    if (address - hookedFrom_ < imageSize_) {
      hooked_[address - hookedFrom_] = 1;
    }
  }
}

void Machine::prepare(const sim::Board &board, const ImageOptions &options) {
  options_ = &options;
  trace_.clear();
  foundation_.reset();
  platform_.reset();
  platform_ = std::make_unique<sim::Platform>(board, trace_);
  foundation_ = std::make_unique<sim::Foundation>(board, trace_);
  platform_->setAccessLimit(options.accessLimit);
  std::memcpy(image_->bytes.get(), pristine_.data(), pristine_.size());
  std::memset(stack_->bytes.get(), StackPattern, sim::StackSize);
  // Foundations of one thread mostly get back the arena the last one
  // released (cleared); then the mapping stands.
  if (!arenaMapped_ || mappedArena_ != foundation_->arena()) {
    if (arenaMapped_) {
      Check(uc_mem_unmap(uc_, sim::ArenaBase, sim::ArenaSize), "unmapping the previous arena");
    }
    Check(uc_mem_map_ptr(uc_, sim::ArenaBase, sim::ArenaSize, UC_PROT_READ | UC_PROT_WRITE,
                         foundation_->arena()),
          "mapping the foundation's arena");
    arenaMapped_ = true;
    mappedArena_ = foundation_->arena();
  }
  for (int r : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                UC_X86_REG_EDI}) {
    setReg(r, 0);
  }
  instructions_ = 0;
  stop_ = Stop::None;
  error_.clear();
  details.waitInstructions = 0;
  details.descriptors.clear();
  details.descriptorGuids.clear();
  details.faultAddress = 0;
  details.droppedWrites.clear();
  overwritten_.size = 0;
}

sim::BootResult Machine::run(uint32_t fileHandle) {
  sim::RegisterSnapshot before = platform_->snapshot();
  // cdecl: return address, then FileHandle, then PeiServices.
  const uint32_t esp = sim::StackTop - 12;
  const uint32_t frame[3] = {StopSlot, fileHandle, ServicesPointer};
  std::memcpy(stack_->bytes.get() + (esp - sim::StackBase), frame, sizeof frame);
  setReg(UC_X86_REG_ESP, esp);
  setReg(UC_X86_REG_EBP, 0);
  setReg(UC_X86_REG_EFLAGS, EflagsReserved | (platform_->interruptsEnabled() ? EflagsIf : 0));
  uc_x86_mmr idtr{0, sim::IdtBase, IdtLimit, 0};
  Check(uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr), "setting IDTR");

  // Counting per block, the block hook watches the clock; Unicorn's own
  // timeout would start a thread for every boot.
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_->timeBudgetMs);
  blocks_ = 0;
  const uc_err err = uc_emu_start(uc_, details.entryPoint, StopSlot,
                                  eachInstruction_ ? options_->timeBudgetMs * 1000 : 0, 0);
  settleFlash();
  const uint32_t eip = reg(UC_X86_REG_EIP);
  sim::BootResult result;
  if (stop_ == Stop::None && err != UC_ERR_OK) {
    fault(eip, std::string("emulation stopped: ") + uc_strerror(err));
  }
  if (stop_ == Stop::Fault) {
    result.outcome = sim::Outcome::Fault;
    result.error = error_;
  } else if (stop_ == Stop::AccessLimit || platform_->overrun()) {
    result.outcome = sim::Outcome::AccessLimit;
    result.error = "access limit reached at EIP " + Hex(eip);
  } else if (stop_ == Stop::Budget) {
    result.outcome = sim::Outcome::Hang;
    result.error = "instruction budget of " + std::to_string(options_->instructionBudget) +
                   " exhausted at EIP " + Hex(eip);
  } else if (stop_ == Stop::Time || eip != StopSlot) {
    result.outcome = sim::Outcome::Hang;
    result.error = "time budget of " + std::to_string(options_->timeBudgetMs) +
                   " ms exhausted at EIP " + Hex(eip);
  }
  const uint8_t *s = stack_->bytes.get();
  const uint8_t *touched =
      std::find_if(s, s + sim::StackSize, [](uint8_t b) { return b != StackPattern; });
  const uint32_t untouched = static_cast<uint32_t>(touched - s);
  result.peakStack = sim::StackSize - untouched;
  result.instructions = instructions_;
  result.state =
      sim::CollectFinalState(reg(UC_X86_REG_EAX), *platform_, *foundation_, std::move(before));
  result.trace = std::move(trace_);  // prepare() starts the next boot with an empty trace
  return result;
}

// Memory -------------------------------------------------------------------

bool Machine::inWritableImage(uint32_t address, size_t length) const {
  const LoadedSection *s = FindSection(details.sections, address, static_cast<uint32_t>(length));
  return s != nullptr && s->writable;
}

uint32_t Machine::read32(uint32_t address) {
  uint32_t v = 0;
  readBytes(address, &v, 4);
  return v;
}

bool Machine::readBytes(uint32_t address, void *to, size_t length) {
  if (address >= sim::MmioBase || uc_mem_read(uc_, address, to, length) != UC_ERR_OK) {
    fault(address, "a service read unmapped guest memory");
    std::memset(to, 0, length);
    return false;
  }
  return true;
}

bool Machine::writeBytes(uint32_t address, const void *from, size_t length) {
  if (dropIntoFlash(address, length, from)) {
    return true;
  }
  if (inWritableImage(address, length)) {
    std::memcpy(image_->bytes.get() + (address - details.loadBase), from, length);
    return true;
  }
  const bool image = inImage(address);
  const bool services =
      address >= sim::ServicesPage && address - sim::ServicesPage < sim::ServicesPageSize;
  if (image || services || address >= sim::MmioBase ||
      uc_mem_write(uc_, address, from, length) != UC_ERR_OK) {
    fault(address, "a service was asked to write to read-only or unmapped memory");
    return false;
  }
  return true;
}

void Machine::fault(uint32_t address, const std::string &what) {
  if (stop_ == Stop::Fault) {
    return;  // keep the first
  }
  stop_ = Stop::Fault;
  details.faultAddress = address;
  error_ = what + " at " + Hex(address);
  const LoadedSection *s = FindSection(details.sections, address, 1);
  if (s != nullptr) {
    error_ += " (" + s->name + "+" + Hex(address - s->start) + ")";
  }
  error_ += ", EIP " + Hex(reg(UC_X86_REG_EIP));
  uc_emu_stop(uc_);
}

void Machine::afterAccess() {
  if (platform_->overrun() && stop_ == Stop::None) {
    stop_ = Stop::AccessLimit;
    uc_emu_stop(uc_);
  }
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

void Machine::settleFlash() {
  if (overwritten_.size != 0) {
    std::memcpy(image_->bytes.get() + overwritten_.offset, overwritten_.bytes, overwritten_.size);
    overwritten_.size = 0;
  }
}

// Image pages are never mapped writable, so every write into the image
// arrives here.
bool Machine::WriteProtHook(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t value,
                            void *self) {
  Machine &m = *static_cast<Machine *>(self);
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
  const char *what = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT
                         ? "instruction fetch"
                     : type == UC_MEM_WRITE_UNMAPPED ? "write"
                                                     : "read";
  static_cast<Machine *>(self)->fault(static_cast<uint32_t>(address),
                                      std::string(what) + " of " + std::to_string(size) +
                                          " bytes outside mapped or permitted memory");
  return false;
}

void Machine::ArenaHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                        void *self) {
  Machine &m = *static_cast<Machine *>(self);
  m.options_->onArenaAccess(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                            static_cast<uint32_t>(size), m.foundation_->arena());
}

void Machine::InterruptHook(uc_engine *, uint32_t number, void *self) {
  Machine &m = *static_cast<Machine *>(self);
  m.fault(m.reg(UC_X86_REG_EIP), "processor exception " + std::to_string(number));
}

// Hardware -----------------------------------------------------------------

uint32_t Machine::InHook(uc_engine *, uint32_t port, int size, void *self) {
  Machine &m = *static_cast<Machine *>(self);
  if (m.stop_ != Stop::None) {
    return 0;
  }
  const uint32_t v = m.platform_->ioRead(static_cast<uint16_t>(port), static_cast<unsigned>(size));
  m.afterAccess();
  return v;
}

void Machine::OutHook(uc_engine *, uint32_t port, int size, uint32_t value, void *self) {
  Machine &m = *static_cast<Machine *>(self);
  if (m.stop_ != Stop::None) {
    return;
  }
  m.platform_->ioWrite(static_cast<uint16_t>(port), static_cast<unsigned>(size), value);
  m.afterAccess();
}

uint64_t Machine::MmioRead(uc_engine *, uint64_t offset, unsigned size, void *self) {
  Machine &m = *static_cast<Machine *>(self);
  if (m.stop_ != Stop::None) {
    return 0;
  }
  const uint32_t v = m.platform_->mmioRead(static_cast<uint32_t>(sim::MmioBase + offset), size);
  m.afterAccess();
  return v;
}

void Machine::MmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *self) {
  Machine &m = *static_cast<Machine *>(self);
  if (m.stop_ != Stop::None) {
    return;
  }
  m.platform_->mmioWrite(static_cast<uint32_t>(sim::MmioBase + offset), size,
                         static_cast<uint32_t>(value));
  m.afterAccess();
}

void Machine::onCode(uint32_t address) {
  settleFlash();
  if (stop_ != Stop::None) {
    return;
  }
  if (++instructions_ > options_->instructionBudget) {
    --instructions_;
    stop_ = Stop::Budget;
    uc_emu_stop(uc_);
    return;
  }
  if (inWait(address)) {
    ++details.waitInstructions;
  }
  // Most instructions are in the image and have no hook: the flat table of
  // the image answers for them before the hash map is asked.
  const uint32_t slot = address - hookedFrom_;
  if (slot < hooked_.size() && hooked_[slot] == 0) {
    return;
  }
  act(address);
}

bool Machine::inWait(uint32_t address) const {
  for (const Range &r : waits_) {
    if (address >= r.start && address < r.end) {
      return true;
    }
  }
  return false;
}

const uint8_t *Machine::hostCode(uint32_t address, size_t *available) {
  const uint32_t base = details.loadBase;
  if (address >= base && address - base < imageSize_) {
    *available = imageSize_ - (address - base);
    return image_->bytes.get() + (address - base);
  }
  if (address >= sim::ServicesPage && address - sim::ServicesPage < PageSize) {
    *available = PageSize - (address - sim::ServicesPage);
    return services_->bytes.get() + (address - sim::ServicesPage);
  }
  *available = 0;
  return nullptr;
}

Machine::Counted Machine::countRange(uint32_t from, uint32_t to) {
  Counted c;
  size_t available = 0;
  const uint8_t *code = hostCode(from, &available);
  if (code == nullptr || to - from > available) {
    return c;
  }
  for (uint32_t at = from; at < to;) {
    const unsigned length = InstructionLength(code + (at - from), to - at);
    if (length == 0) {
      return c;
    }
    ++c.instructions;
    c.waits += inWait(at) ? 1 : 0;
    at += length;
  }
  c.decoded = true;
  return c;
}

// A block is counted when it starts; the budget is kept to the instruction
// (a block that would pass it does not run, and the count is the budget).
void Machine::onBlock(uint32_t address, uint32_t size) {
  settleFlash();
  if (stop_ != Stop::None) {
    return;
  }
  // Blocks of the image are kept by offset; the few elsewhere (the service
  // slots) by address and size.
  BlockCount *entry = nullptr;
  const uint32_t offset = address - details.loadBase;
  if (offset < imageBlocks_.size()) {
    entry = &imageBlocks_[offset];
  } else {
    entry = &blockCounts_[uint64_t{address} << 32 | size];
  }
  if (entry->size != size) {
    *entry = {size, countRange(address, address + size)};
  }
  const Counted &c = entry->counted;
  if (!c.decoded) {
    fault(address, "cannot count the instructions of the block at " + Hex(address));
    return;
  }
  if (instructions_ + c.instructions > options_->instructionBudget) {
    instructions_ = options_->instructionBudget;
    stop_ = Stop::Budget;
    uc_emu_stop(uc_);
    return;
  }
  instructions_ += c.instructions;
  details.waitInstructions += c.waits;
  blockStart_ = address;
  blockEnd_ = address + size;
  if (++blocks_ % BlocksPerClockCheck == 0 && std::chrono::steady_clock::now() > deadline_) {
    stop_ = Stop::Time;
    uc_emu_stop(uc_);
  }
}

// Moving EIP from a hook ends the block there: what was counted of it past
// `to` runs again in the block that starts at `to`, and is counted there.
void Machine::skipTo(uint32_t to) {
  if (!eachInstruction_ && to > blockStart_ && to < blockEnd_) {
    const Counted rest = countRange(to, blockEnd_);
    instructions_ -= rest.instructions;
    details.waitInstructions -= rest.waits;
    blockEnd_ = to;
  }
  setReg(UC_X86_REG_EIP, to);
}

void Machine::act(uint32_t address) {
  settleFlash();
  const auto found = hooks_.find(address);
  if (found == hooks_.end()) {
    return;
  }
  for (const Hook &h : found->second) {
    switch (h.action) {
      case Action::Step:
        platform_->recordStep(h.value);
        break;
      case Action::Service:
        serve(h.value);
        break;
      case Action::GetVariable:
        serveGetVariable();
        break;
      case Action::NextVariable:
        setReg(UC_X86_REG_EAX, foundation_->nextVariableName());
        break;
      case Action::Special:
        if (ServeSpecial(uc_, *platform_, static_cast<Special>(h.value))) {
          skipTo(address + 2);
          afterAccess();
        }
        break;
    }
  }
}

// Services -----------------------------------------------------------------

void Machine::serve(unsigned slot) {
  switch (slot) {
    case InstallPpiSlot:
      serveInstallPpi();
      return;
    case LocatePpiSlot:
      serveLocatePpi();
      return;
    case GetHobListSlot: {
      uint32_t list = 0;
      const uint32_t status = foundation_->getHobList(&list);
      if (status == sim::Status32Success && arg(1) != 0) {
        write32(arg(1), list);
      }
      setReg(UC_X86_REG_EAX, status);
      return;
    }
    case CreateHobSlot: {
      uint32_t hob = 0;
      const uint32_t status = foundation_->createHob(static_cast<uint16_t>(arg(1)),
                                                     static_cast<uint16_t>(arg(2)), &hob);
      if (status == sim::Status32Success && arg(3) != 0) {
        write32(arg(3), hob);
      }
      setReg(UC_X86_REG_EAX, status);
      return;
    }
    default:
      setReg(UC_X86_REG_EAX, foundation_->unexpected(sim::PeiServiceNames[slot]));
      return;
  }
}

void Machine::serveInstallPpi() {
  // The module installs one descriptor per call; only the first of a list is
  // taken, as the host engine does.
  const uint32_t descriptor = arg(1);
  const uint32_t guidAddress = descriptor == 0 ? 0 : read32(descriptor + 4);
  if (guidAddress == 0) {
    setReg(UC_X86_REG_EAX, foundation_->installPpi(0, sim::Guid{}, descriptor, 0));
    return;
  }
  const uint32_t flags = read32(descriptor);
  const uint32_t ppi = read32(descriptor + 8);
  sim::Guid guid{};
  if (!readBytes(guidAddress, guid.data(), guid.size())) {
    return;
  }
  details.descriptors.push_back(descriptor);
  details.descriptorGuids.push_back(guidAddress);
  setReg(UC_X86_REG_EAX, foundation_->installPpi(flags, guid, descriptor, ppi));
}

void Machine::serveLocatePpi() {
  sim::Guid guid{};
  readBytes(arg(1), guid.data(), guid.size());
  const uint32_t instance = arg(2);
  const uint32_t descriptorOut = arg(3);
  const uint32_t ppiOut = arg(4);
  sim::PpiRef ref;
  const uint32_t status = foundation_->locatePpi(guid, instance, &ref);
  if (status != sim::Status32Success) {
    setReg(UC_X86_REG_EAX, status);
    return;
  }
  uint32_t descriptor = static_cast<uint32_t>(ref.descriptor);
  if (ref.what == sim::PpiRef::What::PlatformConfig) {
    descriptor = ConfigDescriptor;
  } else if (ref.what == sim::PpiRef::What::ReadOnlyVariable) {
    descriptor = VariableDescriptor;
  }
  if (descriptorOut != 0) {
    write32(descriptorOut, descriptor);
  }
  if (ppiOut != 0) {
    write32(ppiOut, read32(descriptor + 8));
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
  if (stop_ != Stop::None) {
    return;
  }
  const uint32_t status =
      foundation_->getVariable(name, guid, attributesWanted, sizeAddress == 0 ? nullptr : &size,
                               dataAddress == 0 ? nullptr : buffer.data());
  if (sizeAddress != 0) {
    write32(sizeAddress, size);
  }
  if (status == sim::Status32Success && dataAddress != 0 && size <= buffer.size()) {
    writeBytes(dataAddress, buffer.data(), size);
  }
  if (status == sim::Status32Success && attributesWanted) {
    write32(arg(3), sim::VariableAttributes);
  }
  setReg(UC_X86_REG_EAX, status);
}

struct CachedMachine {
  explicit CachedMachine(const ImageOptions &options) : machine(options) {}
  Machine machine;
  std::vector<uint8_t> bytes;
  std::string mapPath;
  std::string mapText;
  uint32_t loadBase = 0;
  bool countEachInstruction = false;
  bool watchArena = false;
  bool flash = false;
};

std::string SiblingMap(const std::string &imagePath) {
  const size_t dot = imagePath.rfind('.');
  const size_t slash = imagePath.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return imagePath + ".map";
  }
  return imagePath.substr(0, dot) + ".map";
}

}  // namespace

std::string DefaultImagePath() {
  return SIP_DEFAULT_IMAGE;
}
std::string DefaultTePath() {
  return SIP_DEFAULT_TE;
}
std::string DefaultMapPath() {
  return SIP_DEFAULT_MAP;
}
std::string DefaultFfsPath() {
  return SIP_DEFAULT_FFS;
}

const LoadedSection *ImageDetails::sectionOf(uint32_t address, uint32_t length) const {
  return FindSection(sections, address, length);
}

sim::BootResult RunImage(const sim::Board &board, const ImageOptions &options) {
  if (options.foundation == FoundationKind::PeiCore) {
    return RunUnderPeiCore(board, options);
  }
  std::string path = options.imagePath;
  if (path.empty()) {
    path = options.format == InputFormat::Te ? DefaultTePath() : DefaultImagePath();
  }
  std::vector<uint8_t> bytes;
  img::Image image;
  std::string error;
  if (!img::ReadFile(path, &bytes, &error) || !img::ParseImage(bytes, &image, &error)) {
    throw std::runtime_error("image engine: " + path + ": " + error);
  }
  const img::Format wanted =
      options.format == InputFormat::Te ? img::Format::Te : img::Format::Pe32;
  if (image.format != wanted) {
    throw std::runtime_error("image engine: " + path + " is not a " +
                             (wanted == img::Format::Te ? "TE" : "PE32") + " image");
  }
  if (image.machine != img::MachineI386) {
    throw std::runtime_error("image engine: " + path + " is not an IA-32 image");
  }
  std::string mapPath;
  std::string mapText;
  if (options.markSteps) {
    mapPath = options.mapPath.empty() ? SiblingMap(path) : options.mapPath;
    std::ifstream in(mapPath, std::ios::binary);
    if (in.good()) {
      std::ostringstream text;
      text << in.rdbuf();
      mapText = std::move(text).str();
    } else if (!options.mapPath.empty()) {
      mapText.clear();
    } else {
      mapPath.clear();  // no map beside the image: boot without step markers
    }
  }

  // One machine per thread is kept between boots of the same image, map and
  // load base: the Unicorn instance, its translated code and the hooks stay,
  // everything a boot can change is reset by prepare(). A boot that did not
  // return drops the machine.
  thread_local std::unique_ptr<CachedMachine> cached;
  const bool reuse = cached && cached->bytes == bytes && cached->mapPath == mapPath &&
                     cached->mapText == mapText && cached->loadBase == options.loadBase &&
                     cached->countEachInstruction == options.countEachInstruction &&
                     cached->watchArena == static_cast<bool>(options.onArenaAccess) &&
                     cached->flash == options.flash;
  if (!reuse) {
    cached.reset();
    auto fresh = std::make_unique<CachedMachine>(options);
    fresh->machine.load(bytes, image);
    if (!mapPath.empty()) {
      img::LinkMap map;
      if (!img::ReadLinkMap(mapPath, &map, &error)) {
        throw std::runtime_error("image engine: " + error);
      }
      fresh->machine.markSteps(map);
      fresh->machine.markWaits(map);
    }
    fresh->machine.setUp();
    fresh->bytes = bytes;
    fresh->mapPath = mapPath;
    fresh->mapText = mapText;
    fresh->loadBase = options.loadBase;
    fresh->countEachInstruction = options.countEachInstruction;
    fresh->watchArena = static_cast<bool>(options.onArenaAccess);
    fresh->flash = options.flash;
    cached = std::move(fresh);
  }
  Machine &machine = cached->machine;
  sim::BootResult result;
  try {
    machine.prepare(board, options);
    result = machine.run(board.fileHandle);
  } catch (...) {
    cached.reset();
    throw;
  }
  if (options.details != nullptr) {
    *options.details = machine.details;
    options.details->imageAfter = machine.imageBytes();
  }
  if (result.outcome != sim::Outcome::Returned) {
    cached.reset();
  }
  return result;
}

}  // namespace emu
