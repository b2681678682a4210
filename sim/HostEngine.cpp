// The host engine: the module linked natively, its hardware access operations
// served by the simulated platform and its PEI services by the simulated
// foundation. A boot binds both to the calling thread, so boots on different
// threads never see each other.
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "Engine.h"
#include "Hob.h"
#include "HwAccess.h"
#include "Layout.h"
#include "S3Smram.h"
#include "SiliconInit.h"
#include "Steps.h"

namespace sim {

namespace {

// Thrown by the hardware backend when the platform's access bound is passed;
// caught by RunHost, never seen by the module as anything but an unwind.
struct AccessLimitReached {};

// The number of interrupt gates the host-side IDT buffer pretends to hold.
constexpr size_t IdtEntries = 256;
// Function pointers in the CPU I/O and PCI configuration PPIs the table points at.
constexpr size_t CpuIoMembers = 20;
constexpr size_t PciCfgMembers = 3;

// Everything one boot (or one HostSession) binds to its thread.
struct Context {
  Platform *platform = nullptr;
  Foundation *foundation = nullptr;
  sip::EFI_PEI_SERVICES table{};
  const sip::EFI_PEI_SERVICES *tablePointer = nullptr;
  sip::EFI_PEI_READ_ONLY_VARIABLE2_PPI variablePpi{};
  sip::EFI_PEI_UNUSED_SERVICE cpuIo[CpuIoMembers] = {};
  sip::EFI_PEI_UNUSED_SERVICE pciCfg[PciCfgMembers] = {};
  // Descriptors of the PPIs the foundation holds from the start.
  sip::EFI_GUID configGuid{};
  sip::EFI_GUID variableGuid{};
  sip::EFI_PEI_PPI_DESCRIPTOR configDescriptor{};
  sip::EFI_PEI_PPI_DESCRIPTOR variableDescriptor{};
  // The services pointer sits in the word just below the IDT base.
  uintptr_t idt[1 + 2 * IdtEntries] = {};

  const sip::EFI_PEI_SERVICES **services() { return &tablePointer; }
  uintptr_t idtBase() const { return reinterpret_cast<uintptr_t>(&idt[1]); }
};

thread_local Context *Bound = nullptr;

Context &Current() {
  if (Bound == nullptr) {
    throw std::logic_error("module code ran with no simulated platform bound to this thread");
  }
  return *Bound;
}

Platform &Hw() {
  Context &c = Current();
  return *c.platform;
}

// Called after every hardware access: the bound stops a module that never
// finishes (a poll the hardware never answers).
void CheckLimit() {
  if (Bound->platform->overrun()) {
    throw AccessLimitReached{};
  }
}

// One hardware access through the bound platform, then the bound check.
uint32_t MmioRead(uint32_t address, unsigned width) {
  const uint32_t v = Hw().mmioRead(address, width);
  CheckLimit();
  return v;
}
void MmioWrite(uint32_t address, unsigned width, uint32_t value) {
  Hw().mmioWrite(address, width, value);
  CheckLimit();
}
uint32_t IoRead(uint16_t port, unsigned width) {
  const uint32_t v = Hw().ioRead(port, width);
  CheckLimit();
  return v;
}
void IoWrite(uint16_t port, unsigned width, uint32_t value) {
  Hw().ioWrite(port, width, value);
  CheckLimit();
}

// Binds a context to the thread for the lifetime of the guard, restoring
// whatever was bound before.
class Binding {
 public:
  explicit Binding(Context *c) : previous_(Bound) { Bound = c; }
  ~Binding() { Bound = previous_; }
  Binding(const Binding &) = delete;
  Binding &operator=(const Binding &) = delete;

