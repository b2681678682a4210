// The remote serial protocol: framing and the answer to each packet.
#include "emu/GdbProtocol.h"

#include <algorithm>

namespace gdb {
namespace {

constexpr char Escape = '}';

// Accepts both cases and gives -1 for any other character, which callers test before they shift
// the value.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

const char *const Digits = "0123456789abcdef";

// Always two lowercase digits, high one first, as checksums and byte dumps need a fixed width: 5
// becomes "05".
std::string Hex2(unsigned v) {
  return {Digits[(v >> 4) & 0xF], Digits[v & 0xF]};
}

const std::string Error = "E01";        // a packet that does not parse
const std::string MemoryError = "E0E";  // no guest memory there, or a write refused

// "addr,length" with both in hex.
bool AddressLength(const std::string &text, uint64_t *address, uint64_t *length) {
  const size_t comma = text.find(',');
  return comma != std::string::npos && HexNumber(text.substr(0, comma), address) &&
         HexNumber(text.substr(comma + 1), length) && *address <= 0xFFFFFFFFull;
}

// qXfer reads: "OFFSET,LENGTH" of a document, as 'm' (more) or 'l' (last)
// and the bytes escaped.
std::string XferChunk(const std::string &document, const std::string &range) {
  uint64_t offset = 0, length = 0;
  if (!AddressLength(range, &offset, &length)) {
    return Error;
  }
  // Reading at or past the end is how a transfer finishes, not an error. It also covers an empty
  // document and keeps substr below from throwing.
  if (offset >= document.size()) {
    return "l";
  }
  // Only half a packet of source bytes is taken, since an escape can turn one byte into two. A
  // document of 0x2800 bytes asked for in full gives 0x2000 bytes marked 'm', then 0x800 from
  // offset 0x2000 marked 'l'.
  length = std::min<uint64_t>(length, MaxPacket / 2);
  const std::string part = document.substr(offset, length);
  const bool last = offset + part.size() >= document.size();
  std::string reply(1, last ? 'l' : 'm');
  for (char c : part) {
    if (c == '$' || c == '#' || c == Escape || c == '*') {
      reply.push_back(Escape);
      c = static_cast<char>(c ^ 0x20);
    }
    reply.push_back(c);
  }
  return reply;
}

// The binary data of an X packet, escapes undone.
bool Unescape(const std::string &data, std::vector<uint8_t> *bytes) {
  bytes->clear();
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == Escape) {
      // Steps on to the escaped byte; an escape with nothing after it makes the whole data
      // invalid.
      if (++i == data.size()) {
        return false;
      }
      bytes->push_back(static_cast<uint8_t>(data[i] ^ 0x20));
    } else {
      bytes->push_back(static_cast<uint8_t>(data[i]));
    }
  }
  return true;
}

