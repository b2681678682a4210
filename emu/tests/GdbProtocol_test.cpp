// The GDB server's protocol apart from the socket and the machine: packets cut
// out of the byte stream, and the answer to each against a small machine.
// (The server itself is driven by Debian's gdb in tools/tests/Gdb_test.cpp.)
#include "emu/GdbProtocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Kind = gdb::PacketReader::Event::Kind;

std::vector<gdb::PacketReader::Event> Read(const std::string &bytes, size_t piece = 1) {
  gdb::PacketReader reader;
  std::vector<gdb::PacketReader::Event> events;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const std::string part = bytes.substr(at, piece);
    reader.feed(part.data(), part.size(), &events);
  }
  return events;
}

TEST(GdbPackets, FramedAndReadBack) {
  EXPECT_EQ(gdb::Frame("OK"), "$OK#9a");
  EXPECT_EQ(gdb::Frame(""), "$#00");
  // '$', '#', '}' and '*' go escaped: '}' then the byte ^ 0x20.
  EXPECT_EQ(gdb::Frame("a$b#c}d*"),
            "$a}\x04"
            "b}\x03"
            "c}]d}\x0a#ec");
  // Split anywhere, the stream gives its packets, acks and the interrupt.
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{100}}) {
    const std::vector<gdb::PacketReader::Event> e =
        Read("+$qSupported:xmlRegisters=i386#c1-noise\x03$g#67", piece);
    ASSERT_EQ(e.size(), 5u) << piece;
    EXPECT_EQ(e[0].kind, Kind::Ack);
    EXPECT_EQ(e[1].kind, Kind::Packet);
    EXPECT_EQ(e[1].payload, "qSupported:xmlRegisters=i386");
    EXPECT_EQ(e[2].kind, Kind::Nak);
    EXPECT_EQ(e[3].kind, Kind::Interrupt);
    EXPECT_EQ(e[4].payload, "g");
  }
}

TEST(GdbPackets, BadChecksumsAndOversizedPacketsAreToldApart) {
  const std::vector<gdb::PacketReader::Event> bad = Read("$g#00$g#6z$m0,1#fa");
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_EQ(bad[0].kind, Kind::BadChecksum);
  EXPECT_EQ(bad[1].kind, Kind::BadChecksum);  // not a hex digit
  EXPECT_EQ(bad[2].kind, Kind::Packet);
  // A packet past MaxPacket is dropped whole, and the next one is read.
  const std::string big(gdb::MaxPacket + 1, 'x');
  const std::vector<gdb::PacketReader::Event> over =
      Read(gdb::Frame(big) + gdb::Frame(std::string(gdb::MaxPacket, 'y')) + "$?#3f", 4096);
  ASSERT_EQ(over.size(), 3u);
  EXPECT_EQ(over[0].kind, Kind::Oversized);
  EXPECT_TRUE(over[0].payload.empty());
  EXPECT_EQ(over[1].payload.size(), gdb::MaxPacket);
  EXPECT_EQ(over[2].payload, "?");
  // A '$' inside a packet starts it again.
  const std::vector<gdb::PacketReader::Event> again = Read("$m0,$?#3f");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].payload, "?");
}

// 256 bytes of memory at 0x1000 and the 32 registers.
class Machine final : public gdb::Target {
 public:
  std::array<uint8_t, 256> memory{};
  std::array<std::array<uint8_t, 16>, gdb::RegisterCount> registers{};
  std::vector<std::string> calls;

  void readRegister(unsigned n, uint8_t *bytes) override {
    std::memcpy(bytes, registers[n].data(), gdb::RegisterSize(n));
  }
  bool writeRegister(unsigned n, const uint8_t *bytes) override {
    std::memcpy(registers[n].data(), bytes, gdb::RegisterSize(n));
    return n != 10;  // cs is refused
  }
  size_t readMemory(uint32_t address, uint8_t *bytes, size_t size) override {
    if (address < 0x1000 || address >= 0x1100) {
      return 0;
    }
    const size_t n = std::min<size_t>(size, 0x1100 - address);
    std::memcpy(bytes, memory.data() + (address - 0x1000), n);
    return n;
  }
  bool writeMemory(uint32_t address, const uint8_t *bytes, size_t size) override {
    if (address < 0x1000 || address + size > 0x1100) {
      return false;
    }
    std::memcpy(memory.data() + (address - 0x1000), bytes, size);
    return true;
  }
  bool breakpoint(bool insert, uint32_t address) override {
    calls.push_back((insert ? "break " : "unbreak ") + std::to_string(address));
    return address != 0;
  }
  bool watchpoint(bool insert, gdb::WatchKind kind, uint32_t address, uint32_t size) override {
    calls.push_back(std::string(insert ? "watch " : "unwatch ") +
                    std::to_string(static_cast<int>(kind)) + " " + std::to_string(address) + " " +
                    std::to_string(size));
    return true;
  }
  std::string monitor(const std::string &command) override {
    return command == "quiet" ? "" : "said: " + command + "\n";
  }
  std::string libraries() override { return "<library-list/>"; }
  std::string stopReply() override { return "T05thread:1;"; }
};

