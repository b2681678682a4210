// The real PEI core as the module's foundation. The core is read out of the
// package's firmware file and runs at its linked address; SEC's part is
// played by the bench: a boot volume holding the board producer and the
// module, temporary RAM, an IDT whose base - 4 the core fills with the
// services pointer, the SEC hand-off and a SEC PPI list. The module's
// hardware is the simulated platform; what the core (or the producer) does
// at ports and MMIO is kept apart, attributed by the code that executes.
#include "emu/PeiCoreEngine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "emu/BootVolume.h"
#include "emu/EmuSupport.h"
#include "emu/GuestMachine.h"
#include "emu/InstructionLength.h"
#include "emu/Observer.h"
#include "emu/PeiCoreFirmware.h"
#include "sim/Equivalence.h"
#include "sim/Foundation.h"
#include "sim/Layout.h"
#include "sim/Platform.h"

namespace emu {
namespace {

// Guest memory of a boot under the real core. The IDT sits where the
// simulated foundation has it, so the module reads the same IDT base.
constexpr uint32_t TempRamBase = 0x00100000;
constexpr uint32_t TempRamSize = 0x00040000;  // half heap and HOBs, half stack
constexpr uint32_t BenchPage = sim::ServicesPage;
constexpr uint32_t BenchSize = sim::ServicesPageSize;  // the IDT is its second page
constexpr uint32_t HandOff = BenchPage + 0x000;
constexpr uint32_t SecPpiList = BenchPage + 0x040;
constexpr uint32_t SecPpiGuid = BenchPage + 0x060;
constexpr uint32_t BenchGuid = BenchPage + 0x080;
constexpr uint32_t BenchOut = BenchPage + 0x0A0;
constexpr uint32_t BenchStop = BenchPage + 0x100;
constexpr uint32_t BenchStackTop = BenchPage + 0xF00;
constexpr uint32_t ServicesCell = sim::IdtBase - 4;
constexpr uint32_t IdtLimit = 256 * 8 - 1;
constexpr uint32_t BootVolumeBase = 0x00600000;
constexpr uint32_t BootVolumeSpace = 0x00100000;
constexpr uint16_t DebugPort = 0x402;
constexpr uint32_t EflagsReserved = 0x2;
constexpr uint32_t EflagsIf = 0x200;
constexpr uint32_t SecHandOffSize = 0x24;
constexpr uint32_t MaxHobList = TempRamSize;
constexpr uint32_t PhitEndOfHobListOffset =
    offsetof(sip::EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList);  // no pointers: as on IA-32
// The most of a variable's data a GetVariable entry records, as on the
// simulated foundation.
constexpr uint32_t MaxVariableData = 0x10000;
// The core's dispatcher, once nothing is left to dispatch, ends in a loop
// of a few blocks with a pause in them; this many blocks in a row among the
// last few, one of them holding a pause, end the boot.
constexpr uint32_t DeadLoopTurns = 64;
constexpr size_t LoopBlocks = 4;
// Blocks the core may run (outside the module) before the boot counts as a hang.
constexpr uint64_t CoreBlockBudget = 20'000'000;
// {5D3A1C8E-2B7F-4E61-9A0C-3F8B6D2E1A47}: the PPI the bench's SEC phase
// hands over; it carries no interface.
constexpr uint8_t SecPpiGuidBytes[16] = {0x8E, 0x1C, 0x3A, 0x5D, 0x7F, 0x2B, 0x61, 0x4E,
                                         0x9A, 0x0C, 0x3F, 0x8B, 0x6D, 0x2E, 0x1A, 0x47};

std::vector<uint8_t> ReadBytes(const std::string &path, const std::string &what) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!img::ReadFile(path, &bytes, &error)) {
    throw std::runtime_error(what + " " + path + ": " + error);
  }
  return bytes;
}

// The machine under the real core (GuestMachine.h): the core, the boot
// volume, temporary RAM and the bench's page mapped; the module's
// instructions hooked one by one; the core's accesses kept apart.
class CoreMachine final : public GuestMachine {
 public:
  CoreMachine(const PeiCoreImage &core, BootVolume volume, const img::LinkMap *map, bool flash);
  ~CoreMachine() override { closeEngine(); }  // before the memory it maps goes

  sim::BootResult boot(const sim::Board &board, const ImageOptions &options, ImageDetails *details);

 private:
  // `image`: the PE32 the module's TE was made from (empty: not known).
  void describeModule(const std::string &image) override;
  void mapCore(const PeiCoreImage &core);
  void mapVolume();
  void mapBench();
  void markModule(const img::LinkMap *map);
  void installHooks();
  void prepare(const sim::Board &board, const ImageOptions &options);
  // Calls a member of the core's services table from the bench, once the
  // dispatch has ended; returns its status.
  bool benchCall(sim::PeiSlot slot, const std::vector<uint32_t> &args, uint32_t *status);
  std::vector<uint8_t> readHobList(uint32_t *address, std::string *why);
  std::vector<uint8_t> readHobListAt(uint32_t phit, std::string *why);
  std::vector<sim::InstalledPpi> locateDonePpi();