// Only eax carries a regnum; gdb numbers each later register one above the one before. The order
// of the elements must therefore stay that of RegisterSize and the Target's register numbers, and
// an element inserted in the middle would shift all that follow.
const char *const Description =
    R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>i386</architecture>
  <osabi>none</osabi>
  <feature name="org.gnu.gdb.i386.core">
    <flags id="i386_eflags" size="4">
      <field name="CF" start="0" end="0"/>
      <field name="" start="1" end="1"/>
      <field name="PF" start="2" end="2"/>
      <field name="AF" start="4" end="4"/>
      <field name="ZF" start="6" end="6"/>
      <field name="SF" start="7" end="7"/>
      <field name="TF" start="8" end="8"/>
      <field name="IF" start="9" end="9"/>
      <field name="DF" start="10" end="10"/>
      <field name="OF" start="11" end="11"/>
      <field name="NT" start="14" end="14"/>
      <field name="RF" start="16" end="16"/>
      <field name="VM" start="17" end="17"/>
      <field name="AC" start="18" end="18"/>
      <field name="VIF" start="19" end="19"/>
      <field name="VIP" start="20" end="20"/>
      <field name="ID" start="21" end="21"/>
    </flags>
    <reg name="eax" bitsize="32" type="int32" regnum="0"/>
    <reg name="ecx" bitsize="32" type="int32"/>
    <reg name="edx" bitsize="32" type="int32"/>
    <reg name="ebx" bitsize="32" type="int32"/>
    <reg name="esp" bitsize="32" type="data_ptr"/>
    <reg name="ebp" bitsize="32" type="data_ptr"/>
    <reg name="esi" bitsize="32" type="int32"/>
    <reg name="edi" bitsize="32" type="int32"/>
    <reg name="eip" bitsize="32" type="code_ptr"/>
    <reg name="eflags" bitsize="32" type="i386_eflags"/>
    <reg name="cs" bitsize="32" type="int32"/>
    <reg name="ss" bitsize="32" type="int32"/>
    <reg name="ds" bitsize="32" type="int32"/>
    <reg name="es" bitsize="32" type="int32"/>
    <reg name="fs" bitsize="32" type="int32"/>
    <reg name="gs" bitsize="32" type="int32"/>
    <reg name="st0" bitsize="80" type="i387_ext"/>
    <reg name="st1" bitsize="80" type="i387_ext"/>
    <reg name="st2" bitsize="80" type="i387_ext"/>
    <reg name="st3" bitsize="80" type="i387_ext"/>
    <reg name="st4" bitsize="80" type="i387_ext"/>
    <reg name="st5" bitsize="80" type="i387_ext"/>
    <reg name="st6" bitsize="80" type="i387_ext"/>
    <reg name="st7" bitsize="80" type="i387_ext"/>
    <reg name="fctrl" bitsize="32" type="int" group="float"/>
    <reg name="fstat" bitsize="32" type="int" group="float"/>
    <reg name="ftag" bitsize="32" type="int" group="float"/>
    <reg name="fiseg" bitsize="32" type="int" group="float"/>
    <reg name="fioff" bitsize="32" type="int" group="float"/>
    <reg name="foseg" bitsize="32" type="int" group="float"/>
    <reg name="fooff" bitsize="32" type="int" group="float"/>
    <reg name="fop" bitsize="32" type="int" group="float"/>
  </feature>
</target>
)";

// PacketSize is in hex, so 4000 means 16384 bytes; the assertion below ties it to MaxPacket. Each
// feature announced here invites gdb to send packets that handle has to answer, so the two must
// change together.
const char *const Supported =
    "PacketSize=4000;QStartNoAckMode+;qXfer:features:read+;qXfer:libraries:read+;swbreak+;"
    "hwbreak+;ReverseStep+;ReverseContinue+;vContSupported+";
static_assert(MaxPacket == 0x4000, "PacketSize says MaxPacket");

}  // namespace