struct Session {
  Machine machine;
  gdb::Protocol protocol;
  gdb::Response ask(const std::string &packet) { return protocol.handle(packet, machine); }
  std::string reply(const std::string &packet) {
    const gdb::Response r = ask(packet);
    EXPECT_EQ(r.then, gdb::Response::Then::Reply) << packet;
    return r.reply;
  }
};

TEST(GdbProtocol, WhatGdbAsksOnConnecting) {
  Session s;
  const std::string supported =
      s.reply("qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+;xmlRegisters=i386");
  for (const char *feature : {"PacketSize=4000", "qXfer:features:read+", "qXfer:libraries:read+",
                              "ReverseStep+", "ReverseContinue+", "swbreak+", "QStartNoAckMode+"}) {
    EXPECT_NE(supported.find(feature), std::string::npos) << feature;
  }
  // The description read in pieces, 'm' until the last, 'l'.
  std::string description;
  for (size_t offset = 0;; offset += 0x100) {
    char range[32];
    std::snprintf(range, sizeof range, "%zx,100", offset);
    const std::string part = s.reply(std::string("qXfer:features:read:target.xml:") + range);
    ASSERT_FALSE(part.empty());
    description += part.substr(1);
    if (part[0] == 'l') {
      break;
    }
    ASSERT_EQ(part[0], 'm');
  }
  EXPECT_EQ(description, gdb::TargetDescription());
  EXPECT_NE(description.find("org.gnu.gdb.i386.core"), std::string::npos);
  EXPECT_EQ(s.reply("qXfer:features:read:other.xml:0,100"), "E00");
  EXPECT_EQ(s.reply("qXfer:libraries:read::0,ffb"), "l<library-list/>");
  EXPECT_EQ(s.reply("?"), "T05thread:1;");
  EXPECT_EQ(s.reply("qAttached"), "1");
  EXPECT_EQ(s.reply("qfThreadInfo"), "m1");
  EXPECT_EQ(s.reply("qsThreadInfo"), "l");
  EXPECT_EQ(s.reply("Hg0"), "OK");
  EXPECT_EQ(s.reply("vCont?"), "vCont;c;C;s;S");
  // What the server does not do is the empty reply.
  for (const char *unknown : {"vMustReplyEmpty", "qTStatus", "qOffsets", "vFile:open:2f,0,0", "!",
                              "Z9,1000,1", "QNonStop:1", "y"}) {
    EXPECT_EQ(s.reply(unknown), "") << unknown;
  }
  EXPECT_FALSE(s.protocol.noAck());
  EXPECT_EQ(s.reply("QStartNoAckMode"), "OK");
  EXPECT_TRUE(s.protocol.noAck());
}

TEST(GdbProtocol, RegistersAndMemory) {
  Session s;
  s.machine.registers[8] = {0x20, 0x02, 0x20, 0x00};  // eip
  const std::string all = s.reply("g");
  EXPECT_EQ(all.size(), 2 * gdb::RegistersSize());
  EXPECT_EQ(gdb::RegistersSize(), 16 * 4 + 8 * 10 + 8 * 4u);
  EXPECT_EQ(all.substr(8 * 8, 8), "20022000");
  EXPECT_EQ(s.reply("p8"), "20022000");
  EXPECT_EQ(s.reply("p10").size(), 20u);  // st0, 80 bits
  EXPECT_EQ(s.reply("P0=78563412"), "OK");
  EXPECT_EQ(s.machine.registers[0][0], 0x78);
  EXPECT_EQ(s.reply("Pa=00000000"), "E01");  // refused by the machine
  EXPECT_EQ(s.reply("G" + all), "E01");      // cs among them
  s.machine.memory[0] = 0xAB;
  s.machine.memory[255] = 0xCD;
  EXPECT_EQ(s.reply("m1000,2"), "ab00");
  EXPECT_EQ(s.reply("m10fe,10"), "00cd");  // as far as memory goes
  EXPECT_EQ(s.reply("m2000,4"), "E0E");
  EXPECT_EQ(s.reply("m1000,0"), "");
  EXPECT_EQ(s.reply("M1010,2:beef"), "OK");
  EXPECT_EQ(s.machine.memory[0x10], 0xBE);
  EXPECT_EQ(s.reply("M10ff,2:beef"), "E0E");
  // X carries bytes escaped: '#' '$' '}' '*' as '}' and the byte ^ 0x20.
  EXPECT_EQ(s.reply("X1020,4:}\x03}\x04}]}\x0a"), "OK");
  EXPECT_EQ(std::string(s.machine.memory.begin() + 0x20, s.machine.memory.begin() + 0x24), "#$}*");
  EXPECT_EQ(s.reply("X1000,0:"), "OK");  // gdb's probe
}

