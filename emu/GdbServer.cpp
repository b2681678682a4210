// The GDB server: the listening socket, the connection, and the debugger
// that runs the boot to the stops gdb and the monitor ask for.
//
// Where the boot stands is a position: the instructions run so far. Every
// stop is before an instruction. Forward, the boot runs on and stops where a
// breakpoint, a watchpoint (after the access, as the processor reports one),
// a step or the interrupt says; a stop on an operation of the trace is only
// known once the operation is read whole, after it ran, so the boot runs on
// past it and boots again to the position before it. Backward is booting
// again: once to the position wanted (reverse-stepi), or once through the
// history to find the last stop before where the boot stands and again to
// it (reverse-continue). Every boot replays what the debugger wrote into
// registers and memory, at the position it was written.
#include "emu/GdbServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "emu/EmuSupport.h"
#include "image/Companion.h"
#include "image/LinkMap.h"
#include "image/PeImage.h"

namespace emu {
namespace {

constexpr uint64_t PollEvery = 4096;  // instructions between two looks for an interrupt
const char *const StepReply = "T05thread:1;";
const char *const BeginReply = "T05thread:1;replaylog:begin;";
const char *const EndReply = "T05thread:1;replaylog:end;";
const char *const FaultReply = "T0bthread:1;";  // SIGSEGV
const char *const InterruptReply = "T02thread:1;";
const char *const BreakReply = "T05thread:1;swbreak:;";

std::string HexNumber(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(v));
  return text;
}

bool Loopback(const sockaddr_storage &peer) {
  if (peer.ss_family == AF_INET) {
    const auto &in = reinterpret_cast<const sockaddr_in &>(peer);
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
  }
  return false;
}

std::string PeerText(const sockaddr_storage &peer) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(peer).sin_addr, text, sizeof text);
  } else if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(peer).sin6_addr, text, sizeof text);
  }
  return text;
}

// The debug companion beside the shipped image, once it is proven to show
// the shipped bytes (img::MatchCompanion), and its allocated sections in file
// order (all but the DWARF ones), as gdb counts them in a library list.
struct Companion {
  std::string path;
  std::string problem;  // why it is not offered
  img::CompanionMatch match;
  std::vector<img::Section> sections;
  uint64_t imageBase = 0;
};

Companion LoadCompanion(const std::string &image) {
  Companion c;
  if (image.empty()) {
    c.problem = "the module's PE32 is not known";
    return c;
  }
  c.path = img::CompanionPath(image);
  std::vector<uint8_t> shipped, companion;
  img::LinkMap map;
  img::Image parsed;
  std::string error;
  if (!img::ReadFile(image, &shipped, &error) || !img::ReadFile(c.path, &companion, &error) ||
      !img::ReadLinkMap(img::SiblingPath(image, ".map"), &map, &error) ||
      !img::MatchCompanion(shipped, companion, map, &c.match, &error) ||
      !img::ParseImage(companion, &parsed, &error)) {
    c.problem = c.path + ": " + error.substr(0, error.find('\n'));
    return c;
  }
  char real[PATH_MAX];
  if (realpath(c.path.c_str(), real) != nullptr) {
    c.path = real;
  }
  c.imageBase = parsed.imageBase;
  for (const img::Section &s : parsed.sections) {
    if (s.name.rfind(".debug", 0) != 0) {
      c.sections.push_back(s);
    }
  }
  return c;
}

// Where a companion section lies once the module runs at `module`: the
// shipped section's place (the proof's map, or the shipped section of the
// name), else its own RVA from the load base.
uint64_t PlaceOf(const Companion &c, const img::Section &s, const GuestCpu::Module &module) {
  if (c.match.section(s.name) != nullptr) {
    return c.match.address(s.name, module.loadBase);
  }
  for (const LoadedSection &shipped : module.sections) {
    if (shipped.name == s.name) {
      return shipped.start;
    }
  }
  return module.loadBase + s.virtualAddress;
}

}  // namespace

// ---- Where the server listens ----