// A state machine taking one character at a time. State, payload and sums live in the object, so a
// packet may be split over several calls at any point, and one call may complete several events,
// appended in the order they arrive. The payload is delivered with its escapes still in place.
void PacketReader::feed(const char *data, size_t size, std::vector<Event> *events) {
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    switch (state_) {
      case State::Idle:
        if (c == '$') {
          state_ = State::Payload;
          payload_.clear();
          length_ = 0;
          sum_ = 0;
        } else if (c == '\x03') {
          events->push_back({Event::Kind::Interrupt, {}});
        } else if (c == '+') {
          events->push_back({Event::Kind::Ack, {}});
        } else if (c == '-') {
          events->push_back({Event::Kind::Nak, {}});
        }
        break;  // anything else between packets is noise
      case State::Payload:
        if (c == '#') {
          state_ = State::Checksum1;
        } else if (c == '$') {  // a packet cut short: start again
          payload_.clear();
          length_ = 0;
          sum_ = 0;
        } else {
          // The sum covers the characters as sent, escapes included, modulo 256, which matches how
          // Frame adds them up.
          sum_ = static_cast<uint8_t>(sum_ + static_cast<uint8_t>(c));
          // Counting goes on past the limit while storing stops, so memory stays bounded and the
          // end of the packet can still tell that it was too long.
          if (++length_ <= MaxPacket) {
            payload_.push_back(c);
          }
        }
        break;
      case State::Checksum1:
      case State::Checksum2: {
        const int digit = HexDigit(c);
        if (digit < 0) {
          // A character that is no hex digit ends the packet at once, and the reader goes back to
          // looking for the next '$'.
          state_ = State::Idle;
          events->push_back({Event::Kind::BadChecksum, {}});
          break;
        }
        if (state_ == State::Checksum1) {
          checksum_ = static_cast<uint8_t>(digit << 4);
          state_ = State::Checksum2;
          break;
        }
        checksum_ = static_cast<uint8_t>(checksum_ | digit);
        state_ = State::Idle;
        // Size is tested before the checksum, so an overlong packet is reported as Oversized even
        // when its checksum is wrong as well. Asking for it again would only bring the same
        // overlong packet.
        if (length_ > MaxPacket) {
          events->push_back({Event::Kind::Oversized, {}});
        } else if (checksum_ != sum_) {
          events->push_back({Event::Kind::BadChecksum, {}});
        } else {
          events->push_back({Event::Kind::Packet, std::move(payload_)});
        }
        // After the move the string's content is unspecified; clearing it gives a known state and
        // also drops a rejected payload.
        payload_.clear();
        break;
      }
    }
  }
}

// The checksum is taken over the escaped form, escape characters included. "OK" is 0x4F + 0x4B =
// 0x9A and becomes "$OK#9a".
std::string Frame(const std::string &payload) {
  std::string out = "$";
  uint8_t sum = 0;
  for (char c : payload) {
    if (c == '$' || c == '#' || c == Escape || c == '*') {
      out.push_back(Escape);
      sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(Escape));
      c = static_cast<char>(c ^ 0x20);
    }
    out.push_back(c);
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  }
  return out + "#" + Hex2(sum);
}

std::string HexBytes(const uint8_t *bytes, size_t size) {
  std::string out;
  out.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    out += Hex2(bytes[i]);
  }
  return out;
}