TEST(GdbProtocol, MalformedPacketsGetTheErrorReply) {
  Session s;
  for (const char *bad : {"mzz,4",
                          "m1000",
                          "m100000000,4",
                          "M1000,2:0",
                          "M1000,2:zzzz",
                          "M1000,1:beef",
                          "X1000,2:a",
                          "p",
                          "p99",
                          "P99=00",
                          "P0=00",
                          "Pzz",
                          "Z0,xyz,1",
                          "Z2,1000,0",
                          "z0",
                          "Z0",
                          "C",
                          "Czz",
                          "cq",
                          "sz,1",
                          "vCont;x",
                          "vCont;",
                          "qRcmd,6",
                          "qRcmd,zz",
                          "qXfer:features:read:target.xml:zz",
                          "G00"}) {
    EXPECT_EQ(s.reply(bad).substr(0, 1), "E") << bad;
  }
  EXPECT_TRUE(s.machine.calls.empty());
}

TEST(GdbProtocol, StopsAndRunningOn) {
  Session s;
  EXPECT_EQ(s.reply("Z0,1234,1"), "OK");
  EXPECT_EQ(s.reply("z1,1234,1"), "OK");
  EXPECT_EQ(s.reply("Z0,0,1"), "E0E");  // refused by the machine
  EXPECT_EQ(s.reply("Z2,1500,4"), "OK");
  EXPECT_EQ(s.reply("Z3,1500,2"), "OK");
  EXPECT_EQ(s.reply("z4,1500,1"), "OK");
  EXPECT_EQ(s.machine.calls,
            (std::vector<std::string>{"break 4660", "unbreak 4660", "break 0", "watch 0 5376 4",
                                      "watch 1 5376 2", "unwatch 2 5376 1"}));
  struct Case {
    const char *packet;
    gdb::Resume resume;
  };
  const Case resumes[] = {
      {"c", gdb::Resume::Continue},         {"s", gdb::Resume::Step},
      {"C05", gdb::Resume::Continue},       {"S0b", gdb::Resume::Step},
      {"vCont;c", gdb::Resume::Continue},   {"vCont;c:1", gdb::Resume::Continue},
      {"vCont;s:1;c", gdb::Resume::Step},   {"vCont;S05:1;c", gdb::Resume::Step},
      {"bc", gdb::Resume::ReverseContinue}, {"bs", gdb::Resume::ReverseStep},
  };
  for (const Case &c : resumes) {
    const gdb::Response r = s.ask(c.packet);
    EXPECT_EQ(r.then, gdb::Response::Then::Resume) << c.packet;
    EXPECT_EQ(r.resume, c.resume) << c.packet;
  }
  // "c addr" moves EIP first.
  EXPECT_EQ(s.ask("c2009a2").then, gdb::Response::Then::Resume);
  EXPECT_EQ(s.reply("p8"), "a2092000");
  EXPECT_EQ(s.ask("D").then, gdb::Response::Then::Detach);
  EXPECT_EQ(s.ask("D").reply, "OK");
  EXPECT_EQ(s.ask("k").then, gdb::Response::Then::Kill);
  EXPECT_EQ(s.ask("vKill;1").then, gdb::Response::Then::Kill);
}

TEST(GdbProtocol, MonitorCommandsAnswerInHex) {
  Session s;
  EXPECT_EQ(s.reply("qRcmd," + gdb::HexText("where")), gdb::HexText("said: where\n"));
  EXPECT_EQ(s.reply("qRcmd," + gdb::HexText("quiet")), "OK");  // no output
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(gdb::FromHex("00ff7F", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x00, 0xFF, 0x7F}));
  EXPECT_FALSE(gdb::FromHex("0", &bytes));
  uint64_t v = 0;
  EXPECT_TRUE(gdb::HexNumber("ffffffffffffffff", &v));
  EXPECT_EQ(v, ~uint64_t{0});
  EXPECT_FALSE(gdb::HexNumber("1ffffffffffffffff", &v));
  EXPECT_FALSE(gdb::HexNumber("", &v));
}

}  // namespace