GdbEndpoint ParseGdbEndpoint(const std::string &text) {
  GdbEndpoint e;
  const size_t colon = text.rfind(':');
  std::string port = text;
  if (colon != std::string::npos) {
    e.host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (e.host.empty()) {
      throw std::invalid_argument("--gdb " + text + ": no host before the ':' (HOST:PORT or PORT)");
    }
  }
  char *end = nullptr;
  const unsigned long n = port.empty() ? 0 : std::strtoul(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || port[0] == '-' || port[0] == '+' || n > 65535) {
    throw std::invalid_argument("--gdb " + text +
                                ": the port is a number 0..65535 (0: any free port)");
  }
  e.port = static_cast<uint16_t>(n);
  return e;
}

GdbListener::GdbListener(const GdbEndpoint &endpoint) : endpoint_(endpoint) {
  const std::string where = endpoint.host + ":" + std::to_string(endpoint.port);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *found = nullptr;
  if (getaddrinfo(endpoint.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    throw GdbListenError(where + ": " + endpoint.host + " is not an IPv4 address or a name of one");
  }
  sockaddr_in address = *reinterpret_cast<sockaddr_in *>(found->ai_addr);
  freeaddrinfo(found);
  address.sin_port = htons(endpoint.port);
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    throw GdbListenError(where + ": no socket: " + std::strerror(errno));
  }
  const int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(fd_, 1) != 0) {
    const int e = errno;
    close(fd_);
    fd_ = -1;
    const std::string why =
        e == EADDRINUSE      ? "the port is in use"
        : e == EACCES        ? "the port is not allowed (below 1024 it needs privileges)"
        : e == EADDRNOTAVAIL ? endpoint.host + " is not an address of this machine"
                             : std::string(std::strerror(e));
    throw GdbListenError(where + ": " + why);
  }
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Peers from elsewhere only when asked to listen beyond the loopback.
  loopbackOnly_ = (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

GdbListener::~GdbListener() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

int GdbListener::accept(std::string *refused) {
  while (fd_ >= 0) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return -1;
    }
    if (loopbackOnly_ && !Loopback(peer)) {
      close(fd);
      *refused += "refused a debugger from " + PeerText(peer) +
                  " (not the loopback; --gdb HOST:PORT with this machine's address takes others)\n";
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    close(fd_);
    fd_ = -1;
    return fd;
  }
  return -1;
}

// ---- The debugger ----

struct GdbServer::State {
  std::unique_ptr<GdbListener> listener;
  DebugMonitor *monitor = nullptr;
  std::function<void(const std::string &)> log;

  // The connection.
  int fd = -1;
  gdb::PacketReader reader;
  gdb::Protocol protocol;
  std::deque<gdb::PacketReader::Event> events;  // read, not handled yet
  std::string lastSent;
  bool gone = false;    // the debugger left: the boot ends
  std::string goneWhy;  // what the boot's error says then

  // The boot where it stands.
  GuestCpu *cpu = nullptr;
  uint64_t position = 0;
  bool atEnd = false;
  sim::Outcome outcome = sim::Outcome::Returned;
  std::string error;
  std::vector<uint64_t>
      entryPosition;   // per trace entry: the stop before the instruction that made it
  size_t scanned = 0;  // entries the monitor has read
  size_t seen = 0;     // entries when it last read
  std::vector<size_t> firsts;

  // What the debugger asked for.
  enum class Mode : uint8_t { Start, Forward, Step, Replay, Collect } mode = Mode::Start;
  uint64_t from = 0;    // the position a run starts from
  uint64_t target = 0;  // Replay: where to stop; Collect: where the search ends
  struct Stop {
    bool valid = false;
    uint64_t position = 0;
    std::string reply;
    std::string note;  // console text before the reply
  };
  Stop atTarget;  // Replay: the stop to report at the target
  Stop held;      // Forward: a stop waiting for the operations under way to be read
  size_t heldEntries = 0;
  Stop found;  // Forward: the first stop on an operation; Collect: the last stop so far
  size_t entriesAtTarget = 0;

  bool companionRead = false;
  Companion companion;
  const Companion &theCompanion() {
    if (!companionRead) {
      companion = LoadCompanion(cpu->module().image);
      companionRead = true;
    }
    return companion;
  }