  bool read(uint32_t address, void *to, size_t length) {
    return uc_mem_read(uc_, address, to, length) == UC_ERR_OK;
  }
  uint32_t read32(uint32_t address) {
    uint32_t v = 0;
    read(address, &v, 4);
    return v;
  }
  void put32(uint8_t *page, uint32_t pageBase, uint32_t address, uint32_t v) {
    std::memcpy(page + (address - pageBase), &v, 4);
  }
  bool inModule(uint32_t address) const {
    return address >= module_.base && address < module_.end();
  }
  bool inVolume(uint32_t address) const {
    return address >= BootVolumeBase && address - BootVolumeBase < volumeSize_;
  }
  // GuestMachine: the module's accesses go to the platform; the core's (and
  // the producer's) to the debug port or nowhere.
  bool moduleAccess() const override { return blockInModule_ && stop_ == Stop::None; }
  uint32_t otherRead(bool io, uint32_t address, unsigned size) override;
  void otherWrite(bool io, uint32_t address, unsigned size, uint32_t value) override;
  void fault(uint32_t address, const std::string &what) override;

  void onBlock(uint32_t address, uint32_t size);
  void onModuleCode(uint32_t address);
  void skipTo(uint32_t to) override;
  void entering();  // the core calls the module's entry point
  bool spins();

  static void BlockHook(uc_engine *, uint64_t address, uint32_t size, void *self) {
    static_cast<CoreMachine *>(self)->onBlock(static_cast<uint32_t>(address), size);
  }
  static void ModuleCodeHook(uc_engine *, uint64_t address, uint32_t, void *self) {
    static_cast<CoreMachine *>(self)->onModuleCode(static_cast<uint32_t>(address));
  }
  static void StopHook(uc_engine *uc, uint64_t, uint32_t, void *self) {
    static_cast<CoreMachine *>(self)->halt(Stop::Bench);
    uc_emu_stop(uc);
  }
  static bool WriteProtHook(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t value,
                            void *self);
  static bool InvalidHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                          void *self);

  BootVolume volume_;
  PlacedImage module_;
  uint32_t volumeSize_ = 0;
  bool flash_ = false;
  uint32_t coreBase_ = 0;  // page the core's mapping starts at
  uint32_t coreEntry_ = 0;
  uint32_t coreLow_ = 0, coreHigh_ = 0;  // the core's image
  std::unique_ptr<PageBuffer> core_, volumeMemory_, temp_, bench_;
  std::vector<uint8_t> pristineCore_, pristineBench_;
  uint32_t stepMarkers_ = 0;

  // Per boot.
  const ImageOptions *options_ = nullptr;
  ImageDetails *details_ = nullptr;
  uint64_t instructions_ = 0;
  uint64_t waitInstructions_ = 0;
  uint64_t coreBlocks_ = 0;
  bool blockInModule_ = false;
  bool entered_ = false;
  bool returned_ = false;
  uint32_t entryEsp_ = 0;
  uint32_t fileHandle_ = 0;  // what the core called the module's entry point with
  uint32_t lowestEsp_ = 0;   // in the module's code and at its calls out
  uint32_t returnAddress_ = 0;
  uint32_t status_ = 0;
  struct Block {
    uint32_t address;
    uint32_t size;
  };
  Block recent_[LoopBlocks] = {};
  size_t nextRecent_ = 0;
  uint32_t turns_ = 0;
  bool benching_ = false;
  // A call the module made into the core or the variable PPI, recorded
  // into the trace when it returns.
  struct Call {
    bool active = false;
    sim::Service service = sim::Service::None;
    unsigned slot = 0;
    uint32_t esp = 0;  // at the callee's first instruction
    uint32_t returnAddress = 0;
    uint32_t args[6] = {};
    sim::Access entry;
  };
  Call call_;
  bool lastInModule_ = false;
  bool droppedWrite_ = false;
  void callOut(uint32_t target);
  void callBack();
};

CoreMachine::CoreMachine(const PeiCoreImage &core, BootVolume volume, const img::LinkMap *map,
                         bool flash)
    : volume_(std::move(volume)), module_(volume_.module), flash_(flash) {
  mapCore(core);
  mapVolume();
  mapBench();
  markModule(map);
  installHooks();
}

void CoreMachine::describeModule(const std::string &image) {
  GuestCpu::Module m;
  m.image = image;
  cpu_->setModule(m);  // where the core put the module is told when it calls it
  if (flash_) {
    cpu_->setReadOnly({{BootVolumeBase, BootVolumeBase + volumeSize_}});
  }
  cpu_->setExecutable({{BootVolumeBase, BootVolumeBase + volumeSize_},
                       {coreBase_, coreBase_ + static_cast<uint32_t>(pristineCore_.size())}});
}

