// The image engine's machine on the simulated foundation (GuestMachine.h):
// the image, the services page, the stack and the arena mapped, and the
// hooks that serve the image. Its parts live apart:
//   ImageLoader.cpp        loading, section mapping and protections, flash
//   ImageServices.cpp      the services page and the calls the image makes
//   InstructionCounter.cpp counting per block or per instruction, the budgets
//   ImageEngine.cpp        setting up, preparing and running a boot; RunImage
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "emu/EmuSupport.h"
#include "emu/GuestMachine.h"
#include "emu/ImageEngine.h"
#include "emu/Observer.h"
#include "image/LinkMap.h"
#include "image/PeImage.h"
#include "sim/Foundation.h"
#include "sim/Platform.h"

namespace emu {

constexpr uint8_t StackPattern = 0xA5;

// The services page, in guest memory.
constexpr uint32_t ServicesPointer = sim::ServicesPage;  // holds the table's address
constexpr uint32_t ServicesTable = sim::ServicesPage + 0x010;
constexpr uint32_t VariablePpi = sim::VariablePpiAddress;
constexpr uint32_t ConfigDescriptor = sim::ConfigDescriptorAddress;
constexpr uint32_t VariableDescriptor = sim::VariableDescriptorAddress;
constexpr uint32_t ConfigGuidCopy = sim::ServicesPage + 0x0D0;
constexpr uint32_t VariableGuidCopy = sim::ServicesPage + 0x0E0;
constexpr uint32_t ServiceSlots = sim::ServicesPage + 0x100;  // 8 bytes per member
constexpr uint32_t GetVariableSlot = sim::ServicesPage + 0x200;
constexpr uint32_t NextVariableSlot = sim::ServicesPage + 0x208;
constexpr uint32_t StopSlot = sim::ServicesPage + 0x210;

// Members of an IA-32 PPI descriptor.
constexpr uint32_t DescriptorFlags = 0;
constexpr uint32_t DescriptorGuid = 4;
constexpr uint32_t DescriptorPpi = 8;

// The loaded section holding [address, address + length), or null.
const LoadedSection *FindSection(const std::vector<LoadedSection> &sections, uint32_t address,
                                 uint32_t length);

class Machine final : public GuestMachine {
 public:
  explicit Machine(const ImageOptions &options)
      : options_(&options),
        eachInstruction_(options.countEachInstruction),
        watchArena_(static_cast<bool>(options.onArenaAccess)),
        flash_(options.flash),
        armed_(eachInstruction_) {
    coverage_ = options.coverage != nullptr;  // fixed for the machine: its hooks depend on it
  }
  ~Machine() override { closeEngine(); }  // before the memory it maps goes

  // Once per machine, after load and the map: services page, stack, hooks.
  void setUp();
  // Before every boot: fresh platform and foundation for `board`, the image,
  // stack, arena mapping, registers and counters as a new machine has them.
  void prepare(const sim::Board &board, const ImageOptions &options);
  // Dispatches the module when `dependency` (a PEI dependency expression,
  // empty for none) is met, and runs it to its outcome.
  sim::BootResult run(uint32_t fileHandle, const std::vector<uint8_t> &dependency);
  void load(const std::vector<uint8_t> &bytes, const img::Image &image);
  void markSteps(const img::LinkMap &map);
  void markWaits(const img::LinkMap &map);
  std::vector<uint8_t> imageBytes() const {
    return {image_->bytes.get(), image_->bytes.get() + imageSize_};
  }
  ImageDetails details;

 private:
  // Under an observer the machine counts whole blocks while the observer's
  // pace lets it, and each instruction while it asks for each.
  void describeModule(const std::string &image) override;
  void mapServicesPage();
  void mapStack();
  void scanInstructions();
  void installHooks();
  void addAddressHooks();  // a code hook on each address hooks_ has
  // Guest memory helpers for the services.
  uint32_t read32(uint32_t address);
  bool readBytes(uint32_t address, void *to, size_t length);
  bool writeBytes(uint32_t address, const void *from, size_t length);
  void write32(uint32_t address, uint32_t value) { writeBytes(address, &value, 4); }
  uint32_t arg(unsigned index) { return read32(reg(UC_X86_REG_ESP) + 4 + 4 * index); }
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
  void settleFlash() {
    if (overwritten_.size != 0) {
      std::memcpy(image_->bytes.get() + overwritten_.offset, overwritten_.bytes, overwritten_.size);
      overwritten_.size = 0;
    }
  }
  // GuestMachine: every port and MMIO access is the module's while the run goes on.
  bool moduleAccess() const override { return stop_ == Stop::None; }
  uint32_t otherRead(bool, uint32_t, unsigned) override { return 0; }
  void otherWrite(bool, uint32_t, unsigned, uint32_t) override {}
  void fault(uint32_t address, const std::string &what) override;