  std::set<uint32_t> breakpoints;
  struct Watch {
    gdb::WatchKind kind;
    uint32_t address;
    uint32_t size;
    uint64_t handle;
  };
  std::vector<Watch> watches;
  // A watched access of the instruction that just ran.
  struct Hit {
    bool valid = false;
    gdb::WatchKind kind = gdb::WatchKind::Write;
    uint32_t address = 0;
  };
  Hit hit;
  Stop hitStop(const Hit &h, uint64_t at) {
    const char *reason = h.kind == gdb::WatchKind::Write  ? "watch"
                         : h.kind == gdb::WatchKind::Read ? "rwatch"
                                                          : "awatch";
    return stop(at, std::string("T05thread:1;") + reason + ":" + HexNumber(h.address) + ";");
  }

  // What the debugger wrote, replayed by every boot at the position it was written.
  struct Write {
    uint64_t position;
    bool reg;
    uint32_t where;  // register number or address
    std::vector<uint8_t> bytes;
  };
  std::vector<Write> writes;
  size_t nextWrite = 0;
  uint64_t lastPoll = 0;  // Forward: the position the socket was last looked at

  enum class Served : uint8_t { Run, Restart, Again, Leave };

  // Socket.
  bool send(const std::string &payload) {
    lastSent = gdb::Frame(payload);
    return sendRaw(lastSent);
  }
  bool sendRaw(const std::string &bytes) {
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        lose("the debugger's connection failed");
        return false;
      }
      done += static_cast<size_t>(n);
    }
    return fd >= 0;
  }
  void lose(const std::string &why) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
    if (!gone) {
      gone = true;
      goneWhy = why;
    }
  }
  // Reads what has come (waiting for it when `wait`); false once the connection is gone.
  bool receive(bool wait) {
    if (fd < 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, wait ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      std::vector<gdb::PacketReader::Event> got;
      reader.feed(buffer, static_cast<size_t>(n), &got);
      events.insert(events.end(), got.begin(), got.end());
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return true;
    }
    lose("the debugger's connection closed");
    return false;
  }
  // A stop reply, after the console line that says what it is (in one write).
  bool stopWith(const std::string &note, const std::string &reply) {
    lastSent = gdb::Frame(reply);
    return sendRaw((note.empty() ? "" : gdb::Frame("O" + gdb::HexText(note))) + lastSent);
  }

  // Bookkeeping at each position.
  void noteEntries() {
    const sim::Trace &trace = cpu->trace();
    while (entryPosition.size() < trace.size()) {
      entryPosition.push_back(position > 0 ? position - 1 : 0);
    }
  }
  void applyWrites() {
    while (nextWrite < writes.size() && writes[nextWrite].position <= position) {
      const Write &w = writes[nextWrite++];
      if (w.position == position) {
        if (w.reg) {
          cpu->writeRegister(w.where, w.bytes.data());
        } else {
          cpu->write(w.where, w.bytes.data(), w.bytes.size());
        }
      }
    }
  }
  void record(bool reg, uint32_t where, const uint8_t *bytes, size_t size) {
    // The history after this position is another now.
    while (!writes.empty() && writes.back().position > position) {
      writes.pop_back();
    }
    writes.push_back({position, reg, where, std::vector<uint8_t>(bytes, bytes + size)});
    nextWrite = writes.size();
  }
  bool operationStops() const { return monitor != nullptr && monitor->stopsOnOperations(); }
  // The operations the monitor stops on, read as far as they are final.
  template <typename F>
  void scanOperations(bool ended, F &&each) {
    const sim::Trace &trace = cpu->trace();
    if (!operationStops() || (trace.size() == seen && !ended)) {
      return;
    }
    seen = trace.size();
    firsts.clear();
    scanned = monitor->scan(trace, ended, &firsts);
    for (const size_t first : firsts) {
      each(first);
    }
  }
  Stop operationStop(size_t first) {
    Stop s;
    s.valid = true;
    s.position = entryPosition[first];
    s.reply = StepReply;
    s.note = "siliconinit: before trace entry " + std::to_string(first) + ": " +
             monitor->describe(cpu->trace(), first) + "\n";
    return s;
  }
  Stop stop(uint64_t at, std::string reply, std::string text = {}) {
    Stop s;
    s.valid = true;
    s.position = at;
    s.reply = std::move(reply);
    s.note = std::move(text);
    return s;
  }
  // A new boot starts from the first instruction.
  void restart() {
    entryPosition.clear();
    scanned = seen = 0;
    nextWrite = 0;
    hit = {};
    if (monitor != nullptr) {
      monitor->restart();
    }
  }
  // Boot again and stop at `s`.
  Served goTo(const Stop &s) {
    mode = Mode::Replay;
    target = s.position;
    atTarget = s;
    return Served::Again;
  }
  std::string endReply() const { return outcome == sim::Outcome::Fault ? FaultReply : EndReply; }
  std::string endNote() const {
    std::string text = "siliconinit: the boot ended: ";
    switch (outcome) {
      case sim::Outcome::Returned:
        text += "the module returned";
        break;
      case sim::Outcome::NotDispatched:
        text += "the module was not dispatched";
        break;
      default:
        text += error;
        break;
    }
    return text + " (instruction " + std::to_string(position) +
           "); reverse-stepi and reverse-continue go back\n";
  }
  std::string where() const {
    return "at instruction " + std::to_string(position) + ", EIP " + Hex(cpu->eip());
  }
  // The packet loop while the boot stands: until gdb has it run on, go back
  // or leave. Sends `note` and `reply` first, unless gdb has not asked yet.
  Served serve(gdb::Target &debugged, const std::string &reply, const std::string &note);
};