void CoreMachine::mapCore(const PeiCoreImage &core) {
  img::Image image;
  std::string error;
  if (!img::ParseImage(core.image, &image, &error)) {
    throw FirmwareError("the PEI core: " + error);
  }
  // The core runs where it was linked (no relocation: its volume was in RAM).
  const uint32_t base = static_cast<uint32_t>(image.imageBase);
  std::vector<uint8_t> memory;
  if (image.imageBase > 0xFFFFFFFFull ||
      !img::LoadImage(core.image, image, base, &memory, &error)) {
    throw FirmwareError("the PEI core cannot be loaded: " + error);
  }
  coreBase_ = base & ~(PageSize - 1);
  const uint32_t size = AlignUp(base - coreBase_ + image.sizeOfImage, PageSize);
  auto overlaps = [&](uint32_t start, uint32_t length) {
    return coreBase_ < start + length && start < coreBase_ + size;
  };
  if (overlaps(TempRamBase, TempRamSize) || overlaps(BenchPage, BenchSize) ||
      overlaps(BootVolumeBase, BootVolumeSpace) || uint64_t{coreBase_} + size > sim::MmioBase) {
    throw FirmwareError("the PEI core is linked at " + Hex(base) + ", over memory the bench needs");
  }
  core_ = std::make_unique<PageBuffer>(size);
  std::memcpy(core_->bytes.get() + (base - coreBase_), memory.data(), memory.size());
  pristineCore_.assign(core_->bytes.get(), core_->bytes.get() + size);
  coreEntry_ = base + image.entryPoint;
  coreLow_ = base;
  coreHigh_ = base + image.sizeOfImage;
  Check(uc_mem_map_ptr(uc_, coreBase_, size, UC_PROT_ALL, core_->bytes.get()),
        "mapping the PEI core");
}

void CoreMachine::mapVolume() {
  volumeSize_ = AlignUp(static_cast<uint32_t>(volume_.bytes.size()), PageSize);
  if (volumeSize_ > BootVolumeSpace) {
    throw std::runtime_error("the boot volume of " + std::to_string(volume_.bytes.size()) +
                             " bytes is larger than its window");
  }
  volumeMemory_ = std::make_unique<PageBuffer>(volumeSize_);
  std::memset(volumeMemory_->bytes.get(), 0xFF, volumeSize_);
  // Read and executed in place; every write lands in the write-protection
  // hook, which completes it (RAM) or drops it (flash).
  Check(uc_mem_map_ptr(uc_, BootVolumeBase, volumeSize_, UC_PROT_READ | UC_PROT_EXEC,
                       volumeMemory_->bytes.get()),
        "mapping the boot volume");
  temp_ = std::make_unique<PageBuffer>(TempRamSize);
  Check(uc_mem_map_ptr(uc_, TempRamBase, TempRamSize, UC_PROT_READ | UC_PROT_WRITE,
                       temp_->bytes.get()),
        "mapping the temporary RAM");
}

void CoreMachine::mapBench() {
  bench_ = std::make_unique<PageBuffer>(BenchSize);
  uint8_t *p = bench_->bytes.get();
  std::memset(p, 0xCC, PageSize);
  std::memset(p + (ServicesCell - BenchPage), 0, BenchSize - (ServicesCell - BenchPage));
  p[BenchStop - BenchPage] = 0xF4;  // hlt; the stop hook ends the run before it
  // The SEC hand-off: DataSize and padding, then boot volume, temporary
  // RAM, the core's part of it (heap and HOBs) and the stack, base and size.
  const uint32_t handOff[9] = {SecHandOffSize,
                               BootVolumeBase,
                               static_cast<uint32_t>(volume_.bytes.size()),
                               TempRamBase,
                               TempRamSize,
                               TempRamBase,
                               TempRamSize / 2,
                               TempRamBase + TempRamSize / 2,
                               TempRamSize / 2};
  std::memcpy(p + (HandOff - BenchPage), handOff, sizeof handOff);
  std::memcpy(p + (SecPpiGuid - BenchPage), SecPpiGuidBytes, 16);
  put32(p, BenchPage, SecPpiList, LastPpiDescriptor);
  put32(p, BenchPage, SecPpiList + 4, SecPpiGuid);
  put32(p, BenchPage, SecPpiList + 8, 0);
  std::memcpy(p + (BenchGuid - BenchPage), sim::SiliconInitDonePpiGuid.data(), 16);
  pristineBench_.assign(p, p + BenchSize);
  Check(uc_mem_map_ptr(uc_, BenchPage, BenchSize, UC_PROT_ALL, p), "mapping the bench page");
}

void CoreMachine::markModule(const img::LinkMap *map) {
  for (const img::Section &s : module_.image.sections) {
    if (s.executable()) {
      const uint32_t at = module_.base + s.virtualAddress;
      markSpecials(at, volume_.bytes.data() + (at - BootVolumeBase), s.virtualSize);
    }
  }
  if (map != nullptr) {
    for (const StepAt &step : StepEntries(*map)) {
      const img::Section *s = module_.image.sectionAt(step.rva);
      if (s != nullptr && s->executable()) {
        markStep(module_.base + step.rva, step.id);
        ++stepMarkers_;
      }
    }
    markWaits(module_.base, *map);
  }
  indexMarks(module_.base, module_.image.sizeOfImage);
}

void CoreMachine::installHooks() {
  uc_hook h;
  Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&BlockHook), this, 1, 0),
        "block hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&ModuleCodeHook), this,
                    module_.base, module_.end() - 1),
        "module code hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&StopHook), this, BenchStop,
                    BenchStop),
        "stop hook");
  installHardwareHooks(reinterpret_cast<void *>(&WriteProtHook),
                       reinterpret_cast<void *>(&InvalidHook));
}

