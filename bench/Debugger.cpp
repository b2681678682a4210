// What the GDB server costs a boot, beside the plain image boot of Boots.cpp
// (BM_ImageDefault, BM_PeiCoreDefault): a boot under the server with a
// debugger that only continues, as a whole session (listening, connecting,
// detaching) and as the run from `continue` to the stop at the end; and the
// answer to one reverse-stepi from the end of the default board's boot (the
// furthest replay, the whole boot but one instruction). The debugger here is a few lines on a
// loopback socket that send what gdb sends for these; the tests drive Debian's gdb itself. Figures
// only; nothing here asserts a speed.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "emu/GdbProtocol.h"
#include "emu/GdbServer.h"
#include "emu/ImageEngine.h"
#include "emu/Observer.h"
#include "sim/Scenarios.h"

namespace {

// The debugger's side of the socket.
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  // Sends a packet; returns the payload of the reply (acks and console
  // output before it left out).
  std::string ask(const std::string &payload) {
    const std::string framed = gdb::Frame(payload);
    send(fd_, framed.data(), framed.size(), MSG_NOSIGNAL);
    std::vector<gdb::PacketReader::Event> events;
    while (events.empty()) {
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        return "";
      }
      std::vector<gdb::PacketReader::Event> got;
      reader_.feed(buffer, static_cast<size_t>(n), &got);
      for (auto &e : got) {
        // Console output ('O') before a stop reply is not the reply.
        if (e.kind == gdb::PacketReader::Event::Kind::Packet &&
            (e.payload.empty() || e.payload[0] != 'O' || e.payload == "OK")) {
          events.push_back(std::move(e));
        }
      }
    }
    return events.front().payload;
  }

 private:
  int fd_ = -1;
  gdb::PacketReader reader_;
};

// One boot under the server; `debugger` runs on its own thread against it.
template <typename Debugger>
sim::BootResult BootDebugged(emu::FoundationKind foundation, Debugger debugger) {
  auto listener = std::make_unique<emu::GdbListener>(emu::GdbEndpoint{"127.0.0.1", 0});
  const uint16_t port = listener->port();
  emu::GdbServer server(std::move(listener), nullptr);
  std::thread client([port, &debugger] {
    Client c(port);
    c.ask("QStartNoAckMode");
    debugger(c);
  });
  emu::ImageOptions options;
  options.foundation = foundation;
  options.observer = &server;
  sim::BootResult r = emu::RunImage(sim::DefaultBoard(), options);
  client.join();
  return r;
}

// A whole session per boot: listen, connect, continue to the end, detach.
void Session(benchmark::State &state, emu::FoundationKind foundation) {
  for (auto _ : state) {
    const sim::BootResult r = BootDebugged(foundation, [](Client &c) {
      c.ask("?");
      c.ask("c");
      c.ask("D");
    });
    if (r.outcome != sim::Outcome::Returned) {
      state.SkipWithError(r.error.c_str());
    }
    benchmark::DoNotOptimize(r.trace.data());
  }
}

// The boot under the server: from `continue` before the first instruction to
// the stop reply at the end, the session around it not counted.
void Continued(benchmark::State &state, emu::FoundationKind foundation) {
  for (auto _ : state) {
    double seconds = 0;
    BootDebugged(foundation, [&seconds](Client &c) {
      c.ask("?");
      const auto start = std::chrono::steady_clock::now();
      c.ask("c");
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      c.ask("D");
    });
    state.SetIterationTime(seconds);
  }
}

// From the end of the boot: reverse-stepi, timed from the packet to its
// stop reply, then a step forward back to the end, as often as the
// benchmark asks, in one session.
void ReverseStepi(benchmark::State &state, emu::FoundationKind foundation) {
  BootDebugged(foundation, [&state](Client &c) {
    c.ask("c");  // the end
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      const std::string reply = c.ask("bs");
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (reply != "T05thread:1;") {
        state.SkipWithError(("reverse-stepi answered " + reply).c_str());
        break;
      }
      c.ask("s");
    }
    c.ask("D");
  });
}