  void onCode(uint32_t address);  // every instruction, while armed_
  // The observer before the instruction at `address`: whether it runs now;
  // when it does, the observer's pace is taken.
  bool observe(uint32_t address);
  // Counting per block: whether the block of `instructions` at `address` may
  // run now, after asking the observer before it when its pace says so.
  bool mayRunBlock(uint32_t address, uint32_t instructions);
  // Leaves emulation to come back at `at`, translated anew, the hook on
  // every instruction taken or not as `armed`.
  void resume(uint32_t at, bool armed) {
    stop_ = Stop::Restart;
    resumeAt_ = at;
    wantArmed_ = armed;
    uc_emu_stop(uc_);
  }
  // Takes or drops the hook on every instruction; the code is translated anew.
  void arm(bool on);
  void forgetCode();
  void onBlock(uint32_t address, uint32_t size);
  void serveCall(const Hook &h) override;  // a service slot of the services page
  // Instructions, and those inside the waits, in [from, to) of a block.
  struct Counted {
    uint32_t instructions = 0;
    uint32_t waits = 0;
    bool decoded = false;
  };
  Counted countRange(uint32_t from, uint32_t to);
  const uint8_t *hostCode(uint32_t address, size_t *available);
  void skipTo(uint32_t to) override;
  void serve(sim::PeiSlot slot);
  class GuestDescriptors;  // the PPI descriptors of a call, in guest memory
  void serveInstallPpi();
  void serveLocatePpi();
  void serveGetVariable();

  // The counter's hooks, defined beside it so each inlines its handler.
  static void CodeHook(uc_engine *, uint64_t address, uint32_t, void *self);
  static void AddressHook(uc_engine *, uint64_t address, uint32_t, void *self) {
    Machine &m = *static_cast<Machine *>(self);
    m.settleFlash();
    if (m.stop_ == Stop::None) {
      m.act(static_cast<uint32_t>(address));
    }
  }
  static void BlockHook(uc_engine *, uint64_t address, uint32_t size, void *self);
  // With coverage: the block hook that also records the block, or (counting
  // each instruction) the one that only records it.
  static void CoverageBlockHook(uc_engine *, uint64_t address, uint32_t size, void *self);
  static void CoverageOnlyHook(uc_engine *, uint64_t address, uint32_t size, void *self);
  void recordBlock(uint32_t address, uint32_t size) {
    if (stop_ == Stop::Restart) {
      return;  // left before the block ran: it starts again when emulation comes back
    }
    if (stop_ == Stop::None && inImage(address)) {
      recorder_.block(address - details.loadBase, size);
    } else {
      recorder_.outside();
    }
  }
  static bool WriteProtHook(uc_engine *, uc_mem_type, uint64_t address, int size, int64_t value,
                            void *self);
  static bool InvalidHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                          void *self);
  static void ArenaHook(uc_engine *, uc_mem_type type, uint64_t address, int size, int64_t,
                        void *self);
  static void FlashReadHook(uc_engine *, uc_mem_type, uint64_t, int, int64_t, void *self) {
    static_cast<Machine *>(self)->settleFlash();
  }

  const ImageOptions *options_;
  const bool eachInstruction_;  // fixed for the machine: its hooks depend on it
  const bool watchArena_;       // the same
  const bool flash_;            // the same
  // The hook on every instruction is in (always with eachInstruction_; under
  // an observer while its pace asks for each instruction).
  bool armed_;
  bool wantArmed_ = false;
  uc_hook codeHook_ = 0;
  std::vector<uc_hook> addressHooks_;  // not armed
  struct Overwritten {
    uint32_t offset = 0;  // in the image
    uint32_t size = 0;    // 0: nothing to put back
    uint8_t bytes[8] = {};
  };
  Overwritten overwritten_;
  std::unique_ptr<sim::Foundation> foundation_;
  std::vector<uint8_t> pristine_;  // the loaded image, restored before every boot
  bool arenaMapped_ = false;
  std::unique_ptr<PageBuffer> image_;
  std::unique_ptr<PageBuffer> services_;
  std::unique_ptr<PageBuffer> stack_;
  uint32_t imageSize_ = 0;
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
};

}  // namespace emu