void CoreMachine::prepare(const sim::Board &board, const ImageOptions &options) {
  options_ = &options;
  const std::vector<uint8_t> inputs = BoardInputBytes(board);
  trace_.clear();
  platform_.reset();
  platform_ = std::make_unique<sim::Platform>(board, trace_);
  platform_->setAccessLimit(options.accessLimit);
  std::memcpy(core_->bytes.get(), pristineCore_.data(), pristineCore_.size());
  std::memcpy(bench_->bytes.get(), pristineBench_.data(), pristineBench_.size());
  std::memset(temp_->bytes.get(), 0, TempRamSize);
  std::memcpy(volumeMemory_->bytes.get(), volume_.bytes.data(), volume_.bytes.size());
  WriteBoardInputs(volume_, inputs, volumeMemory_->bytes.get());
  for (int r : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI,
                UC_X86_REG_EDI, UC_X86_REG_EBP}) {
    setReg(r, 0);
  }
  stop_ = Stop::None;
  error_.clear();
  instructions_ = waitInstructions_ = coreBlocks_ = blocks_ = askAt_ = 0;
  blockInModule_ = entered_ = returned_ = benching_ = lastInModule_ = false;
  call_ = Call{};
  droppedWrite_ = false;
  entryEsp_ = returnAddress_ = status_ = turns_ = lowestEsp_ = fileHandle_ = 0;
  std::fill(std::begin(recent_), std::end(recent_), Block{0, 0});
  nextRecent_ = 0;
  coverage_ = options.coverage != nullptr;
  if (coverage_) {
    const uint32_t from = module_.base - BootVolumeBase;  // the module lies in the volume
    recorder_.reset(volumeMemory_->bytes.get() + from,
                    std::min(module_.image.sizeOfImage, volumeSize_ - from));
  }
}

sim::BootResult CoreMachine::boot(const sim::Board &board, const ImageOptions &options,
                                  ImageDetails *details) {
  ImageDetails scratch;
  details_ = details != nullptr ? details : &scratch;
  *details_ = ImageDetails{};
  details_->loadBase = module_.base;
  details_->entryPoint = module_.base + module_.image.entryPoint;
  details_->stepMarkers = stepMarkers_;
  for (const img::Section &s : module_.image.sections) {
    details_->sections.push_back(
        {s.name, module_.base + s.virtualAddress, s.virtualSize, s.writable(), s.executable()});
  }
  prepare(board, options);
  sim::RegisterSnapshot before = platform_->snapshot();

  // cdecl: return address, SecCoreData, PpiList.
  const uint32_t esp = TempRamBase + TempRamSize - 12;
  const uint32_t frame[3] = {BenchStop, HandOff, SecPpiList};
  std::memcpy(temp_->bytes.get() + (esp - TempRamBase), frame, sizeof frame);
  setReg(UC_X86_REG_ESP, esp);
  setReg(UC_X86_REG_EFLAGS, EflagsReserved | (platform_->interruptsEnabled() ? EflagsIf : 0));
  uc_x86_mmr idtr{0, sim::IdtBase, IdtLimit, 0};
  Check(uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr), "setting IDTR");
  startClock(options.timeBudgetMs);
  uc_err err = uc_emu_start(uc_, coreEntry_, BenchStop, 0, 0);
  // A write into the boot volume as flash stops the run before the store
  // (a hook that lets it go on lets the store happen): the run resumes past
  // the instruction, as if the store was carried out and lost. An observer
  // that changed code has the run resume where it stopped, translated anew.
  while (droppedWrite_ || stop_ == Stop::Restart) {
    if (stop_ == Stop::Restart) {
      stop_ = Stop::None;
      uc_ctl_remove_cache(uc_, BootVolumeBase, BootVolumeBase + volumeSize_);
      err = uc_emu_start(uc_, reg(UC_X86_REG_EIP), BenchStop, 0, 0);
      continue;
    }
    droppedWrite_ = false;
    const uint32_t at = reg(UC_X86_REG_EIP);
    uint8_t code[16] = {};
    read(at, code, sizeof code);
    const unsigned length = InstructionLength(code, sizeof code);
    if (length == 0) {
      fault(at, "cannot step past the write into flash");
      break;
    }
    if (coverage_ && inModule(at)) {
      recorder_.cut(at + length - module_.base);
    }
    err = uc_emu_start(uc_, at + length, BenchStop, 0, 0);
  }
  const uint32_t eip = reg(UC_X86_REG_EIP);
  if (stop_ == Stop::None && err != UC_ERR_OK) {
    fault(eip, std::string("emulation stopped: ") + uc_strerror(err));
  }
  if (stop_ == Stop::Bench || (stop_ == Stop::None && eip == BenchStop)) {
    stop_ = Stop::None;
    fault(eip, "the PEI core returned to SEC");
  } else if (stop_ == Stop::None) {
    fault(eip, "emulation ended before the core ended its dispatch");
  }

  sim::BootResult result;
  switch (stop_) {
    case Stop::Observer:
      result.outcome = sim::Outcome::Detached;
      result.error = "ended by its observer at EIP " + Hex(eip);
      break;
    case Stop::DeadLoop:
      if (entered_ && !returned_) {
        result.outcome = sim::Outcome::Hang;
        result.error = "the core stopped while the module ran, at EIP " + Hex(eip);
      } else if (!entered_) {
        result.outcome = sim::Outcome::NotDispatched;
        result.error = "the PEI core ended its dispatch without calling the module";
      }
      break;
    case Stop::Budget:
      result.outcome = sim::Outcome::Hang;
      result.error = "instruction budget of " + std::to_string(options.instructionBudget) +
                     " exhausted in the module at EIP " + Hex(eip);
      break;
    case Stop::CoreBudget:
    case Stop::Time:
      result.outcome = sim::Outcome::Hang;
      result.error =
          std::string(stop_ == Stop::Time
                          ? "time budget of " + std::to_string(options.timeBudgetMs) + " ms"
                          : "the core's budget of " + std::to_string(CoreBlockBudget) + " blocks") +
          " exhausted " +
          (entered_ && !returned_ ? "in the module"
           : returned_            ? "after the module returned, before the core ended its dispatch"
                                  : "before the core dispatched the module") +
          ", at EIP " + Hex(eip);
      break;
    case Stop::AccessLimit:
      result.outcome = sim::Outcome::AccessLimit;
      result.error = sim::AccessLimitText(*platform_) + ", at EIP " + Hex(eip);
      break;
    default:
      result.outcome = sim::Outcome::Fault;
      result.error = error_;
      break;
  }
  result.instructions = instructions_;
  // The module's stack: from its frame (return address and two arguments)
  // down to the lowest word it pushed, its calls' return addresses included.
  result.peakStack = entered_ ? entryEsp_ + 12 - lowestEsp_ : 0;
  details_->waitInstructions = waitInstructions_;
  // The observer sees the boot as it ended, before the bench calls the core
  // for the HOB list and the completion PPI.
  if (!tellEnd(instructions_, &result)) {
    return result;
  }

  std::vector<uint8_t> hobs;
  std::vector<sim::InstalledPpi> ppis;
  uint32_t hobListAddress = 0;
  if (result.outcome != sim::Outcome::Fault && read32(ServicesCell) != 0) {
    std::string why;
    hobs = readHobList(&hobListAddress, &why);
    if (hobs.empty() && result.outcome == sim::Outcome::Returned) {
      result.outcome = sim::Outcome::Fault;
      result.error = "the HOB list cannot be read from the PEI core: " + why;
    }
    ppis = locateDonePpi();
  }
  result.state =
      sim::CollectFinalState(returned_ ? std::optional<uint32_t>(status_) : std::nullopt,
                             *platform_, std::move(ppis), std::move(hobs), std::move(before));
  result.state.hobListAddress = hobListAddress;
  result.entry.from = entered_ ? sim::EntryCall::From::Foundation : sim::EntryCall::From::NotCalled;
  result.entry.fileHandle = fileHandle_;
  result.trace = std::move(trace_);
  if (coverage_) {
    recorder_.addTo(*options.coverage);
  }
  return result;
}

