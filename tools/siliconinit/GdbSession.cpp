// The GDB server of `boot --gdb`, speaking the bench's language through
// views::BenchMonitor.
#ifdef SIP_HAVE_IMAGE_ENGINE
#include "tools/siliconinit/GdbSession.h"

#include <iostream>

#include "emu/GdbServer.h"
#include "tools/siliconinit/Arguments.h"
#include "tools/siliconinit/Output.h"
#include "tools/views/BenchMonitor.h"

namespace cli {
namespace {

// Adapts the GDB server's hooks to one BenchMonitor. All calls go to the same bench_, so what a
// command sets up there is what the later stop, scan and restart calls see.
class Monitor final : public emu::DebugMonitor {
 public:
  std::string command(const std::string &line, const emu::MonitorView &view) override {
    return bench_.command(
        line, {view.trace, view.position, view.eip, view.ended, view.outcome, view.symbols});
  }
  bool stopsOnOperations() const override { return bench_.any(); }
  void restart() override { bench_.restart(); }
  size_t scan(const sim::Trace &trace, bool ended, std::vector<size_t> *firsts) override {
    return bench_.scan(trace, ended, firsts);
  }
  std::string describe(const sim::Trace &trace, size_t first) override {
    return bench_.describe(trace, first);
  }

 private:
  views::BenchMonitor bench_;
};

}  // namespace

struct GdbSession::State {
  // Declared before server, which keeps a raw pointer to it: members are destroyed in reverse
  // order, so the server goes first.
  Monitor monitor;
  std::unique_ptr<emu::GdbServer> server;
};

GdbSession::GdbSession(const std::string &endpoint) : s_(std::make_unique<State>()) {
  // Lives outside the try block because the server takes it over further down.
  std::unique_ptr<emu::GdbListener> listener;
  try {
    listener = std::make_unique<emu::GdbListener>(emu::ParseGdbEndpoint(endpoint));
  } catch (const std::invalid_argument &e) {
    throw UsageError(e.what());
  } catch (const emu::GdbListenError &e) {
    throw UsageError("--gdb " + endpoint + ": " + e.what());
  }
  // Uses the listener's own port, which is the bound one, not the typed text.
  const std::string where = listener->endpoint().host + ":" + std::to_string(listener->port());
  std::cerr << "siliconinit: waiting for a debugger on " << where << " (gdb -x " << SIP_GDB_SCRIPT
            << " -ex 'siliconinit-connect " << where << "')" << std::endl;
  s_->server = std::make_unique<emu::GdbServer>(
      std::move(listener), &s_->monitor,
      [](const std::string &line) { std::cerr << "siliconinit: " << line << std::flush; });
}

// Defined here, where State is complete, as unique_ptr needs for deletion.
GdbSession::~GdbSession() = default;

// The session keeps ownership, so it must outlive the boot that uses this pointer.
emu::Observer *GdbSession::observer() {
  return s_->server.get();
}

}  // namespace cli
#endif  // SIP_HAVE_IMAGE_ENGINE