// The packet loop while the boot stands: until gdb has it run on, go back
// or leave.
GdbServer::State::Served GdbServer::State::serve(gdb::Target &debugged, const std::string &reply,
                                                 const std::string &note) {
  State &s = *this;
  if (s.fd < 0 && !s.gone) {
    std::string refused;
    s.fd = s.listener->accept(&refused);
    if (!refused.empty() && s.log) {
      s.log(refused);
    }
    if (s.fd < 0) {
      s.lose("no debugger could connect");
    }
  }
  if (s.gone) {
    return Served::Leave;
  }
  const bool first = s.mode == State::Mode::Start;
  if (!first) {
    s.stopWith(note, reply);
  }
  while (true) {
    if (s.events.empty() && !s.receive(true)) {
      return Served::Leave;
    }
    if (s.events.empty()) {
      continue;
    }
    const gdb::PacketReader::Event event = std::move(s.events.front());
    s.events.pop_front();
    using Kind = gdb::PacketReader::Event::Kind;
    switch (event.kind) {
      case Kind::Ack:
      case Kind::Interrupt:  // already stopped
        continue;
      case Kind::Nak:
        s.sendRaw(s.lastSent);
        continue;
      case Kind::BadChecksum:
        if (!s.protocol.noAck()) {
          s.sendRaw("-");
        }
        continue;
      case Kind::Oversized:
        if (!s.protocol.noAck()) {
          s.sendRaw("+");
        }
        s.send("E01");
        continue;
      case Kind::Packet:
        break;
    }
    if (!s.protocol.noAck()) {
      s.sendRaw("+");
    }
    const gdb::Response r = s.protocol.handle(event.payload, debugged);
    switch (r.then) {
      case gdb::Response::Then::Reply:
        s.send(r.reply);
        continue;
      case gdb::Response::Then::Detach:
        s.send(r.reply);
        s.lose("the debugger detached " + s.where());
        return Served::Leave;
      case gdb::Response::Then::Kill:
        s.lose("the debugger killed the boot " + s.where());
        return Served::Leave;
      case gdb::Response::Then::Resume:
        break;
    }
    switch (r.resume) {
      case gdb::Resume::Continue:
      case gdb::Resume::Step:
        if (s.atEnd) {
          s.stopWith(s.endNote(), EndReply);
          continue;
        }
        s.mode = r.resume == gdb::Resume::Step ? State::Mode::Step : State::Mode::Forward;
        s.from = s.position;
        s.held = s.found = {};
        s.lastPoll = s.position;
        return s.cpu->takeCodeChange() ? Served::Restart : Served::Run;
      case gdb::Resume::ReverseStep:
      case gdb::Resume::ReverseContinue:
        if (s.position == 0) {
          s.send(BeginReply);
          continue;
        }
        if (r.resume == gdb::Resume::ReverseStep) {
          return s.goTo(s.stop(s.position - 1, StepReply));
        }
        s.mode = State::Mode::Collect;
        s.target = s.position;
        s.found = {};
        return Served::Again;
    }
  }
}