 private:
  Context *previous_;
};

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

sip::EFI_STATUS EFIAPI InstallPpiThunk(const sip::EFI_PEI_SERVICES **,
                                       const sip::EFI_PEI_PPI_DESCRIPTOR *list) {
  Foundation &f = *Current().foundation;
  if (list == nullptr || list->Guid == nullptr) {
    return Native(f.installPpi(0, Guid{}, reinterpret_cast<uintptr_t>(list), 0));
  }
  // The module installs one descriptor per call; only the first of a list is taken.
  return Native(f.installPpi(static_cast<uint32_t>(list->Flags), GuidOf(list->Guid),
                             reinterpret_cast<uintptr_t>(list),
                             reinterpret_cast<uintptr_t>(list->Ppi)));
}

sip::EFI_STATUS EFIAPI LocatePpiThunk(const sip::EFI_PEI_SERVICES **, const sip::EFI_GUID *guid,
                                      sip::UINTN instance, sip::EFI_PEI_PPI_DESCRIPTOR **descriptor,
                                      sip::VOID **ppi) {
  Context &c = Current();
  PpiRef ref;
  const uint32_t status =
      c.foundation->locatePpi(GuidOf(guid), static_cast<uint32_t>(instance), &ref);
  if (status != Status32Success) {
    return Native(status);
  }
  sip::EFI_PEI_PPI_DESCRIPTOR *found = nullptr;
  switch (ref.what) {
    case PpiRef::What::PlatformConfig:
      found = &c.configDescriptor;
      break;
    case PpiRef::What::ReadOnlyVariable:
      found = &c.variableDescriptor;
      break;
    case PpiRef::What::Installed:
      found =
          reinterpret_cast<sip::EFI_PEI_PPI_DESCRIPTOR *>(static_cast<uintptr_t>(ref.descriptor));
      break;
  }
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

// Builds the table in PI member order. Members the module calls reach the
// foundation; every other member reports itself as forbidden.
void BuildServices(Context &c) {
  sip::EFI_PEI_UNUSED_SERVICE unexpected[PeiServiceSlots];
  FillUnexpected(unexpected, std::make_integer_sequence<unsigned, PeiServiceSlots>{});

  sip::EFI_PEI_SERVICES &t = c.table;
  t.Hdr.Signature = sip::PeiServicesSignature;
  t.Hdr.Revision = (1u << 16) | 70u;
  t.Hdr.HeaderSize = sizeof(sip::EFI_PEI_SERVICES);
  t.Hdr.CRC32 = 0;
  t.Hdr.Reserved = 0;
  t.InstallPpi = &InstallPpiThunk;
  t.ReInstallPpi = unexpected[1];
  t.LocatePpi = &LocatePpiThunk;
  t.NotifyPpi = unexpected[3];
  t.GetBootMode = unexpected[4];
  t.SetBootMode = unexpected[5];
  t.GetHobList = &GetHobListThunk;
  t.CreateHob = &CreateHobThunk;
  t.FfsFindNextVolume = unexpected[8];
  t.FfsFindNextFile = unexpected[9];
  t.FfsFindSectionData = unexpected[10];
  t.InstallPeiMemory = unexpected[11];
  t.AllocatePages = unexpected[12];
  t.AllocatePool = unexpected[13];
  t.CopyMem = unexpected[14];
  t.SetMem = unexpected[15];
  t.ReportStatusCode = unexpected[16];
  t.ResetSystem = unexpected[17];
  // The CPU I/O and PCI configuration PPIs: every member is forbidden too.
  for (auto &member : c.cpuIo) {
    member = unexpected[18];
  }
  for (auto &member : c.pciCfg) {
    member = unexpected[19];
  }
  t.CpuIo = c.cpuIo;
  t.PciCfg = c.pciCfg;
  t.FfsFindFileByName = unexpected[20];
  t.FfsGetFileInfo = unexpected[21];
  t.FfsGetVolumeInfo = unexpected[22];
  t.RegisterForShadow = unexpected[23];
  t.FindSectionData3 = unexpected[24];
  t.FfsGetFileInfo2 = unexpected[25];
  t.ResetSystem2 = unexpected[26];
  t.FreePages = unexpected[27];
  c.tablePointer = &c.table;
  c.variablePpi.GetVariable = &GetVariableThunk;
  c.variablePpi.NextVariableName = &NextVariableNameThunk;
  c.idt[0] = reinterpret_cast<uintptr_t>(c.services());

  constexpr sip::UINTN flags =
      sip::EFI_PEI_PPI_DESCRIPTOR_PPI | sip::EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  std::memcpy(&c.configGuid, PlatformConfigPpiGuid.data(), sizeof c.configGuid);
  std::memcpy(&c.variableGuid, ReadOnlyVariable2PpiGuid.data(), sizeof c.variableGuid);
  c.configDescriptor = {flags, &c.configGuid, c.foundation->hostPointer(PlatformConfigAddress)};
  c.variableDescriptor = {flags, &c.variableGuid, &c.variablePpi};
}

}  // namespace

// ---- RunHost and HostSession ----

constexpr size_t TraceReserve = 1024;  // a boot of the default board records some 620 entries

BootResult RunHost(const Board &board, const HostOptions &options) {
  BootResult result;
  Trace trace;
  trace.reserve(TraceReserve);
  Platform platform(board, trace);
  Foundation foundation(board, trace, PhitAddresses::Host);
  platform.setAccessLimit(options.accessLimit);
  Context context;
  context.platform = &platform;
  context.foundation = &foundation;
  BuildServices(context);
  RegisterSnapshot before = platform.snapshot();
  uint32_t status = 0;
  {
    Binding binding(&context);
    try {
      const sip::EFI_STATUS returned = _ModuleEntryPoint(
          reinterpret_cast<sip::EFI_PEI_FILE_HANDLE>(static_cast<uintptr_t>(board.fileHandle)),
          context.services());
      status = static_cast<uint32_t>(returned) | (sip::EfiError(returned) ? 0x80000000u : 0u);
    } catch (const AccessLimitReached &) {
      result.outcome = Outcome::AccessLimit;
      result.error = "stopped after " + std::to_string(platform.accessCount()) +
                     " hardware accesses (limit " + std::to_string(options.accessLimit) + ")";
    }
  }
  result.state = CollectFinalState(status, platform, foundation, std::move(before));
  result.trace = std::move(trace);
  return result;
}

struct HostSession::State {
  explicit State(const Board &board)
      : platform(board, trace), foundation(board, trace, PhitAddresses::Host), binding(&context) {
    context.platform = &platform;
    context.foundation = &foundation;
    BuildServices(context);
  }
  Trace trace;
  Platform platform;
  Foundation foundation;
  Context context;
  Binding binding;
};

HostSession::HostSession(const Board &board) : s_(std::make_unique<State>(board)) {}
HostSession::~HostSession() = default;
Platform &HostSession::platform() {
  return s_->platform;
}
Foundation &HostSession::foundation() {
  return s_->foundation;
}
Trace &HostSession::trace() {
  return s_->trace;
}
const sip::EFI_PEI_SERVICES **HostSession::services() {
  return s_->context.services();
}
uint8_t *HostSession::hostPointer(uint32_t guestAddress) {
  return s_->foundation.hostPointer(guestAddress);
}

}  // namespace sim

// ---- The hardware access operations of the host build ----

namespace sip {

uint8_t MmioRead8(uint32_t address) {
  return static_cast<uint8_t>(sim::MmioRead(address, 1));
}
uint16_t MmioRead16(uint32_t address) {
  return static_cast<uint16_t>(sim::MmioRead(address, 2));
}
uint32_t MmioRead32(uint32_t address) {
  return sim::MmioRead(address, 4);
}
void MmioWrite8(uint32_t address, uint8_t value) {
  sim::MmioWrite(address, 1, value);
}
void MmioWrite16(uint32_t address, uint16_t value) {
  sim::MmioWrite(address, 2, value);
}
void MmioWrite32(uint32_t address, uint32_t value) {
  sim::MmioWrite(address, 4, value);
}

uint8_t IoRead8(uint16_t port) {
  return static_cast<uint8_t>(sim::IoRead(port, 1));
}
uint16_t IoRead16(uint16_t port) {
  return static_cast<uint16_t>(sim::IoRead(port, 2));
}
uint32_t IoRead32(uint16_t port) {
  return sim::IoRead(port, 4);
}
void IoWrite8(uint16_t port, uint8_t value) {
  sim::IoWrite(port, 1, value);
}
void IoWrite32(uint16_t port, uint32_t value) {
  sim::IoWrite(port, 4, value);
}

uint64_t ReadMsr(uint32_t index) {
  const uint64_t v = sim::Hw().msrRead(index);
  sim::CheckLimit();
  return v;
}
void WriteMsr(uint32_t index, uint64_t value) {
  sim::Hw().msrWrite(index, value);
  sim::CheckLimit();
}

bool DisableInterruptsSaveState() {
  sim::Platform &p = sim::Hw();
  const bool was = p.interruptsEnabled();
  p.interruptsOff();
  return was;
}

void RestoreInterruptState(bool enabled) {
  sim::Platform &p = sim::Hw();
  if (enabled) {
    p.interruptsOn();
  } else {
    p.interruptsOff();
  }
}

uintptr_t ReadIdtBase() {
  sim::Context &c = sim::Current();
  c.platform->recordIdtRead(sim::IdtBase);
  return c.idtBase();
}

}  // namespace sip

// ---- Step markers ----
// The module's host objects are built with -finstrument-functions; each
// function entry lands here, and the entries of step functions are recorded.

namespace {

struct StepFunction {
  void *function;
  sim::Step step;
};

template <typename F>
void *Address(F *f) {
  return reinterpret_cast<void *>(f);
}

// One marker per row of the module's step list.
const StepFunction StepFunctions[] = {
#define SIM_STEP_FUNCTION(name, result, parameters) {Address(&sip::name), sim::Step::name},
    SIP_STEP_LIST(SIM_STEP_FUNCTION)
#undef SIM_STEP_FUNCTION
};
static_assert(sizeof(StepFunctions) / sizeof(StepFunctions[0]) ==
                  static_cast<size_t>(sim::Step::Count) - 1,
              "every step has its function");

// Every module function entry asks whether it is a step: an open-addressed
// table answers most of them with one empty slot.
class StepTable {
 public:
  StepTable() {
    for (const StepFunction &s : StepFunctions) {
      size_t i = Slot(s.function);
      while (slots_[i] != nullptr) {
        i = (i + 1) % Slots;
      }
      slots_[i] = &s;
    }
  }

  __attribute__((no_instrument_function)) const StepFunction *find(void *function) const {
    for (size_t i = Slot(function);; i = (i + 1) % Slots) {
      const StepFunction *s = slots_[i];
      if (s == nullptr || s->function == function) {
        return s;
      }
    }
  }

 private:
  static constexpr size_t Slots = 128;  // a power of two, well above the number of steps
  __attribute__((no_instrument_function)) static size_t Slot(void *function) {
    const uint64_t a = reinterpret_cast<uintptr_t>(function);
    return static_cast<size_t>(((a >> 2) * 0x9E3779B97F4A7C15ull) >> 57);
  }
  std::array<const StepFunction *, Slots> slots_{};
};
static_assert(sizeof(StepFunctions) / sizeof(StepFunctions[0]) < 64, "the step table stays sparse");

const StepTable Steps;

}  // namespace

extern "C" {

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void *function, void *) {
  sim::Context *c = sim::Bound;
  if (c == nullptr) {
    return;
  }
  if (const StepFunction *s = Steps.find(function)) {
    c->platform->recordStep(static_cast<uint32_t>(s->step));
  }
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void *, void *) {}

}  // extern "C"