bool CoreMachine::benchCall(sim::PeiSlot slot, const std::vector<uint32_t> &args,
                            uint32_t *status) {
  const uint32_t services = read32(ServicesCell);
  const uint32_t table = read32(services);
  const uint32_t function = read32(table + PeiServiceOffset(sim::SlotIndex(slot)));
  if (function < coreLow_ || function >= coreHigh_) {
    return false;
  }
  uint32_t esp = BenchStackTop - 4 * static_cast<uint32_t>(args.size() + 1);
  std::vector<uint32_t> frame{BenchStop};
  frame.insert(frame.end(), args.begin(), args.end());
  uc_mem_write(uc_, esp, frame.data(), 4 * frame.size());
  setReg(UC_X86_REG_ESP, esp);
  stop_ = Stop::None;
  benching_ = true;
  startClock(options_->timeBudgetMs);
  coreBlocks_ = 0;
  const uc_err err = uc_emu_start(uc_, function, BenchStop, 0, 0);
  benching_ = false;
  // Unicorn stops at the until address itself when it was not translated
  // before; the stop hook catches it when it was.
  const bool done = err == UC_ERR_OK && (stop_ == Stop::Bench ||
                                         (stop_ == Stop::None && reg(UC_X86_REG_EIP) == BenchStop));
  *status = reg(UC_X86_REG_EAX);
  stop_ = Stop::None;
  return done;
}

std::vector<uint8_t> CoreMachine::readHobList(uint32_t *address, std::string *why) {
  uint32_t status = 0;
  const uint32_t services = read32(ServicesCell);
  if (!benchCall(sim::PeiSlot::GetHobList, {services, BenchOut}, &status) || status != 0) {
    *why = "GetHobList did not answer";
    return {};
  }
  const uint32_t phit = read32(BenchOut);
  *address = phit;
  return readHobListAt(phit, why);
}

// The list from its PHIT through the end-of-list HOB the PHIT names; empty
// (and `why` says so) when the PHIT gives no sane end.
std::vector<uint8_t> CoreMachine::readHobListAt(uint32_t phit, std::string *why) {
  uint32_t end = 0;
  if (!read(phit + PhitEndOfHobListOffset, &end, 4) || end < phit || end - phit > MaxHobList) {
    *why = "the PHIT HOB at " + Hex(phit) + " does not give a sane end of the list";
    return {};
  }
  std::vector<uint8_t> bytes(end + 8 - phit);
  if (!read(phit, bytes.data(), bytes.size()) ||
      (bytes[end - phit] | bytes[end - phit + 1] << 8) != sip::EFI_HOB_TYPE_END_OF_HOB_LIST) {
    *why = "no end-of-list HOB where the PHIT HOB says";
    return {};
  }
  return bytes;
}

