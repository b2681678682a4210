// The image engine's GDB server: a stock gdb debugs the IA-32 image as it
// boots, on either foundation, over TCP. It is an Observer of the boot
// (Observer.h): the boot stops before the module's first instruction and
// waits for the debugger; breakpoints, watchpoints, single steps and the
// interrupt stop it before an instruction; the bench's own stops (a step, an
// operation on a register) are a DebugMonitor's. A boot is the same each
// time it runs, so a position in it is the count of instructions run, and
// going back is booting again to the count wanted: exact.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/GdbProtocol.h"
#include "emu/Observer.h"

namespace emu {

// "[HOST:]PORT"; the host is 127.0.0.1 unless given.
struct GdbEndpoint {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port the system picks
};
// Throws std::invalid_argument naming what is wrong.
GdbEndpoint ParseGdbEndpoint(const std::string &text);

// Binding or listening failed (the port is in use, not allowed, the host is
// not an address of this machine): the message says which.
class GdbListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A listening socket, bound before the boot starts.
class GdbListener {
 public:
  explicit GdbListener(const GdbEndpoint &endpoint);  // throws GdbListenError
  ~GdbListener();
  GdbListener(const GdbListener &) = delete;
  GdbListener &operator=(const GdbListener &) = delete;
  const GdbEndpoint &endpoint() const { return endpoint_; }
  uint16_t port() const { return port_; }  // the port bound
  // Waits for a debugger: the connection's socket. Listening on a loopback
  // address (the default), a peer whose address is not a loopback one is
  // refused (closed, and said on `refused`). Closes the listening socket
  // once a debugger is in.
  int accept(std::string *refused);

 private:
  GdbEndpoint endpoint_;
  int fd_ = -1;
  uint16_t port_ = 0;
  bool loopbackOnly_ = true;
};

// What the monitor sees of the boot where it stands.
struct MonitorView {
  const sim::Trace &trace;
  uint64_t position;  // instructions run
  uint32_t eip;
  bool ended;           // at the end of the boot
  std::string outcome;  // at the end: how the boot ended
  std::string symbols;  // the gdb command that loads the companion, empty when there is none
};

// The bench's language for stops and questions (monitor commands). Its
// stops are on operations of the trace: the boot stops before the first
// entry of each operation one asks for.
class DebugMonitor {
 public:
  virtual ~DebugMonitor() = default;
  // The output of `monitor COMMAND`.
  virtual std::string command(const std::string &line, const MonitorView &view) = 0;
  // Whether any stop on operations is set.
  virtual bool stopsOnOperations() const = 0;
  // A boot starts: the next scan() reads its trace from the first entry.
  virtual void restart() = 0;
  // Reads the trace as far as it is final (an operation is, once
  // sim::MaxOpEntries entries follow its start, or the boot `ended`) and
  // appends the first entry of every operation a stop asks for; returns how
  // many entries are read.
  virtual size_t scan(const sim::Trace &trace, bool ended, std::vector<size_t> *firsts) = 0;
  // What a stop before the operation that begins at entry `first` says.
  virtual std::string describe(const sim::Trace &trace, size_t first) = 0;
};

class GdbServer final : public Observer, private gdb::Target {
 public:
  // `monitor` may be null (no bench language); `log` takes the lines the
  // server has for the person who started it (a refused peer).
  GdbServer(std::unique_ptr<GdbListener> listener, DebugMonitor *monitor,
            std::function<void(const std::string &)> log = {});
  ~GdbServer() override;

  Next beforeInstruction(GuestCpu &cpu, uint32_t address, uint64_t position) override;
  Pace pace(uint64_t position) override;
  void watched(bool write, uint32_t address, uint32_t size) override;
  After ended(GuestCpu &cpu, uint64_t position, sim::Outcome outcome,
              const std::string &error) override;

 private:
  struct State;
  // gdb::Target
  void readRegister(unsigned number, uint8_t *bytes) override;
  bool writeRegister(unsigned number, const uint8_t *bytes) override;
  size_t readMemory(uint32_t address, uint8_t *bytes, size_t size) override;
  bool writeMemory(uint32_t address, const uint8_t *bytes, size_t size) override;
  bool breakpoint(bool insert, uint32_t address) override;
  bool watchpoint(bool insert, gdb::WatchKind kind, uint32_t address, uint32_t size) override;
  std::string monitor(const std::string &command) override;
  std::string libraries() override;
  std::string stopReply() override;

  std::unique_ptr<State> s_;
};

}  // namespace emu