std::string HexText(const std::string &text) {
  return HexBytes(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

// Needs an even number of digits. On failure the vector may hold the bytes converted so far, so
// its content counts only when the result is true; empty text succeeds with no bytes.
bool FromHex(const std::string &hex, std::vector<uint8_t> *bytes) {
  bytes->clear();
  if (hex.size() % 2 != 0) {
    return false;
  }
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    bytes->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

bool HexNumber(const std::string &text, uint64_t *value) {
  // Sixteen digits fill 64 bits exactly, so the shifts below cannot lose any. The value is left
  // untouched when the text is refused.
  if (text.empty() || text.size() > 16) {
    return false;
  }
  uint64_t v = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) {
      return false;
    }
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

size_t RegisterSize(unsigned number) {
  // Numbers 0 to 15 and 24 to 31 are 4 bytes wide; 16 to 23, the x87 stack, fall through to 10.
  if (number < 16 || (number >= 24 && number < RegisterCount)) {
    return 4;
  }
  return number < 24 ? 10 : 0;
}

// Comes to 16 * 4 + 8 * 10 + 8 * 4 = 176 bytes, or 352 hex digits in a 'g' reply.
size_t RegistersSize() {
  size_t size = 0;
  for (unsigned i = 0; i < RegisterCount; ++i) {
    size += RegisterSize(i);
  }
  return size;
}

const std::string &TargetDescription() {
  static const std::string description = Description;
  return description;
}

// Picks the answer by the packet's first letter. Malformed arguments give E01, refused memory
// accesses E0E, and an empty reply tells gdb that a packet is not supported, which makes it try
// another way. Resuming, detaching and killing are only requested through Response::then; the
// caller carries them out.
Response Protocol::handle(const std::string &p, Target &target) {
  Response r;
  // Only the text is set here, so a `then` chosen before the call, as for 'D', is kept in the copy
  // returned.
  auto reply = [&r](std::string text) {
    r.reply = std::move(text);
    return r;
  };
  if (p.empty()) {
    return reply("");
  }
  const char command = p[0];
  const std::string rest = p.substr(1);
  switch (command) {
    case '?':
      return reply(target.stopReply());
    case 'g': {
      std::string all;
      // Sixteen bytes hold the widest register, which takes 10.
      uint8_t bytes[16];
      for (unsigned i = 0; i < RegisterCount; ++i) {
        target.readRegister(i, bytes);
        all += HexBytes(bytes, RegisterSize(i));
      }
      return reply(all);
    }
    case 'G': {
      std::vector<uint8_t> bytes;
      // The block must have exactly the size of all registers, so the walk below never reads past
      // its end.
      if (!FromHex(rest, &bytes) || bytes.size() != RegistersSize()) {
        return reply(Error);
      }
      size_t at = 0;
      bool ok = true;
      for (unsigned i = 0; i < RegisterCount; ++i) {
        // The write stands before the `&& ok` so that it still happens after an earlier one
        // failed. A failure thus gives an error reply although other registers may have changed.
        ok = target.writeRegister(i, bytes.data() + at) && ok;
        at += RegisterSize(i);
      }
      return reply(ok ? "OK" : Error);
    }
    case 'p': {
      uint64_t number = 0;
      // The size is looked up with the number cut to 32 bits, where 0x100000000 would pass as
      // register 0; the comparison of the full number with RegisterCount rejects it.
      if (!HexNumber(rest, &number) || RegisterSize(static_cast<unsigned>(number)) == 0 ||
          number >= RegisterCount) {
        return reply(Error);
      }
      uint8_t bytes[16];
      target.readRegister(static_cast<unsigned>(number), bytes);
      return reply(HexBytes(bytes, RegisterSize(static_cast<unsigned>(number))));
    }
    case 'P': {
      const size_t equals = rest.find('=');
      uint64_t number = 0;
      std::vector<uint8_t> bytes;
      // The range is checked before the size lookup, so the cast there loses nothing. The value is
      // in target byte order: "P8=78563412" sets EIP to 0x12345678.
      if (equals == std::string::npos || !HexNumber(rest.substr(0, equals), &number) ||
          number >= RegisterCount || !FromHex(rest.substr(equals + 1), &bytes) ||
          bytes.size() != RegisterSize(static_cast<unsigned>(number))) {
        return reply(Error);
      }
      return reply(target.writeRegister(static_cast<unsigned>(number), bytes.data()) ? "OK"
                                                                                     : Error);
    }
    case 'm': {
      uint64_t address = 0, length = 0;
      if (!AddressLength(rest, &address, &length)) {
        return reply(Error);
      }
      // Each byte becomes two hex digits, so half of MaxPacket fills a reply. gdb accepts fewer
      // bytes than it asked for.
      length = std::min<uint64_t>(length, MaxPacket / 2);
      // Stops the read at the top of the 32-bit space: 0x20 bytes from 0xFFFFFFF0 become 0x10. The
      // address is at most 0xFFFFFFFF, so the difference is at least 1.
      length = std::min<uint64_t>(length, 0x100000000ull - address);
      if (length == 0) {
        return reply("");
      }
      std::vector<uint8_t> bytes(length);
      const size_t got = target.readMemory(static_cast<uint32_t>(address), bytes.data(), length);
      if (got == 0 && length != 0) {
        return reply(MemoryError);
      }
      // A read that stops early sends just the bytes it got; only one that gets none is an error.
      return reply(HexBytes(bytes.data(), got));
    }
    case 'M':
    case 'X': {
      // The first colon ends the header. Binary data of an X packet may contain more of them, and
      // these stay in the data.
      const size_t colon = rest.find(':');
      uint64_t address = 0, length = 0;
      std::vector<uint8_t> bytes;
      if (colon == std::string::npos || !AddressLength(rest.substr(0, colon), &address, &length)) {
        return reply(Error);
      }
      const std::string data = rest.substr(colon + 1);
      // The data must match the announced length before anything is written. That test also bounds
      // the length by the packet, so the sum after it cannot wrap.
      if (!(command == 'M' ? FromHex(data, &bytes) : Unescape(data, &bytes)) ||
          bytes.size() != length || address + length > 0x100000000ull) {
        return reply(Error);
      }
      if (length == 0) {
        return reply("OK");  // gdb probes X with an empty write
      }
      return reply(target.writeMemory(static_cast<uint32_t>(address), bytes.data(), bytes.size())
                       ? "OK"
                       : MemoryError);
    }
    case 'Z':
    case 'z': {
      // "Z0,addr,kind"; the kind of a watchpoint is its length.
      const bool insert = command == 'Z';
      uint64_t address = 0, kind = 0;
      // The type digit and its comma are checked first, leaving "addr,kind" in the same form as an
      // address and length.
      if (rest.size() < 2 || rest[1] != ',' || !AddressLength(rest.substr(2), &address, &kind)) {
        return reply(Error);
      }
      const uint32_t a = static_cast<uint32_t>(address);
      switch (rest[0]) {
        // The kind is parsed for these but not used further.
        case '0':  // software and hardware breakpoints are the same here
        case '1':
          return reply(target.breakpoint(insert, a) ? "OK" : MemoryError);
        case '2':
        case '3':
        case '4': {
          // A watched range needs at least one byte and must end within the 4 GiB space; at
          // 0xFFFFFFFC the largest length is 4.
          if (kind == 0 || kind > 0x100000000ull - address) {
            return reply(Error);
          }
          const WatchKind w = rest[0] == '2'   ? WatchKind::Write
                              : rest[0] == '3' ? WatchKind::Read
                                               : WatchKind::Access;
          return reply(target.watchpoint(insert, w, a, static_cast<uint32_t>(kind)) ? "OK"
                                                                                    : MemoryError);
        }
        // An unknown type gets the empty reply for unsupported, not an error.
        default:
          return reply("");
      }
    }
    case 'c':
    case 's':
    case 'C':
    case 'S': {
      // "c [addr]", "C sig[;addr]": the signal is not delivered (there is none
      // to deliver in firmware); an address moves EIP first.
      std::string at = rest;
      if (command == 'C' || command == 'S') {
        const size_t semicolon = rest.find(';');
        uint64_t signal = 0;
        // Without a semicolon substr takes the whole rest. "C05;1000" gives signal 5, which is
        // only checked for form, and address 0x1000.
        if (!HexNumber(rest.substr(0, semicolon), &signal)) {
          return reply(Error);
        }
        at = semicolon == std::string::npos ? "" : rest.substr(semicolon + 1);
      }
      if (!at.empty()) {
        uint64_t address = 0;
        if (!HexNumber(at, &address) || address > 0xFFFFFFFFull) {
          return reply(Error);
        }
        const uint32_t eip = static_cast<uint32_t>(address);
        // Registers travel in little-endian order, so the lowest byte of EIP goes first.
        uint8_t bytes[4] = {static_cast<uint8_t>(eip), static_cast<uint8_t>(eip >> 8),
                            static_cast<uint8_t>(eip >> 16), static_cast<uint8_t>(eip >> 24)};
        target.writeRegister(RegisterEip, bytes);
      }
      // The reply stays empty: gdb gets its answer to a resume as the stop reply, once the boot
      // stops.
      r.then = Response::Then::Resume;
      r.resume = command == 'c' || command == 'C' ? Resume::Continue : Resume::Step;
      return r;
    }
    case 'b':
      // "bc" runs backwards and "bs" steps backwards; any other packet starting with 'b' is
      // unsupported.
      if (rest == "c" || rest == "s") {
        r.then = Response::Then::Resume;
        r.resume = rest == "c" ? Resume::ReverseContinue : Resume::ReverseStep;
        return r;
      }
      return reply("");
    case 'D':
      r.then = Response::Then::Detach;
      return reply("OK");
    case 'k':
      r.then = Response::Then::Kill;
      return r;
    case 'H':
    case 'T':
      return reply("OK");  // one thread, always alive
    case 'v': {
      if (p == "vCont?") {
        return reply("vCont;c;C;s;S");
      }
      if (p.rfind("vCont;", 0) == 0) {
        // One thread: a step for it (or for all) steps, otherwise continue.
        bool step = false;
        size_t at = 6;
        // The bound includes the size itself so that an empty action after the last ';' is seen
        // and refused, as in a bare "vCont;". For "vCont;s:1;c" the actions are "s:1" and "c", and
        // the step wins.
        while (at <= p.size()) {
          const size_t end = std::min(p.find(';', at), p.size());
          const std::string action = p.substr(at, end - at);
          if (action.empty() ||
              (action[0] != 'c' && action[0] != 's' && action[0] != 'C' && action[0] != 'S')) {
            return reply(Error);
          }
          step = step || action[0] == 's' || action[0] == 'S';
          at = end + 1;
        }
        // Set only after every action has been checked, so a bad list never starts the boot.
        r.then = Response::Then::Resume;
        r.resume = step ? Resume::Step : Resume::Continue;
        return r;
      }
      // Matched as a prefix because a process id may follow; it is ignored, as there is one boot
      // to end.
      if (p.rfind("vKill", 0) == 0) {
        r.then = Response::Then::Kill;
        return r;
      }
      return reply("");  // vMustReplyEmpty, vFile and the rest
    }
    case 'Q':
      if (p == "QStartNoAckMode") {
        // Nothing in this class clears the flag again, and noAck() is already true when this OK is
        // returned.
        noAck_ = true;
        return reply("OK");
      }
      return reply("");
    case 'q': {
      // gdb's own feature list follows the name and is not looked at; the reply is the same for
      // each debugger.
      if (p.rfind("qSupported", 0) == 0) {
        return reply(Supported);
      }
      if (p == "qAttached") {
        // Says that the server was attached to something already running, so gdb detaches by
        // default when it quits instead of killing it.
        return reply("1");
      }
      if (p == "qC") {
        return reply("QC1");
      }
      if (p == "qfThreadInfo") {
        // Thread 1 is the whole list, matching the QC1 above; the 'l' sent for qsThreadInfo ends
        // it.
        return reply("m1");
      }
      if (p == "qsThreadInfo") {
        return reply("l");
      }
      if (p.rfind("qSymbol", 0) == 0) {
        // OK tells gdb that no symbol lookups are wanted.
        return reply("OK");
      }
      const std::string features = "qXfer:features:read:";
      if (p.rfind(features, 0) == 0) {
        // The document's name stands between the prefix and the next colon, as in
        // "qXfer:features:read:target.xml:0,1000"; the range follows it.
        const size_t colon = p.find(':', features.size());
        if (colon == std::string::npos) {
          return reply(Error);
        }
        if (p.substr(features.size(), colon - features.size()) != "target.xml") {
          return reply("E00");
        }
        return reply(XferChunk(TargetDescription(), p.substr(colon + 1)));
      }
      // The double colon is an empty document name, so the range starts right after the prefix.
      const std::string libraries = "qXfer:libraries:read::";
      if (p.rfind(libraries, 0) == 0) {
        // The list is asked for anew with each chunk, so it has to stay the same while gdb reads
        // it piece by piece.
        return reply(XferChunk(target.libraries(), p.substr(libraries.size())));
      }
      if (p.rfind("qRcmd,", 0) == 0) {
        std::vector<uint8_t> bytes;
        if (!FromHex(p.substr(6), &bytes)) {
          return reply(Error);
        }
        const std::string output = target.monitor(std::string(bytes.begin(), bytes.end()));
        // Text goes back hex-encoded like the command came in. With no output a plain OK is sent,
        // since an empty reply would mean that monitor commands are unsupported.
        return reply(output.empty() ? "OK" : HexText(output));
      }
      return reply("");
    }
    default:
      return reply("");
  }
}

}  // namespace gdb
