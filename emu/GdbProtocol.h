// The GDB remote serial protocol as the image engine's debug server speaks
// it, apart from the socket and the machine: the framing of packets in and
// out (PacketReader, Frame), and the answer to each packet (Protocol) from
// what a Target tells. Nothing here blocks, reads a socket or touches the
// emulator; the server (GdbServer.h) carries bytes, the debugger behind the
// Target runs the boot. Bounded: a packet longer than MaxPacket is dropped
// whole and answered with an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gdb {

// The largest packet payload taken (and offered as PacketSize).
constexpr size_t MaxPacket = 0x4000;

// Bytes from the debugger, cut into what they say.
class PacketReader {
 public:
  struct Event {
    enum class Kind : uint8_t {
      Packet,       // payload: what stood between '$' and '#', checksum right
      BadChecksum,  // answer '-': the debugger sends it again
      Oversized,    // longer than MaxPacket; dropped, answer '+' and an error
      Interrupt,    // 0x03 outside a packet (Ctrl-C)
      Ack,          // '+'
      Nak           // '-': send the last packet again
    };
    Kind kind;
    std::string payload;
  };
  // Feeds bytes; appends every event they complete.
  void feed(const char *data, size_t size, std::vector<Event> *events);

 private:
  enum class State : uint8_t { Idle, Payload, Checksum1, Checksum2 };
  State state_ = State::Idle;
  std::string payload_;
  size_t length_ = 0;  // bytes of the payload, kept or not
  uint8_t sum_ = 0;
  uint8_t checksum_ = 0;
};

// "$payload#cs", with '$', '#', '}' and '*' escaped.
std::string Frame(const std::string &payload);

// Hex helpers the protocol and its users share.
std::string HexBytes(const uint8_t *bytes, size_t size);
std::string HexText(const std::string &text);  // each character as two hex digits
bool FromHex(const std::string &hex, std::vector<uint8_t> *bytes);
// A hex number of at most 16 digits filling `text` whole.
bool HexNumber(const std::string &text, uint64_t *value);

// The i386 registers in gdb's order: eax, ecx, edx, ebx, esp, ebp, esi, edi,
// eip, eflags, cs, ss, ds, es, fs, gs (4 bytes each), st0..st7 (10 bytes
// each), fctrl, fstat, ftag, fiseg, fioff, foseg, fooff, fop (4 bytes each).
constexpr unsigned RegisterCount = 32;
constexpr unsigned RegisterEip = 8;
constexpr unsigned RegisterEsp = 4;
constexpr unsigned RegisterEbp = 5;
size_t RegisterSize(unsigned number);  // 0 for a number beyond the list
size_t RegistersSize();                // all of them, as 'g' sends them
// The target description gdb reads (qXfer:features:read:target.xml).
const std::string &TargetDescription();

enum class WatchKind : uint8_t { Write, Read, Access };

// How the debugger asks the boot to run on.
enum class Resume : uint8_t { Continue, Step, ReverseContinue, ReverseStep };

// What the protocol asks of the boot it debugs, while it is stopped.
class Target {
 public:
  virtual ~Target() = default;
  // Register `number` (RegisterSize(number) bytes, little-endian).
  virtual void readRegister(unsigned number, uint8_t *bytes) = 0;
  virtual bool writeRegister(unsigned number, const uint8_t *bytes) = 0;
  // Reads what it can from `address` on, up to `size` bytes: how many.
  virtual size_t readMemory(uint32_t address, uint8_t *bytes, size_t size) = 0;
  // False when the write is refused (no guest memory, read-only flash).
  virtual bool writeMemory(uint32_t address, const uint8_t *bytes, size_t size) = 0;
  virtual bool breakpoint(bool insert, uint32_t address) = 0;
  virtual bool watchpoint(bool insert, WatchKind kind, uint32_t address, uint32_t size) = 0;
  // A monitor command's output (its text, empty for none).
  virtual std::string monitor(const std::string &command) = 0;
  // The library list (qXfer:libraries:read), empty for none.
  virtual std::string libraries() = 0;
  // The stop reply of where the boot stands ("T05thread:1;...").
  virtual std::string stopReply() = 0;
};

// What to do after a packet.
struct Response {
  enum class Then : uint8_t {
    Reply,   // send `reply`
    Resume,  // run on as `resume`; the stop reply follows when the boot stops
    Detach,  // send `reply`, then the debugger is gone
    Kill     // the debugger ends the boot (nothing to send)
  };
  Then then = Then::Reply;
  std::string reply;
  Resume resume = Resume::Continue;
};

class Protocol {
 public:
  // The answer to one packet's payload.
  Response handle(const std::string &packet, Target &target);
  // After QStartNoAckMode: neither side sends '+' or '-' any more.
  bool noAck() const { return noAck_; }

 private:
  bool noAck_ = false;
};

}  // namespace gdb
