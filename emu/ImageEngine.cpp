// The image engine proper: a machine set up once per image, map and options
// and kept per thread, each boot prepared afresh and run to its outcome.
#include "emu/ImageEngine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "emu/ImageMachine.h"
#include "emu/PeiCoreEngine.h"
#include "image/Ffs.h"
#include "image/PeImage.h"
#include "sim/Dispatch.h"
#include "sim/Text.h"

namespace emu {
namespace {

constexpr uint32_t EflagsReserved = 0x2;
constexpr uint32_t EflagsIf = 0x200;
constexpr uint32_t IdtLimit = 256 * 8 - 1;

}  // namespace

void Machine::installHooks() {
  uc_hook h;
  if (eachInstruction_) {
    Check(
        uc_hook_add(uc_, &codeHook_, UC_HOOK_CODE, reinterpret_cast<void *>(&CodeHook), this, 1, 0),
        "code hook");
    if (coverage_) {
      Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&CoverageOnlyHook), this,
                        1, 0),
            "coverage block hook");
    }
  } else {
    // Unicorn calls out only at block starts and at the hooked addresses
    // (and, armed under an observer, at every instruction: arm()).
    Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK,
                      reinterpret_cast<void *>(coverage_ ? &CoverageBlockHook : &BlockHook), this,
                      1, 0),
          "block hook");
    addAddressHooks();
  }
  installHardwareHooks(reinterpret_cast<void *>(&WriteProtHook),
                       reinterpret_cast<void *>(&InvalidHook));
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

void Machine::addAddressHooks() {
  addressHooks_.clear();
  for (const auto &entry : hooks_) {
    uc_hook h;
    Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&AddressHook), this,
                      entry.first, entry.first),
          "code hook");
    addressHooks_.push_back(h);
  }
}

void Machine::describeModule(const std::string &image) {
  cpu_->setModule({details.loadBase, details.sections, image});
  const uint32_t end = details.loadBase + imageSize_;
  if (flash_) {
    cpu_->setReadOnly({{details.loadBase, end}});
  }
  cpu_->setExecutable({{details.loadBase, end}, {sim::ServicesPage, sim::ServicesPage + PageSize}});
}

void Machine::setUp() {
  mapServicesPage();
  mapStack();
  installHooks();
  imageBlocks_.assign(imageSize_, BlockCount{0, {}});
  indexMarks(details.loadBase, imageSize_);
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
  // The configuration PPI's descriptor carries the board's record, or none.
  const uint32_t record = foundation_->platformConfigRecord();
  std::memcpy(services_->bytes.get() + (ConfigDescriptor + DescriptorPpi - sim::ServicesPage),
              &record, sizeof record);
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
  if (coverage_) {
    recorder_.reset(image_->bytes.get(), imageSize_);
  }
}

sim::BootResult Machine::run(uint32_t fileHandle, const std::vector<uint8_t> &dependency) {
  sim::RegisterSnapshot before = platform_->snapshot();
  again_ = false;
  // The foundation dispatches the module only once its dependency is met.
  const sim::DependencyVerdict verdict = sim::EvaluateDependency(dependency, *foundation_);
  if (!verdict.met) {
    sim::BootResult result;
    result.outcome = sim::Outcome::NotDispatched;
    result.error = sim::NotDispatchedText("simulated foundation", verdict);
    tellEnd(0, &result);  // the boot ends before the module's first instruction
    result.state =
        sim::CollectFinalState(std::nullopt, *platform_, *foundation_, std::move(before));
    result.trace = std::move(trace_);
    return result;
  }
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
  startClock(options_->timeBudgetMs);
  blocks_ = 0;
  // Under an observer there is no time budget: a boot must end where the
  // same boot ended before. Without one, a machine an observer left armed
  // counts per block again.
  const uint64_t timeout =
      eachInstruction_ && observer_ == nullptr ? options_->timeBudgetMs * 1000 : 0;
  if (observer_ == nullptr && !eachInstruction_) {
    arm(false);
  }
  askAt_ = 0;  // the observer is asked before the first instruction
  askExact_ = true;
  uc_err err = uc_emu_start(uc_, details.entryPoint, StopSlot, timeout, 0);
  while (stop_ == Stop::Restart) {
    stop_ = Stop::None;
    if (wantArmed_ != armed_) {
      arm(wantArmed_);
    } else {
      forgetCode();  // the observer changed code: translate it again
    }
    err = uc_emu_start(uc_, resumeAt_, StopSlot, 0, 0);
  }
  settleFlash();
  const uint32_t eip = reg(UC_X86_REG_EIP);
  sim::BootResult result;
  if (stop_ == Stop::None && err != UC_ERR_OK) {
    fault(eip, std::string("emulation stopped: ") + uc_strerror(err));
  }
  if (stop_ == Stop::Observer) {
    result.outcome = sim::Outcome::Detached;
    result.error = "ended by its observer at EIP " + Hex(eip);
  } else if (stop_ == Stop::Fault) {
    result.outcome = sim::Outcome::Fault;
    result.error = error_;
  } else if (stop_ == Stop::AccessLimit || platform_->overrun()) {
    result.outcome = sim::Outcome::AccessLimit;
    result.error = sim::AccessLimitText(*platform_) + ", at EIP " + Hex(eip);
  } else if (stop_ == Stop::Budget) {
    result.outcome = sim::Outcome::Hang;
    result.error = "instruction budget of " + std::to_string(options_->instructionBudget) +
                   " exhausted at EIP " + Hex(eip);
  } else if (stop_ == Stop::Time || eip != StopSlot) {
    result.outcome = sim::Outcome::Hang;
    result.error = "time budget of " + std::to_string(options_->timeBudgetMs) +
                   " ms exhausted at EIP " + Hex(eip);
  }
  if (!tellEnd(instructions_, &result)) {
    return result;  // what this boot left is not wanted
  }
  const uint8_t *s = stack_->bytes.get();
  const uint8_t *touched =
      std::find_if(s, s + sim::StackSize, [](uint8_t b) { return b != StackPattern; });
  const uint32_t untouched = static_cast<uint32_t>(touched - s);
  result.peakStack = sim::StackSize - untouched;
  result.instructions = instructions_;
  result.state = sim::CollectFinalState(result.outcome == sim::Outcome::Returned
                                            ? std::optional<uint32_t>(reg(UC_X86_REG_EAX))
                                            : std::nullopt,
                                        *platform_, *foundation_, std::move(before));
  result.trace = std::move(trace_);  // prepare() starts the next boot with an empty trace
  if (coverage_ && options_->coverage != nullptr) {
    recorder_.addTo(*options_->coverage);
  }
  return result;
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

void Machine::ArenaHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                        void *self) {
  Machine &m = *static_cast<Machine *>(self);
  m.options_->onArenaAccess(type == UC_MEM_WRITE, static_cast<uint32_t>(address),
                            static_cast<uint32_t>(size), m.foundation_->arena());
}