void Plain(benchmark::State &state, emu::FoundationKind foundation) {
  emu::ImageOptions options;
  options.foundation = foundation;
  for (auto _ : state) {
    const sim::BootResult r = emu::RunImage(sim::DefaultBoard(), options);
    benchmark::DoNotOptimize(r.trace.data());
  }
}
// An observer that asks nothing: what counting each instruction and the call
// before each cost a boot, without a server (the hook on every instruction,
// as while a debugger steps or has a breakpoint set); or, `once`, asked
// before the first instruction only (the engine's part of a boot that a
// debugger only continues).
class Quiet final : public emu::Observer {
 public:
  explicit Quiet(bool once) : once_(once) {}
  Next beforeInstruction(emu::GuestCpu &, uint32_t, uint64_t) override { return Next::Run; }
  Pace pace(uint64_t position) override {
    return once_ ? Pace{UINT64_MAX, false} : Pace{position + 1, true};
  }
  void watched(bool, uint32_t, uint32_t) override {}
  After ended(emu::GuestCpu &, uint64_t, sim::Outcome, const std::string &) override { return {}; }

 private:
  bool once_;
};
void Observed(benchmark::State &state, emu::FoundationKind foundation, bool once = false) {
  Quiet quiet(once);
  emu::ImageOptions options;
  options.foundation = foundation;
  options.observer = &quiet;
  for (auto _ : state) {
    const sim::BootResult r = emu::RunImage(sim::DefaultBoard(), options);
    benchmark::DoNotOptimize(r.trace.data());
  }
}
void BM_ImageDefaultObserved(benchmark::State &state) {
  Observed(state, emu::FoundationKind::Simulated);
}
void BM_PeiCoreDefaultObserved(benchmark::State &state) {
  Observed(state, emu::FoundationKind::PeiCore);
}
void BM_ImageDefaultObservedOnce(benchmark::State &state) {
  Observed(state, emu::FoundationKind::Simulated, true);
}
void BM_PeiCoreDefaultObservedOnce(benchmark::State &state) {
  Observed(state, emu::FoundationKind::PeiCore, true);
}
void BM_ImageDefaultPlain(benchmark::State &state) {
  Plain(state, emu::FoundationKind::Simulated);
}
void BM_PeiCoreDefaultPlain(benchmark::State &state) {
  Plain(state, emu::FoundationKind::PeiCore);
}
void BM_GdbSessionDefault(benchmark::State &state) {
  Session(state, emu::FoundationKind::Simulated);
}
void BM_GdbSessionPeiCoreDefault(benchmark::State &state) {
  Session(state, emu::FoundationKind::PeiCore);
}
void BM_GdbContinueDefault(benchmark::State &state) {
  Continued(state, emu::FoundationKind::Simulated);
}
void BM_GdbContinuePeiCoreDefault(benchmark::State &state) {
  Continued(state, emu::FoundationKind::PeiCore);
}
void BM_GdbReverseStepiDefault(benchmark::State &state) {
  ReverseStepi(state, emu::FoundationKind::Simulated);
}
void BM_GdbReverseStepiPeiCoreDefault(benchmark::State &state) {
  ReverseStepi(state, emu::FoundationKind::PeiCore);
}

}  // namespace

// With repetitions, the fastest of them beside the mean and median: on a
// machine others use too, the least disturbed run.
double Fastest(const std::vector<double> &v) {
  return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_GdbSessionDefault)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_GdbSessionPeiCoreDefault)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_GdbContinueDefault)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_GdbContinuePeiCoreDefault)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_GdbReverseStepiDefault)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_GdbReverseStepiPeiCoreDefault)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->ComputeStatistics("min", Fastest);
// The plain boots of Boots.cpp once more, with the same statistics, for the
// same run to put them side by side.
BENCHMARK(BM_ImageDefaultPlain)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_ImageDefaultObserved)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_PeiCoreDefaultObserved)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_PeiCoreDefaultPlain)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_ImageDefaultObservedOnce)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);
BENCHMARK(BM_PeiCoreDefaultObservedOnce)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", Fastest);