GdbServer::GdbServer(std::unique_ptr<GdbListener> listener, DebugMonitor *monitor,
                     std::function<void(const std::string &)> log)
    : s_(std::make_unique<State>()) {
  s_->listener = std::move(listener);
  s_->monitor = monitor;
  s_->log = std::move(log);
}

GdbServer::~GdbServer() {
  if (s_->fd >= 0) {
    close(s_->fd);
  }
}

// ---- gdb::Target: what gdb reads and writes while the boot stands ----

void GdbServer::readRegister(unsigned number, uint8_t *bytes) {
  s_->cpu->readRegister(number, bytes);
}

bool GdbServer::writeRegister(unsigned number, const uint8_t *bytes) {
  if (!s_->cpu->writeRegister(number, bytes)) {
    return false;
  }
  s_->record(true, number, bytes, gdb::RegisterSize(number));
  return true;
}

size_t GdbServer::readMemory(uint32_t address, uint8_t *bytes, size_t size) {
  return s_->cpu->read(address, bytes, size);
}

bool GdbServer::writeMemory(uint32_t address, const uint8_t *bytes, size_t size) {
  if (!s_->cpu->write(address, bytes, size)) {
    return false;
  }
  s_->record(false, address, bytes, size);
  return true;
}

bool GdbServer::breakpoint(bool insert, uint32_t address) {
  uint8_t byte = 0;
  if (insert && s_->cpu->read(address, &byte, 1) != 1) {
    return false;  // no guest memory there
  }
  if (insert) {
    s_->breakpoints.insert(address);
  } else {
    s_->breakpoints.erase(address);
  }
  return true;
}

bool GdbServer::watchpoint(bool insert, gdb::WatchKind kind, uint32_t address, uint32_t size) {
  auto &watches = s_->watches;
  if (!insert) {
    for (auto w = watches.begin(); w != watches.end(); ++w) {
      if (w->kind == kind && w->address == address && w->size == size) {
        s_->cpu->unwatch(w->handle);
        watches.erase(w);
        return true;
      }
    }
    return true;
  }
  std::vector<uint8_t> bytes(size);
  if (s_->cpu->read(address, bytes.data(), size) != size) {
    return false;  // guest memory only
  }
  const uint64_t handle =
      s_->cpu->watch(address, size, kind != gdb::WatchKind::Write, kind != gdb::WatchKind::Read);
  if (handle == 0) {
    return false;
  }
  watches.push_back({kind, address, size, handle});
  return true;
}

std::string GdbServer::monitor(const std::string &command) {
  State &s = *s_;
  const Companion &companion = s.theCompanion();
  const std::string symbols =
      companion.problem.empty()
          ? img::AddSymbolFileCommand(companion.match, companion.path, s.cpu->module().loadBase)
          : "";
  const MonitorView view{
      s.cpu->trace(), s.position, s.cpu->eip(), s.atEnd, s.atEnd ? s.endNote() : "", symbols};
  if (s.monitor == nullptr) {
    return "no monitor commands here\n";
  }
  std::string out = s.monitor->command(command, view);
  if (symbols.empty() && command.rfind("symbols", 0) == 0 && !companion.problem.empty()) {
    out = "no debug companion: " + companion.problem + "\n";
  }
  return out;
}

std::string GdbServer::libraries() {
  State &s = *s_;
  const Companion &companion = s.theCompanion();
  std::string xml = "<library-list>";
  if (companion.problem.empty()) {
    // gdb adds each <section> address to the address its section has in the
    // file: the offset from there to where the module runs.
    xml += "<library name=\"" + companion.path + "\">";
    for (const img::Section &section : companion.sections) {
      const uint64_t offset = PlaceOf(companion, section, s.cpu->module()) - companion.imageBase -
                              section.virtualAddress;
      xml += "<section address=\"0x" + HexNumber(offset & 0xFFFFFFFFu) + "\"/>";
    }
    xml += "</library>";
  }
  return xml + "</library-list>";
}