void Machine::serveCall(const Hook &h) {
  switch (h.action) {
    case Action::Service:
      serve(static_cast<sim::PeiSlot>(h.value));
      break;
    case Action::GetVariable:
      serveGetVariable();
      break;
    case Action::NextVariable:
      setReg(UC_X86_REG_EAX, foundation_->nextVariableName());
      break;
    default:
      break;
  }
}

namespace {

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
  bool coverage = false;
};

// The dependency expression the simulated foundation honours: from the
// firmware file given, else from the build's SiliconInitPei.ffs for the
// build's image, else from the .ffs beside the image when there is one. An
// image with no firmware file has none, as a PEIM without a PEI_DEPEX section.
std::vector<uint8_t> DependencyOf(const ImageOptions &options, const std::string &imagePath) {
  std::string ffsPath = options.ffsPath;
  if (ffsPath.empty()) {
    ffsPath = options.imagePath.empty() ? DefaultFfsPath() : img::SiblingPath(imagePath, ".ffs");
    if (!options.imagePath.empty() && !std::ifstream(ffsPath).good()) {
      return {};
    }
  }
  std::vector<uint8_t> file, dependency;
  std::string error;
  if (!img::ReadFile(ffsPath, &file, &error) ||
      !img::ReadPeimDependency(file, &dependency, &error)) {
    throw std::runtime_error("image engine: " + ffsPath + ": " + error);
  }
  return dependency;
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
    mapPath = options.mapPath.empty() ? img::SiblingPath(path, ".map") : options.mapPath;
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
  // return drops the machine. Under an observer the machine boots as often as
  // the observer asks.
  const bool eachInstruction = options.countEachInstruction;
  thread_local std::unique_ptr<CachedMachine> cached;
  const bool reuse = cached && cached->bytes == bytes && cached->mapPath == mapPath &&
                     cached->mapText == mapText && cached->loadBase == options.loadBase &&
                     cached->countEachInstruction == eachInstruction &&
                     cached->watchArena == static_cast<bool>(options.onArenaAccess) &&
                     cached->flash == options.flash &&
                     cached->coverage == (options.coverage != nullptr);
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
    fresh->countEachInstruction = eachInstruction;
    fresh->watchArena = static_cast<bool>(options.onArenaAccess);
    fresh->flash = options.flash;
    fresh->coverage = options.coverage != nullptr;
    cached = std::move(fresh);
  }
  const std::vector<uint8_t> dependency = DependencyOf(options, path);
  Machine &machine = cached->machine;
  sim::BootResult result;
  try {
    // The PE32 whose bytes run: the image itself, or the one a TE was made from.
    result = machine.bootAsAsked(
        options.observer, options.format == InputFormat::Te ? img::SiblingPath(path, ".efi") : path,
        [&] {
          machine.prepare(board, options);
          return machine.run(board.fileHandle, dependency);
        });
    if (result.outcome == sim::Outcome::NotDispatched) {
      result.entry.from = sim::EntryCall::From::NotCalled;
    } else {
      result.entry.fileHandle = board.fileHandle;
    }
  } catch (...) {
    cached.reset();
    throw;
  }
  if (options.details != nullptr) {
    *options.details = machine.details;
    options.details->imageAfter = machine.imageBytes();
  }
  if (result.outcome != sim::Outcome::Returned && result.outcome != sim::Outcome::NotDispatched) {
    cached.reset();
  }
  return result;
}

}  // namespace emu
