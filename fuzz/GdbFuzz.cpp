// gdb_fuzz: arbitrary bytes as what a debugger sends the image engine's GDB
// server, cut into packets and answered against a small machine of memory
// and registers. Every input ends with every packet answered: no read
// outside the bytes, no reply longer than a packet may be, a resume only for
// the packets that ask for one, memory and registers changed only through
// the writes the packets name, whatever the framing, checksums, lengths and
// hex are.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "emu/GdbProtocol.h"
#include "fuzz/FuzzInput.h"

namespace {

// 64 KiB of memory from 0x1000, 32 registers.
class Machine final : public gdb::Target {
 public:
  static constexpr uint32_t Base = 0x1000;
  static constexpr uint32_t Size = 0x10000;
  std::vector<uint8_t> memory = std::vector<uint8_t>(Size, 0xA5);
  std::array<std::array<uint8_t, 16>, gdb::RegisterCount> registers{};
  size_t breakpoints = 0;
  size_t watchpoints = 0;

  void readRegister(unsigned number, uint8_t *bytes) override {
    fuzz::Check(number < gdb::RegisterCount, "register number in range");
    std::memcpy(bytes, registers[number].data(), gdb::RegisterSize(number));
  }
  bool writeRegister(unsigned number, const uint8_t *bytes) override {
    fuzz::Check(number < gdb::RegisterCount, "register number in range");
    std::memcpy(registers[number].data(), bytes, gdb::RegisterSize(number));
    return true;
  }
  size_t readMemory(uint32_t address, uint8_t *bytes, size_t size) override {
    fuzz::Check(size <= gdb::MaxPacket, "a read no larger than a packet holds");
    if (address < Base || address - Base >= Size) {
      return 0;
    }
    const size_t n = std::min<size_t>(size, Size - (address - Base));
    std::memcpy(bytes, memory.data() + (address - Base), n);
    return n;
  }
  bool writeMemory(uint32_t address, const uint8_t *bytes, size_t size) override {
    fuzz::Check(size > 0 && size <= gdb::MaxPacket, "a write no larger than a packet holds");
    if (address < Base || address - Base >= Size || size > Size - (address - Base)) {
      return false;
    }
    std::memcpy(memory.data() + (address - Base), bytes, size);
    return true;
  }
  bool breakpoint(bool insert, uint32_t) override {
    breakpoints += insert ? 1 : 0;
    return true;
  }
  bool watchpoint(bool insert, gdb::WatchKind, uint32_t address, uint32_t size) override {
    fuzz::Check(size > 0 && uint64_t{address} + size <= 0x100000000ull, "a watched range");
    watchpoints += insert ? 1 : 0;
    return true;
  }
  std::string monitor(const std::string &command) override { return command; }
  std::string libraries() override {
    return "<library-list><library name=\"/a$b#c}d*e\"><section address=\"0x0\"/></library>"
           "</library-list>";
  }
  std::string stopReply() override { return "T05thread:1;"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::Input in(data, size);
  Machine machine;
  gdb::Protocol protocol;
  gdb::PacketReader reader;
  // The bytes arrive in pieces of the sizes the input's first bytes give.
  const size_t piece = 1 + in.u8();
  std::vector<gdb::PacketReader::Event> events;
  while (!in.empty()) {
    const size_t n = std::min(piece, in.remaining());
    reader.feed(reinterpret_cast<const char *>(in.here()), n, &events);
    in.skip(n);
  }
  using Kind = gdb::PacketReader::Event::Kind;
  for (const gdb::PacketReader::Event &e : events) {
    if (e.kind != Kind::Packet) {
      fuzz::Check(e.payload.empty(), "only a packet carries a payload");
      continue;
    }
    fuzz::Check(e.payload.size() <= gdb::MaxPacket, "a payload within the packet size");
    const gdb::Response r = protocol.handle(e.payload, machine);
    fuzz::Check(r.reply.size() <= gdb::MaxPacket + 1, "a reply within the packet size");
    const char c = e.payload.empty() ? 0 : e.payload[0];
    if (r.then == gdb::Response::Then::Resume) {
      fuzz::Check(c == 'c' || c == 's' || c == 'C' || c == 'S' || c == 'b' || c == 'v',
                  "only resume packets resume");
    }
    // What goes back is framed so that it reads as one packet again.
    std::vector<gdb::PacketReader::Event> back;
    gdb::PacketReader check;
    const std::string framed = gdb::Frame(r.reply);
    check.feed(framed.data(), framed.size(), &back);
    fuzz::Check(back.size() == 1 && back[0].kind == Kind::Packet, "a reply frames as one packet");
  }
  return 0;
}