std::vector<sim::InstalledPpi> CoreMachine::locateDonePpi() {
  uint32_t status = 0;
  const uint32_t services = read32(ServicesCell);
  const uint32_t zero[2] = {0, 0};
  uc_mem_write(uc_, BenchOut, zero, sizeof zero);
  if (!benchCall(sim::PeiSlot::LocatePpi, {services, BenchGuid, 0, BenchOut, BenchOut + 4},
                 &status) ||
      status != 0) {
    return {};
  }
  sim::InstalledPpi ppi;
  ppi.descriptor = read32(BenchOut);
  ppi.flags = read32(static_cast<uint32_t>(ppi.descriptor));
  read(read32(static_cast<uint32_t>(ppi.descriptor) + 4), ppi.guid.data(), ppi.guid.size());
  ppi.ppi = read32(BenchOut + 4);
  return {ppi};
}

void CoreMachine::fault(uint32_t address, const std::string &what) {
  if (stop_ == Stop::Fault) {
    return;
  }
  stop_ = Stop::Fault;
  details_->faultAddress = address;
  const uint32_t eip = reg(UC_X86_REG_EIP);
  error_ = what + " at " + Hex(address) + ", EIP " + Hex(eip) +
           (inModule(eip)                        ? " (in the module)"
            : eip >= coreLow_ && eip < coreHigh_ ? " (in the PEI core)"
                                                 : "");
  uc_emu_stop(uc_);
}

// One of the recent blocks holds a pause.
bool CoreMachine::spins() {
  for (const Block &b : recent_) {
    std::vector<uint8_t> code(b.size);
    if (b.size == 0 || !read(b.address, code.data(), b.size)) {
      continue;
    }
    for (uint32_t i = 0; i + 1 < b.size; ++i) {
      if (code[i] == 0xF3 && code[i + 1] == 0x90) {
        return true;
      }
    }
  }
  return false;
}

void CoreMachine::onBlock(uint32_t address, uint32_t size) {
  if (stop_ != Stop::None) {
    return;
  }
  blockInModule_ = inModule(address);
  if (pastTimeBudget()) {
    halt(Stop::Time);
    return;
  }
  if (benching_) {
    if (++coreBlocks_ > CoreBlockBudget) {
      halt(Stop::CoreBudget);
    }
    return;
  }
  if (coverage_) {
    if (blockInModule_) {
      recorder_.block(address - module_.base, size);
    } else {
      recorder_.outside();
    }
  }
  if (!entered_ && address == details_->entryPoint) {
    entering();
  } else if (entered_ && !returned_ && address == returnAddress_ &&
             reg(UC_X86_REG_ESP) == entryEsp_ + 4) {
    returned_ = true;
    status_ = reg(UC_X86_REG_EAX);
  }
  if (call_.active && address == call_.returnAddress && reg(UC_X86_REG_ESP) == call_.esp + 4) {
    callBack();
  } else if (lastInModule_ && !blockInModule_ && entered_ && !returned_ && !call_.active) {
    callOut(address);
  }
  lastInModule_ = blockInModule_;
  if (blockInModule_) {
    turns_ = 0;
    return;
  }
  if (++coreBlocks_ > CoreBlockBudget) {
    halt(Stop::CoreBudget);
    return;
  }
  bool seen = false;
  for (const Block &b : recent_) {
    seen = seen || b.address == address;
  }
  turns_ = seen ? turns_ + 1 : 0;
  if (!seen) {
    recent_[nextRecent_] = {address, size};
    nextRecent_ = (nextRecent_ + 1) % LoopBlocks;
  }
  if (turns_ == DeadLoopTurns && (!entered_ || returned_) && spins()) {
    halt(Stop::DeadLoop);
  }
}

void CoreMachine::entering() {
  entered_ = true;
  entryEsp_ = reg(UC_X86_REG_ESP);
  lowestEsp_ = entryEsp_;
  returnAddress_ = read32(entryEsp_);
  fileHandle_ = read32(entryEsp_ + 4);
  if (cpu_ == nullptr) {
    return;
  }
  // Where the core put the module: its entry point less the entry point's
  // RVA, where the TE header of the image must be found in guest memory.
  GuestCpu::Module m = cpu_->module();
  m.loadBase = reg(UC_X86_REG_EIP) - module_.image.entryPoint;
  char signature[2] = {};
  if (module_.image.format != img::Format::Te ||
      !read(m.loadBase + module_.image.strippedSize - img::TeHeaderSize, signature, 2) ||
      signature[0] != 'V' || signature[1] != 'Z') {
    m.loadBase = module_.base;  // not the image the volume holds: keep where the bench put it
  }
  m.sections.clear();
  for (const img::Section &s : module_.image.sections) {
    m.sections.push_back(
        {s.name, m.loadBase + s.virtualAddress, s.virtualSize, s.writable(), s.executable()});
  }
  cpu_->setModule(std::move(m));
}

