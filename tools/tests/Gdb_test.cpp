// `siliconinit boot --engine image --gdb` debugged by Debian's gdb, as a
// firmware engineer debugs it: on both foundations, from RAM and from flash.
// Each case starts the server on a free loopback port, runs `gdb -batch -nx`
// with the project's script against it, and reads what gdb printed and what
// the boot became. A few cases speak to the server over a plain socket: what
// it does with packets no gdb sends, and with a peer from elsewhere.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(SIP_HAVE_IMAGE_ENGINE)

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Has(const std::string &text, const std::string &piece) {
  return text.find(piece) != std::string::npos;
}

// Whether gdb printed `source` as a source line ("53\tSIP_STEP void ...").
bool SourceLine(const std::string &output, const std::string &source) {
  size_t at = 0;
  while ((at = output.find("\t" + source + "\n", at)) != std::string::npos) {
    size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(output[start - 1]))) {
      --start;
    }
    if (start < at && (start == 0 || output[start - 1] == '\n')) {
      return true;
    }
    ++at;
  }
  return false;
}

// The shell's quoting of one word.
std::string Quote(const std::string &word) {
  std::string out = "'";
  for (char c : word) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

// One `siliconinit boot --gdb` in a process group of its own.
class Server {
 public:
  Server(const fs::path &dir, const std::string &args) : dir_(dir) {
    fs::remove(dir / "out");  // not to read the last server's
    fs::remove(dir / "err");
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      dup2(err, 2);
      const std::string command = std::string("exec ") + SIP_SILICONINIT + " boot " + args;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    // The port it took: "waiting for a debugger on 127.0.0.1:PORT".
    const std::regex waiting("waiting for a debugger on ([0-9.]+:[0-9]+)");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && !finished()) {
      std::smatch m;
      const std::string err = Slurp(dir / "err");
      if (std::regex_search(err, m, waiting)) {
        address_ = m[1];
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Server() {
    if (pid_ > 0 && !reaped_) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string &address() const { return address_; }
  uint16_t port() const {
    return static_cast<uint16_t>(std::stoi(address_.substr(address_.find(':') + 1)));
  }

  // Debian's gdb with the project's script, connected; `commands` one -ex each.
  std::string gdb(const std::vector<std::string> &commands) const {
    std::string line = "timeout 120 gdb -batch -nx -x " + Quote(SIP_GDB_SCRIPT) + " -ex " +
                       Quote("siliconinit-connect " + address_);
    for (const std::string &c : commands) {
      line += " -ex " + Quote(c);
    }
    const fs::path out = dir_ / "gdb";
    std::system((line + " >" + out.string() + " 2>&1 </dev/null").c_str());
    return Slurp(out);
  }

  // Waits for the boot to end (at most 60 s): its exit code, -1 when it
  // had to be killed.
  int finish() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      if (finished()) {
        return code_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
    return -1;
  }
  std::string out() const { return Slurp(dir_ / "out"); }
  std::string err() const { return Slurp(dir_ / "err"); }

 private:
  bool finished() {
    if (reaped_) {
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return reaped_;
  }
  fs::path dir_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int code_ = -1;
  std::string address_;
};

// What gdb printed between the echo marks "@@name" that precede each part.
std::string Part(const std::string &output, const std::string &name) {
  const std::string mark = "@@" + name + "\n";
  const size_t from = output.find(mark);
  if (from == std::string::npos) {
    return "";
  }
  const size_t end = output.find("@@", from + mark.size());
  return output.substr(from + mark.size(),
                       end == std::string::npos ? std::string::npos : end - from - mark.size());
}

std::vector<std::string> Marked(const std::string &name, std::vector<std::string> commands) {
  commands.insert(commands.begin(), "echo @@" + name + "\\n");
  return commands;
}

struct Config {
  const char *name;
  const char *args;
  bool flash;
};
void PrintTo(const Config &c, std::ostream *os) {
  *os << c.name;
}

class Gdb : public ::testing::TestWithParam<Config> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("siliconinit-gdb-" + std::to_string(getpid()) + "-" +
            std::regex_replace(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                               std::regex("[^A-Za-z0-9]"), "-"));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string boot(const std::string &extra) const {
    return std::string("--engine image ") + GetParam().args + " " + extra;
  }
  fs::path dir_;
};

// Where the plain boot writes a register: the trace index of each write.
std::vector<std::string> WriteIndices(const std::string &bootArgs, const std::string &reg) {
  const std::string line =
      std::string(SIP_SILICONINIT) + " boot " + bootArgs + " --no-pager --all --register " + reg;
  FILE *pipe = popen(line.c_str(), "r");
  std::vector<std::string> indices;
  char text[512];
  const std::regex write("^ *([0-9]+)  " + reg + " .*\u2190");
  while (pipe != nullptr && std::fgets(text, sizeof text, pipe) != nullptr) {
    std::cmatch m;
    if (std::regex_search(text, m, write)) {
      indices.push_back(m[1]);
    }
  }
  if (pipe != nullptr) {
    pclose(pipe);
  }
  return indices;
}

TEST_P(Gdb, ASessionBreaksWatchesStopsOnARegisterAndGoesBack) {
  const Config &c = GetParam();
  const std::vector<std::string> writes =
      WriteIndices(std::string("--engine image ") + c.args, "sb:0x04:0x104");
  ASSERT_EQ(writes.size(), 2u) << "the default board writes the power unit's profile twice";
  Server server(dir_, boot("--gdb 127.0.0.1:0"));
  ASSERT_FALSE(server.address().empty()) << server.err();
  std::vector<std::string> commands;
  auto add = [&commands](const std::string &name, const std::vector<std::string> &part) {
    for (const std::string &command : Marked(name, part)) {
      commands.push_back(command);
    }
  };
  // Its store is lost on flash: an access watchpoint sees it, a write
  // watchpoint (whose value does not change) would not stop.
  add("watch", {c.flash ? "awatch sip::SavedPeiServices" : "watch sip::SavedPeiServices",
                "continue", "delete"});
  add("break", {"break ApplyPunitProfile", "continue"});
  add("bt", {"bt"});
  add("print", {"print config", "print/x config->Bytes[sip::PlatformConfigOffset::PunitProfile]"});
  add("registers1", {"stepi", "info registers"});
  add("registers2", {"stepi", "info registers"});
  add("back", {"reverse-stepi", "info registers"});
  add("stop", {"delete", "monitor stop sb:0x04:0x104 writes", "continue"});
  add("trace", {"monitor trace 1"});
  add("where", {"monitor where"});
  add("past", {"break SetCmosInitFlag", "continue", "continue"});
  add("last", {"reverse-continue"});
  add("lastwhere", {"monitor where", "detach"});
  const std::string out = server.gdb(commands);

  const std::string watch = Part(out, "watch");
  EXPECT_TRUE(Has(watch, c.flash
                             ? "Hardware access (read/write) watchpoint 1: sip::SavedPeiServices"
                             : "Hardware watchpoint 1: sip::SavedPeiServices"))
      << out;
  EXPECT_TRUE(c.flash ? Has(watch, "Value = (const sip::EFI_PEI_SERVICES **) 0x0")
                      : Has(watch, "Old value = (const sip::EFI_PEI_SERVICES **) 0x0"))
      << watch;
  EXPECT_TRUE(Has(watch, "SavedPeiServices = PeiServices;")) << watch;

  const std::string breakpoint = Part(out, "break");
  EXPECT_TRUE(Has(breakpoint, "Breakpoint 2, sip::ApplyPunitProfile (config=0x")) << breakpoint;
  EXPECT_TRUE(std::regex_search(breakpoint, std::regex("silicon/PunitProfile.cpp:[0-9]+\n")))
      << breakpoint;
  EXPECT_TRUE(
      SourceLine(breakpoint, "SIP_STEP void ApplyPunitProfile(const PlatformConfig *config) {"))
      << breakpoint;
  const std::string bt = Part(out, "bt");
  EXPECT_TRUE(
      std::regex_search(bt, std::regex("#0 +sip::ApplyPunitProfile \\(config=0x[0-9a-f]+\\)")))
      << bt;
  EXPECT_TRUE(std::regex_search(bt, std::regex("#1 +0x[0-9a-f]+ in sip::SiliconInitMain"))) << bt;
  EXPECT_TRUE(std::regex_search(bt, std::regex("#2 +0x[0-9a-f]+ in _ModuleEntryPoint \\("))) << bt;
  const std::string print = Part(out, "print");
  EXPECT_TRUE(std::regex_search(print, std::regex("\\$1 = \\(const sip::PlatformConfig \\*\\) 0x")))
      << print;
  EXPECT_TRUE(Has(print, "$2 = 0x8")) << "the default board's profile: " << print;

  // One instruction back gives the registers the forward step had.
  const std::string one = Part(out, "registers1"), two = Part(out, "registers2");
  const std::string back = Part(out, "back");
  auto registers = [](const std::string &text) {
    return text.substr(std::min(text.find("eax "), text.size()));
  };
  ASSERT_TRUE(Has(one, "eip ")) << out;
  EXPECT_NE(registers(one), registers(two));
  EXPECT_EQ(registers(back), registers(one));

  // The register stop: the boot stands before the first write, the trace
  // ending just before it.
  const std::string stop = Part(out, "stop");
  EXPECT_TRUE(Has(stop, "before trace entry " + writes[0] +
                            ": sb:0x04:0x104 (power unit) profile \u2190 0x00000000"))
      << stop;
  const std::string where = Part(out, "where");
  EXPECT_TRUE(Has(where, "trace: " + writes[0] + " entries so far")) << where;
  EXPECT_TRUE(Has(where, "step: ApplyPunitProfile")) << where;
  const std::string trace = Part(out, "trace");
  EXPECT_TRUE(std::regex_search(trace, std::regex(" " + std::to_string(std::stoi(writes[0]) - 1) +
                                                  "  |" + "(\n|^) *[0-9]+  sb:0x04:0x165")))
      << trace;
  EXPECT_FALSE(Has(trace, "profile \u2190")) << trace;

  // Past both writes, reverse-continue finds the last.
  const std::string past = Part(out, "past");
  EXPECT_TRUE(Has(past, "before trace entry " + writes[1])) << past;
  EXPECT_TRUE(Has(past, "sip::SetCmosInitFlag")) << past;
  const std::string last = Part(out, "last");
  EXPECT_TRUE(Has(last, "before trace entry " + writes[1] +
                            ": sb:0x04:0x104 (power unit) profile \u2190 0x000D5103"))
      << last;
  EXPECT_TRUE(Has(Part(out, "lastwhere"), "trace: " + writes[1] + " entries so far")) << out;

  // Detached midway: the boot ends there, and says so.
  EXPECT_EQ(server.finish(), 1) << server.err();
  EXPECT_TRUE(Has(server.out(), "Outcome: detached: the debugger detached at instruction"))
      << server.out();
}

// The debugger sees the boot as it is: a debugger that only continues leaves
// the trace of the boot without one.
TEST_P(Gdb, ContinuingGivesTheBootWithoutADebugger) {
  const std::string plain = dir_ / "plain";
  std::system((std::string(SIP_SILICONINIT) + " boot " + boot("--raw") + " >" + plain).c_str());
  Server server(dir_, boot("--raw --gdb 127.0.0.1:0"));
  ASSERT_FALSE(server.address().empty()) << server.err();
  const std::string out = server.gdb({"continue", "continue", "reverse-stepi", "continue"});
  EXPECT_TRUE(Has(out, "siliconinit: the boot ended: the module returned")) << out;
  EXPECT_TRUE(Has(out, "No more reverse-execution history.")) << out;
  EXPECT_EQ(server.finish(), 0) << server.err();
  const std::string raw = server.out();
  EXPECT_GT(raw.size(), 1000u);
  EXPECT_EQ(raw, Slurp(plain));
}

// gdb's reverse commands over the bench's replays: back a line, into the
// call a line made, out of functions, back over a call, to the start.
// (On both foundations from RAM: flash changes no instruction they go over.)
class GdbReverse : public Gdb {};

TEST_P(GdbReverse, StepNextFinishAndContinue) {
  Server server(dir_, boot("--gdb 127.0.0.1:0"));
  ASSERT_FALSE(server.address().empty()) << server.err();
  // To the start of a step by its name, without a breakpoint.
  std::vector<std::string> commands =
      Marked("step", {"monitor help", "monitor stop step ApplyPunitProfile", "continue", "bt 1",
                      "monitor unstop all"});
  for (const auto &part : std::vector<std::vector<std::string>>{
           Marked("next", {"next", "next"}), Marked("rnext", {"reverse-next"}),
           Marked("rstep", {"reverse-step"}),
           Marked("rfinish", {"reverse-finish", "reverse-finish"}), Marked("finish", {"finish"}),
           Marked("rnexti", {"reverse-nexti", "x/i $pc"}),
           Marked("start", {"reverse-continue", "monitor where", "kill"})}) {
    commands.insert(commands.end(), part.begin(), part.end());
  }
  const std::string out = server.gdb(commands);
  const std::string step = Part(out, "step");
  EXPECT_TRUE(Has(step, "stop step NAME")) << "monitor help: " << step;
  EXPECT_TRUE(Has(step, "stop 1: at the start of step ApplyPunitProfile")) << step;
  EXPECT_TRUE(std::regex_search(
      step, std::regex("before trace entry [0-9]+: the start of step ApplyPunitProfile")))
      << step;
  EXPECT_TRUE(std::regex_search(step, std::regex("#0 +sip::ApplyPunitProfile \\(config=0x")))
      << step;
  EXPECT_TRUE(SourceLine(Part(out, "next"), "  if (RevisionOrdinal() >= ProfileWriteOrdinal) {"))
      << out;
  EXPECT_TRUE(SourceLine(Part(out, "rnext"), "  if (PunitProfileOff(config) != 0) {")) << out;
  // Back into the call the line made: the record's byte it read last.
  EXPECT_TRUE(SourceLine(Part(out, "rstep"), "  return config->Bytes[offset];")) << out;
  const std::string rfinish = Part(out, "rfinish");
  EXPECT_TRUE(Has(rfinish, "in sip::SiliconInitMain")) << rfinish;
  EXPECT_TRUE(SourceLine(rfinish, "  ApplyPunitProfile(config);")) << rfinish;
  // Forward to the end of the main sequence, then back over its call.
  EXPECT_TRUE(Has(Part(out, "finish"), "Value returned is $1 = 0")) << out;
  const std::string rnexti = Part(out, "rnexti");
  EXPECT_TRUE(std::regex_search(rnexti, std::regex("=> 0x[0-9a-f]+ <_ModuleEntryPoint.*call +0x")))
      << rnexti;
  const std::string start = Part(out, "start");
  EXPECT_TRUE(Has(start, "No more reverse-execution history.")) << start;
  EXPECT_TRUE(Has(start, "before the module's first instruction")) << start;
  EXPECT_TRUE(Has(start, "instruction 0, EIP")) << start;
  EXPECT_EQ(server.finish(), 1);
  EXPECT_TRUE(Has(server.out(), "Outcome: detached: the debugger killed the boot at instruction 0"))
      << server.out();
}

const Config Configs[] = {
    {"simulated", "", false},
    {"simulated_flash", "--flash", true},
    {"pei_core", "--foundation pei-core", false},
    {"pei_core_flash", "--foundation pei-core --flash", true},
};
std::string ConfigName(const ::testing::TestParamInfo<Config> &i) {
  return i.param.name;
}
INSTANTIATE_TEST_SUITE_P(Foundations, Gdb, ::testing::ValuesIn(Configs), ConfigName);
INSTANTIATE_TEST_SUITE_P(Foundations, GdbReverse, ::testing::Values(Configs[0], Configs[2]),
                         ConfigName);

class GdbServer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("siliconinit-gdbserver-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// A socket to the server, from `from` (an address of this machine) or the loopback.
int Connect(uint16_t port, const std::string &from = "") {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (!from.empty()) {
    inet_pton(AF_INET, from.c_str(), &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
  }
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  timeval t{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  return fd;
}

// Sends `bytes` and reads until `replies` packets have come back: their payloads.
std::vector<std::string> Exchange(int fd, const std::string &bytes, size_t replies) {
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::vector<std::string> got;
  std::string buffer;
  while (got.size() < replies) {
    char b[4096];
    const ssize_t n = recv(fd, b, sizeof b, 0);
    if (n <= 0) {
      break;
    }
    buffer.append(b, static_cast<size_t>(n));
    size_t start;
    while ((start = buffer.find('$')) != std::string::npos) {
      const size_t hash = buffer.find('#', start);
      if (hash == std::string::npos || hash + 3 > buffer.size()) {
        break;
      }
      got.push_back(buffer.substr(start + 1, hash - start - 1));
      buffer.erase(0, hash + 3);
    }
  }
  return got;
}

std::string Packet(const std::string &payload) {
  unsigned sum = 0;
  for (unsigned char ch : payload) {
    sum += ch;
  }
  char tail[8];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  return "$" + payload + tail;
}

// Bad input from a client that is not gdb: each gets the protocol's reply,
// and the boot goes on being debuggable; leaving ends it "detached".
TEST_F(GdbServer, AnswersWhatNoGdbSendsAndEndsDetachedWhenLeft) {
  Server server(dir_, "--engine image --gdb 127.0.0.1:0");
  ASSERT_FALSE(server.address().empty()) << server.err();
  const int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  // EIP, little-endian, as the address the packets below name.
  const std::vector<std::string> start = Exchange(fd, Packet("QStartNoAckMode") + Packet("p8"), 2);
  ASSERT_EQ(start.size(), 2u);
  ASSERT_EQ(start[1].size(), 8u);
  std::string eip;
  for (int i = 3; i >= 0; --i) {
    eip += start[1].substr(2 * static_cast<size_t>(i), 2);
  }
  const std::string oversized = "$" + std::string(0x4001, 'm') + "#00";
  const std::vector<std::string> replies =
      Exchange(fd,
               Packet("qNoSuchThing") + oversized + Packet("m0,4") + Packet("mfed85000,4") +
                   Packet("mzz") + Packet("Z0,0,1") + "$g#00garbage" + Packet("Z0," + eip + ",1") +
                   Packet("m" + eip + ",1") + Packet("?"),
               9);
  const std::vector<std::string> expected = {
      "",              // unknown: the empty reply
      "E01",           // oversized
      "E0E",           // no guest memory at 0
      "E0E",           // a device, not memory: never read for the debugger
      "E01",           // malformed
      "E0E",           // no breakpoint where there is no memory
      "OK",            // at the entry point (the packet with a bad checksum is dropped)
      "",              // a byte of code at the entry point (below)
      "T05thread:1;",  // standing before the first instruction
  };
  ASSERT_EQ(replies.size(), expected.size());
  EXPECT_TRUE(std::regex_match(replies[7], std::regex("[0-9a-f]{2}"))) << replies[7];
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i != 7) {
      EXPECT_EQ(replies[i], expected[i]) << i;
    }
  }
  close(fd);  // gone without a word
  EXPECT_EQ(server.finish(), 1) << server.err();
  EXPECT_TRUE(Has(server.out(), "Outcome: detached: the debugger's connection closed"))
      << server.out();
}

TEST_F(GdbServer, KillEndsTheBootAndAKilledGdbToo) {
  {
    Server server(dir_, "--engine image --gdb 127.0.0.1:0");
    ASSERT_FALSE(server.address().empty()) << server.err();
    const std::string out = server.gdb({"break ApplyPunitProfile", "continue", "kill"});
    EXPECT_TRUE(Has(out, "Breakpoint 1, sip::ApplyPunitProfile")) << out;
    EXPECT_EQ(server.finish(), 1);
    EXPECT_TRUE(Has(server.out(), "Outcome: detached: the debugger killed the boot at instruction"))
        << server.out();
  }
  // gdb killed while the boot stands: the connection closes, the boot ends.
  Server server(dir_, "--engine image --foundation pei-core --gdb 127.0.0.1:0");
  ASSERT_FALSE(server.address().empty()) << server.err();
  const std::string out =
      server.gdb({"break ApplyPunitProfile", "continue", "shell kill -9 $PPID"});
  EXPECT_EQ(server.finish(), 1) << out << server.err();
  EXPECT_TRUE(Has(server.out(), "Outcome: detached: the debugger's connection closed"))
      << server.out();
}

// Ctrl-C stops a boot that runs long (every PM-timer wait of a stopped timer
// reads the timer to its bound); where it stopped it is debuggable as anywhere.
TEST_F(GdbServer, AnInterruptStopsARunningBoot) {
  const std::string board = (dir_ / "slow.toml").string();
  std::ofstream(board) << "base = \"pmc-bit31-stuck\"\nname = \"slow\"\n[timer]\nstep = 0\n";
  Server server(dir_, board + " --engine image --gdb 0");
  ASSERT_FALSE(server.address().empty()) << server.err();
  // gdb gets SIGINT as from a terminal's Ctrl-C while it waits for the boot.
  const std::string out = server.gdb({"shell (sleep 0.1; kill -INT $PPID) &", "continue",
                                      "monitor where", "reverse-stepi", "monitor where", "kill"});
  EXPECT_TRUE(Has(out, "Program received signal SIGINT, Interrupt.")) << out;
  std::smatch at;
  ASSERT_TRUE(std::regex_search(out, at, std::regex("instruction ([0-9]+), EIP"))) << out;
  const uint64_t stopped = std::stoull(at[1]);
  EXPECT_GT(stopped, 0u);
  EXPECT_LT(stopped, 7'000'000u) << "the boot runs 7.5 million instructions";
  EXPECT_TRUE(Has(out, "instruction " + std::to_string(stopped - 1) + ", EIP")) << out;
  EXPECT_EQ(server.finish(), 1);
}

TEST_F(GdbServer, BadEndpointsAreErrors) {
  // A port in use.
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  listen(taken, 1);
  socklen_t length = sizeof a;
  getsockname(taken, reinterpret_cast<sockaddr *>(&a), &length);
  const std::string port = std::to_string(ntohs(a.sin_port));
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {"--engine image --gdb " + port,
       "--gdb " + port + ": 127.0.0.1:" + port + ": the port is in use"},
      {"--engine image --gdb 127.0.0.1:" + port, "the port is in use"},
      {"--engine image --gdb 70000", "the port is a number 0..65535"},
      {"--engine image --gdb 12ab", "the port is a number"},
      {"--engine image --gdb :1234", "no host before the ':'"},
      {"--engine image --gdb 198.51.100.77:1234",
       "198.51.100.77 is not an address of this machine"},
      {"--engine image --gdb no-such-host.invalid:1234", "is not an IPv4 address or a name of one"},
      {"--gdb 1234", "--gdb needs a board booted on --engine image"},
  };
  for (const Case &c : cases) {
    Server server(dir_, c.args);
    EXPECT_EQ(server.finish(), 2) << c.args;
    EXPECT_TRUE(Has(server.err(), c.says)) << c.args << ": " << server.err();
  }
  close(taken);
}

// Listening on the loopback (the default), a peer whose address is not a
// loopback one is refused; the boot waits on for one that is.
TEST_F(GdbServer, RefusesAPeerFromElsewhere) {
  std::string other;
  ifaddrs *all = nullptr;
  getifaddrs(&all);
  for (ifaddrs *i = all; i != nullptr && other.empty(); i = i->ifa_next) {
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
      const auto *in = reinterpret_cast<const sockaddr_in *>(i->ifa_addr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        other = text;
      }
    }
  }
  freeifaddrs(all);
  if (other.empty()) {
    GTEST_SKIP() << "this machine has no IPv4 address besides the loopback";
  }
  Server server(dir_, "--engine image --gdb 0");
  ASSERT_FALSE(server.address().empty()) << server.err();
  const int refused = Connect(server.port(), other);
  ASSERT_GE(refused, 0);
  char byte = 0;
  EXPECT_EQ(recv(refused, &byte, 1, 0), 0) << "closed at once";
  close(refused);
  const std::string out = server.gdb({"continue"});
  EXPECT_TRUE(Has(out, "the boot ended: the module returned")) << out;
  EXPECT_EQ(server.finish(), 0);
  EXPECT_TRUE(Has(server.err(), "refused a debugger from " + other)) << server.err();
}

}  // namespace

#endif  // SIP_HAVE_IMAGE_ENGINE
