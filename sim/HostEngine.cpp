// The host engine: the module linked natively, its hardware access operations
// served by the simulated platform (HwAccessSim.cpp) and its PEI services by the
// simulated foundation (HostServices.cpp). A boot binds both to the calling
// thread, so boots on different threads never see each other.
#include <string>
#include <utility>

#include "module/Dependency.h"
#include "module/SiliconInit.h"
#include "sim/Dispatch.h"
#include "sim/HostContext.h"
#include "sim/HostEngine.h"

namespace sim {

namespace {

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

}  // namespace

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
  std::optional<uint32_t> status;  // none unless the module returns
  // The module links natively, with no firmware file: its dependency is
  // the expression the packer writes into it, module/Dependency.h.
  const DependencyVerdict verdict = EvaluateDependency(
      sip::ModuleDependency.bytes, sizeof sip::ModuleDependency.bytes, foundation);
  if (!verdict.met) {
    result.outcome = Outcome::NotDispatched;
    result.error = NotDispatchedText("simulated foundation", verdict);
  } else {
    Binding binding(&context);
    try {
      const sip::EFI_STATUS returned = _ModuleEntryPoint(
          reinterpret_cast<sip::EFI_PEI_FILE_HANDLE>(static_cast<uintptr_t>(board.fileHandle)),
          context.services());
      status = static_cast<uint32_t>(returned) | (sip::EfiError(returned) ? 0x80000000u : 0u);
    } catch (const AccessLimitReached &) {
      result.outcome = Outcome::AccessLimit;
      result.error = AccessLimitText(platform);
    }
  }
  result.entry.fileHandle = verdict.met ? board.fileHandle : 0;
  result.entry.from = verdict.met ? EntryCall::From::Board : EntryCall::From::NotCalled;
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