// The module left its code other than by returning: a call through the
// services table or the variable PPI.
void CoreMachine::callOut(uint32_t target) {
  Call c;
  c.active = true;
  c.esp = reg(UC_X86_REG_ESP);
  lowestEsp_ = std::min(lowestEsp_, c.esp);
  c.returnAddress = read32(c.esp);
  for (unsigned i = 0; i < 6; ++i) {
    c.args[i] = read32(c.esp + 4 + 4 * i);
  }
  const uint32_t table = read32(read32(ServicesCell));
  c.slot = sim::PeiServiceSlots;
  for (unsigned i = 0; i < sim::PeiServiceSlots; ++i) {
    if (read32(table + PeiServiceOffset(i)) == target) {
      c.slot = i;
      break;
    }
  }
  sim::Access &a = c.entry;
  a.kind = sim::Kind::PeiCall;
  a.address = c.slot;
  if (c.slot < sim::PeiServiceSlots) {
    switch (static_cast<sim::PeiSlot>(c.slot)) {
      case sim::PeiSlot::InstallPpi:
        a.service = sim::Service::InstallPpi;
        break;
      case sim::PeiSlot::LocatePpi:
        a.service = sim::Service::LocatePpi;
        break;
      case sim::PeiSlot::GetHobList:
        a.service = sim::Service::GetHobList;
        break;
      case sim::PeiSlot::CreateHob:
        a.service = sim::Service::CreateHob;
        break;
      default:
        a.service = sim::Service::Unexpected;
        break;
    }
  } else if (target == read32(c.args[0])) {
    a.service = sim::Service::GetVariable;
    a.address = 0;
  } else if (target == read32(c.args[0] + 4)) {
    a.service = sim::Service::NextVariableName;
    a.address = 1;
  } else {
    return;  // not a service: leave it unrecorded
  }
  if (a.service == sim::Service::Unexpected) {
    a.flags = sim::FlagForbidden;
    a.text = sim::PeiServiceNames[c.slot];
  }
  switch (a.service) {
    case sim::Service::InstallPpi:
      a.result = read32(c.args[1]);
      read(read32(c.args[1] + 4), a.guid.data(), a.guid.size());
      break;
    case sim::Service::LocatePpi:
      read(c.args[1], a.guid.data(), a.guid.size());
      a.arg0 = c.args[2];
      break;
    case sim::Service::CreateHob:
      a.arg0 = c.args[1] & 0xFFFF;
      a.arg1 = c.args[2] & 0xFFFF;
      break;
    case sim::Service::GetVariable:
      read(c.args[2], a.guid.data(), a.guid.size());
      a.arg0 = c.args[4] != 0 ? read32(c.args[4]) : 0;
      for (uint32_t i = 0; i < 64; ++i) {
        uint16_t ch = 0;
        if (!read(c.args[1] + 2 * i, &ch, 2) || ch == 0) {
          break;
        }
        a.text.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
      }
      break;
    case sim::Service::NextVariableName:
      a.flags = sim::FlagForbidden;
      a.text = "NextVariableName";
      break;
    default:
      break;
  }
  call_ = std::move(c);
}

// Back in the module: the status and what the call handed out.
void CoreMachine::callBack() {
  sim::Access a = std::move(call_.entry);
  const uint32_t *args = call_.args;
  call_.active = false;
  a.status = reg(UC_X86_REG_EAX);
  const bool ok = a.status == 0;
  switch (a.service) {
    case sim::Service::GetHobList:
      a.result = ok && args[1] != 0 ? read32(args[1]) : 0;
      if (a.result != 0) {
        std::string why;
        a.data = sim::HobListSummary(readHobListAt(a.result, &why));
      }
      break;
    case sim::Service::CreateHob:
      a.result = ok && args[3] != 0 ? read32(args[3]) : 0;
      break;
    case sim::Service::LocatePpi:
      // The descriptor and the interface as handed back, and the record the
      // configuration PPI's interface is.
      a.arg1 = ok && args[3] != 0 ? read32(args[3]) : 0;
      a.result = ok && args[4] != 0 ? read32(args[4]) : 0;
      if (a.result != 0 && a.guid == sim::PlatformConfigPpiGuid) {
        a.data.resize(sim::PlatformConfigSize);
        if (!read(a.result, a.data.data(), a.data.size())) {
          a.data.clear();
        }
      }
      break;
    case sim::Service::GetVariable:
      a.arg1 = args[4] != 0 ? read32(args[4]) : 0;
      // The data it wrote into the caller's buffer.
      if (ok && args[5] != 0) {
        a.data.resize(std::min({a.arg1, a.arg0, MaxVariableData}));
        if (!read(args[5], a.data.data(), a.data.size())) {
          a.data.clear();
        }
      }
      break;
    default:
      break;
  }
  trace_.push_back(std::move(a));
}