std::string GdbServer::stopReply() {
  return s_->atEnd ? s_->endReply() : StepReply;
}

// ---- Observer: the boot calls in ----

void GdbServer::watched(bool write, uint32_t address, uint32_t size) {
  for (const State::Watch &w : s_->watches) {
    const bool kindMatches =
        w.kind == gdb::WatchKind::Access || (w.kind == gdb::WatchKind::Write) == write;
    if (!kindMatches || address >= w.address + w.size || w.address >= address + size) {
      continue;
    }
    s_->hit = {true, w.kind, std::max(address, w.address)};
    return;
  }
}

Observer::Next GdbServer::beforeInstruction(GuestCpu &cpu, uint32_t address, uint64_t position) {
  State &s = *s_;
  using Served = State::Served;
  s.cpu = &cpu;
  s.position = position;
  s.atEnd = false;
  s.noteEntries();
  if (s.nextWrite < s.writes.size()) {
    s.applyWrites();
  }
  const State::Hit hit = s.hit;  // what the instruction that just ran touched of watched memory
  s.hit.valid = false;
  auto next = [](Served served) {
    switch (served) {
      case Served::Run:
        return Next::Run;
      case Served::Restart:
        return Next::Restart;
      case Served::Again:
      case Served::Leave:
        break;
    }
    return Next::End;
  };
  switch (s.mode) {
    case State::Mode::Start:
      return next(s.serve(*this, StepReply, ""));
    case State::Mode::Replay:
      if (position < s.target) {
        return Next::Run;
      }
      return next(s.serve(*this, s.atTarget.reply, s.atTarget.note));
    case State::Mode::Collect: {
      // The last stop before the target; the operations under way there are
      // read to their end before it is known.
      auto consider = [&s](const State::Stop &c) {
        if (c.position < s.target && (!s.found.valid || c.position >= s.found.position)) {
          s.found = c;
        }
      };
      if (position <= s.target) {
        if (hit.valid) {
          consider(s.hitStop(hit, position - 1));  // going back, the stop is before the access
        }
        if (position < s.target && s.breakpoints.count(address) != 0) {
          consider(s.stop(position, BreakReply));
        }
      }
      if (position == s.target) {
        s.entriesAtTarget = cpu.trace().size();
      }
      s.scanOperations(false, [&](size_t first) { consider(s.operationStop(first)); });
      if (position < s.target || (s.operationStops() && s.scanned < s.entriesAtTarget)) {
        return Next::Run;
      }
      return next(s.goTo(s.found.valid ? s.found : s.stop(0, BeginReply)));
    }
    case State::Mode::Step:
      if (position <= s.from) {
        return Next::Run;  // back at the instruction it stopped before, after a restart
      }
      return next(s.serve(*this, hit.valid ? s.hitStop(hit, position).reply : StepReply, ""));
    case State::Mode::Forward:
      break;
  }
  if (position <= s.from) {
    return Next::Run;
  }
  // Forward: the first stop after `from`. Most instructions have nothing to look at.
  const bool breakHere = !s.breakpoints.empty() && s.breakpoints.count(address) != 0;
  const bool poll = position - s.lastPoll >= PollEvery;
  if (!hit.valid && !breakHere && !poll && !s.held.valid && !s.found.valid &&
      (!s.operationStops() || cpu.trace().size() == s.seen)) {
    return Next::Run;
  }
  State::Stop here;
  if (hit.valid) {
    here = s.hitStop(hit, position);
  } else if (breakHere) {
    here = s.stop(position, BreakReply);
  } else if (poll) {
    s.lastPoll = position;
    s.receive(false);
    for (auto e = s.events.begin(); e != s.events.end();) {
      if (e->kind == gdb::PacketReader::Event::Kind::Interrupt) {
        here = s.stop(position, InterruptReply);
        e = s.events.erase(e);
      } else {
        ++e;
      }
    }
    if (s.gone) {
      return Next::End;
    }
  }
  s.scanOperations(false, [&](size_t first) {
    const State::Stop op = s.operationStop(first);
    if (op.position > s.from && (!s.found.valid || op.position < s.found.position)) {
      s.found = op;
    }
  });
  if (here.valid && !s.held.valid) {
    if (s.operationStops() && s.scanned < cpu.trace().size()) {
      s.held = here;  // an operation under way may have begun before it
      s.heldEntries = cpu.trace().size();
    } else if (!s.found.valid) {
      return next(s.serve(*this, here.reply, here.note));
    }
  }
  const bool settled = !s.held.valid || s.scanned >= s.heldEntries;
  if (s.found.valid && settled) {
    return next(s.goTo(s.held.valid && s.held.position < s.found.position ? s.held : s.found));
  }
  if (s.held.valid && settled) {
    return next(s.goTo(s.held));
  }
  return Next::Run;
}

// Only a run forward with nothing that can stop it (no breakpoint, no watch,
// no stop on operations, nothing held) lets the boot run whole blocks
// unasked, up to the next look for an interrupt; a replay runs so up to its
// target, exactly; a step and the search of reverse-continue ask at every
// instruction. A debugger's write to replay comes at its exact position. The
// trace entries made while unasked are noted at the next question (so not to
// the instruction): they all lie before the position where the boot stops
// next, where a later stop on them could never be, and a search through the
// history boots again asking at every instruction.
Observer::Pace GdbServer::pace(uint64_t position) {
  const State &s = *s_;
  Pace p{position + 1, true};
  switch (s.mode) {
    case State::Mode::Replay:
      if (position < s.target) {
        p.next = s.target;
      }
      break;
    case State::Mode::Forward:
      if (s.breakpoints.empty() && s.watches.empty() && !s.operationStops() && !s.held.valid &&
          !s.found.valid) {
        p = {s.lastPoll + PollEvery, false};
      }
      break;
    default:
      break;
  }
  if (s.nextWrite < s.writes.size()) {
    // Exactly, so that a block never runs past the write.
    const uint64_t at = std::max(s.writes[s.nextWrite].position, position + 1);
    p = {std::min(at, p.next), true};
  }
  return p;
}

Observer::After GdbServer::ended(GuestCpu &cpu, uint64_t position, sim::Outcome outcome,
                                 const std::string &error) {
  State &s = *s_;
  using Served = State::Served;
  After after;
  s.cpu = &cpu;
  auto served = [&](Served how) {
    if (how == Served::Again) {
      after.again = true;
      s.restart();
    } else {
      after.detached = !s.atEnd;
      after.why = s.goneWhy;
    }
    return after;
  };
  if (s.gone) {
    return served(Served::Leave);
  }
  if (outcome == sim::Outcome::Detached) {  // ended by the server, to boot again
    return served(Served::Again);
  }
  s.position = position;
  s.atEnd = true;
  s.outcome = outcome;
  s.error = error;
  s.noteEntries();
  s.applyWrites();
  switch (s.mode) {
    case State::Mode::Collect:
      s.scanOperations(true, [&](size_t first) {
        const State::Stop op = s.operationStop(first);
        if (op.position < s.target && (!s.found.valid || op.position >= s.found.position)) {
          s.found = op;
        }
      });
      if (s.hit.valid && position > 0 && position - 1 < s.target &&
          (!s.found.valid || position - 1 >= s.found.position)) {
        s.found = s.hitStop(s.hit, position - 1);
      }
      s.hit.valid = false;
      return served(s.goTo(s.found.valid ? s.found : s.stop(0, BeginReply)));
    case State::Mode::Forward: {
      s.scanOperations(true, [&](size_t first) {
        const State::Stop op = s.operationStop(first);
        if (op.position > s.from && (!s.found.valid || op.position < s.found.position)) {
          s.found = op;
        }
      });
      if (s.found.valid) {
        return served(
            s.goTo(s.held.valid && s.held.position < s.found.position ? s.held : s.found));
      }
      if (s.held.valid) {
        return served(s.goTo(s.held));
      }
      break;
    }
    default:
      break;
  }
  const State::Hit hit = s.hit;
  s.hit.valid = false;
  const std::string reply =
      hit.valid && s.mode != State::Mode::Start ? s.hitStop(hit, position).reply : s.endReply();
  return served(s.serve(*this, reply, s.endNote()));
}

}  // namespace emu