void CoreMachine::onModuleCode(uint32_t address) {
  if (stop_ != Stop::None) {
    return;
  }
  // The module's instructions are hooked one by one: the pace is kept exactly.
  if (observer_ != nullptr && instructions_ >= askAt_ && !observe(address, instructions_)) {
    return;
  }
  if (++instructions_ > options_->instructionBudget) {
    --instructions_;
    halt(Stop::Budget);
    return;
  }
  lowestEsp_ = std::min(lowestEsp_, reg(UC_X86_REG_ESP));
  if (inWait(address)) {
    ++waitInstructions_;
  }
  if (mayBeMarked(address)) {
    act(address);
  }
}

// Past an instruction the engine served.
void CoreMachine::skipTo(uint32_t to) {
  if (coverage_) {
    recorder_.cut(to - module_.base);
  }
  setReg(UC_X86_REG_EIP, to);
}

// The core's accesses: all ones read, the debug port's bytes kept, the rest counted.
uint32_t CoreMachine::otherRead(bool io, uint32_t, unsigned size) {
  ++details_->coreAccesses;
  return io ? 0xFFFFFFFFu >> (32 - 8 * size) : 0xFFFFFFFFu;
}

void CoreMachine::otherWrite(bool io, uint32_t address, unsigned size, uint32_t value) {
  if (io && address == DebugPort && size == 1) {
    details_->coreOutput.push_back(static_cast<char>(value));
  } else {
    ++details_->coreAccesses;
  }
}

bool CoreMachine::WriteProtHook(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t value,
                                void *self) {
  CoreMachine &m = Self<CoreMachine>(self);
  const uint32_t a = static_cast<uint32_t>(address);
  if (!m.inVolume(a) || a - BootVolumeBase + static_cast<uint32_t>(size) > m.volumeSize_) {
    m.fault(a, "write of " + std::to_string(size) + " bytes to read-only memory");
    return false;
  }
  if (m.flash_) {
    // Flash before memory is up: the write is lost.
    m.details_->droppedWrites.push_back(
        {a, static_cast<uint32_t>(size), static_cast<uint64_t>(value)});
    m.droppedWrite_ = true;
    return false;
  } else {
    std::memcpy(m.volumeMemory_->bytes.get() + (a - BootVolumeBase), &value,
                static_cast<size_t>(size));
  }
  return true;
}

bool CoreMachine::InvalidHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                              void *self) {
  const char *what = InvalidAccessKind(type);
  Self<CoreMachine>(self).fault(
      static_cast<uint32_t>(address),
      std::string(what) + " of " + std::to_string(size) + " bytes outside mapped memory");
  return false;
}

struct Cached {
  const PeiCoreImage *core = nullptr;  // ReadPeiCore keeps one per file version
  std::vector<uint8_t> ffs;
  std::string mapText;
  bool flash = false;
  std::unique_ptr<CoreMachine> machine;
};

}  // namespace

sim::BootResult RunUnderPeiCore(const sim::Board &board, const ImageOptions &options) {
  const std::string firmware =
      options.firmwarePath.empty() ? DefaultFirmwarePath() : options.firmwarePath;
  const PeiCoreImage &core = ReadPeiCore(firmware);
  const std::string ffsPath = options.ffsPath.empty() ? DefaultFfsPath() : options.ffsPath;
  std::vector<uint8_t> ffs =
      options.ffsBytes.empty() ? ReadBytes(ffsPath, "module firmware file") : options.ffsBytes;
  std::string mapText;
  const std::string mapPath = !options.mapPath.empty()  ? options.mapPath
                              : options.ffsPath.empty() ? DefaultMapPath()
                                                        : std::string();
  if (options.markSteps && !mapPath.empty()) {
    std::ifstream in(mapPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    mapText = std::move(text).str();
  }
  // One machine per thread, kept while the core, the module's file, its map
  // and the flash setting stay the same; a boot that did not end its
  // dispatch drops it.
  thread_local Cached cached;
  if (!cached.machine || cached.core != &core || cached.ffs != ffs || cached.mapText != mapText ||
      cached.flash != options.flash) {
    cached.machine.reset();
    std::vector<uint8_t> producer = ReadBytes(SIP_BOARD_PRODUCER, "board producer");
    img::LinkMap map;
    std::string error;
    const bool haveMap = !mapText.empty();
    if (haveMap && !img::ParseLinkMap(mapText, &map, &error)) {
      throw std::runtime_error("image engine: " + mapPath + ": " + error);
    }
    BootVolume volume = BuildBootVolume(producer, ffs, ffsPath, BootVolumeBase);
    cached.machine = std::make_unique<CoreMachine>(core, std::move(volume),
                                                   haveMap ? &map : nullptr, options.flash);
    cached.core = &core;
    cached.ffs = std::move(ffs);
    cached.mapText = mapText;
    cached.flash = options.flash;
  }
  sim::BootResult result;
  try {
    // Under an observer, as often as it asks. The module's file is the
    // build's unless another is given: its TE was made from the build's PE32.
    CoreMachine &machine = *cached.machine;
    result =
        machine.bootAsAsked(options.observer, options.ffsPath.empty() ? DefaultImagePath() : "",
                            [&] { return machine.boot(board, options, options.details); });
  } catch (...) {
    cached.machine.reset();
    throw;
  }
  if (result.outcome != sim::Outcome::Returned && result.outcome != sim::Outcome::NotDispatched) {
    cached.machine.reset();
  }
  return result;
}

}  // namespace emu
