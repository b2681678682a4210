// The decoded view, the time estimate, JSON and diff.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sim/HostEngine.h"
#include "sim/Layout.h"
#include "sim/Scenarios.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/views/BootModel.h"
#include "tools/views/Diff.h"
#include "tools/views/Fold.h"
#include "tools/views/HobList.h"
#include "tools/views/HtmlReport.h"
#include "tools/views/Json.h"
#include "tools/views/Outcome.h"
#include "tools/views/TextView.h"

namespace {

using sim::ScenarioBoard;

// Wraps a bare trace in an otherwise default BootResult, so that hand-made traces can go through
// the same model as real boots. No board is given to the model.
views::BootModel Model(const sim::Trace &trace) {
  sim::BootResult r;
  r.trace = trace;
  return views::BuildBootModel(r);
}

// "Step: line" for every operation, as the decoded view words it.
std::vector<std::string> AllLines(const sim::Trace &trace) {
  const views::BootModel m = Model(trace);
  // `d.text` runs parallel to `m.ops`, so the operation indexes held by a step also index the
  // texts.
  const views::DescribedOps d = views::DescribeAll(m.ops, trace);
  std::vector<std::string> lines;
  for (const views::StepSummary &s : m.steps) {
    // A step covers the half-open range from firstOp up to but not including endOp; equal bounds
    // give no lines.
    for (size_t i = s.firstOp; i < s.endOp; ++i) {
      lines.push_back(s.name + ": " + d.text[i]);
    }
  }
  return lines;
}

// Returns a reference into `m`, so the model must be a named object that outlives the result, not
// a temporary. An unknown name records a test failure and yields the first step so that the caller
// can carry on; that fallback needs a model with at least one step.
const views::StepSummary &StepNamed(const views::BootModel &m, const std::string &name) {
  for (const views::StepSummary &s : m.steps) {
    if (s.name == name) {
      return s;
    }
  }
  ADD_FAILURE() << "no step " << name;
  return m.steps.front();
}

// Compares whole lines. A line with extra text after the expected words does not match, so the
// table below pins the complete wording, step name included.
bool HasLine(const std::vector<std::string> &lines, const std::string &line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One line per access kind, as a person reads it, under the step that made it.
TEST(DecodedView, EachAccessKindHasItsLine) {
  struct Case {
    const char *scenario;
    const char *line;
  };
  const Case cases[] = {
      {"default",
       "ConfigureGpioPads: mmio:0xFED85428/32 GPIO group 0xFED85400 pad 5 \u2190 0x00C10300"},
      {"default",
       "EnableConfigWindow: sb:0x03:0x27 configuration window base \u2190 0xE0000001 (over "
       "0xCF8/0xCFC)"},
      {"default",
       "ApplyPunitProfile: sb:0x04:0x104 (power unit) profile \u2190 0x000D5103 \u2014 profile 8, "
       "level 3"},
      {"default",
       "SetPunit165Bit0: sb:0x04:0x165 (power unit) bit 0 \u2192 0x00000000 (SbAddrExt2 cleared)"},
      {"default",
       "ApplyPunitRevisionSettings: pci:0:31.0+0x08/8 (PMC bridge) revision ID \u2192 0x20 \u2014 "
       "ordinal 16, bits 1:0 = 0"},
      {"default", "RouteLegacyVga: pci:0:28.0+0x18/32 (root port 0) bus numbers \u2190 0x00010100"},
      {"default", "SetCmosInitFlag: io:0x72/8 CMOS index \u2190 0x54"},
      {"default", "SetCmosInitFlag: io:0x73/8 CMOS data \u2190 0x02"},
      {"default", "RunPmcCommand: pmc:0xEC/16 PMC command \u2190 0x8010 (mmio 0xFED030EC)"},
      {"default", "RunPmcCommand: cli (interrupts were on)"},
      {"default",
       "RunPmcCommand: pci:0:31.0+0x40/16 (PMC bridge) ACPI base \u2192 0x0401 (legacy "
       "0xCF8/0xCFC) \u2014 PM timer at 0x408"},
      {"default", "RunPmcCommand: io:0x408/32 PM timer \u2192 0x00000010"},
      {"default", "SetPackagePowerLimit: msr:0x610 package power limit \u2190 0x001481D5003880BC"},
      {"default", "SetPackagePowerLimit: msr:0x610 package power limit \u2192 0x0000000000000000"},
      {"default",
       "EnableSerialIoControllers: pci:0:24.1/bar0+0x804/32 (serial-IO 1) first range +0x804 "
       "\u2190 0x00000003 (mmio 0xFE910804)"},
      {"strap-3",
       "ApplyClockStrapSetting: sb:0x14:0x08 (straps) clock strap (selector bits 4:2) \u2192 "
       "0x0000000C \u2014 selector 3"},
      {"igd-absent",
       "ApplyPunitRevisionSettings: pci:0:2.0+0x00/16 (graphics) vendor ID \u2192 0xFFFF \u2014 "
       "absent"},
      {"revision-10",
       "ApplyPunitRevisionSettings: msr:0x610 package power limit \u2190 0x00148271000281D4"},
      {"default",
       "CreateInitMarkerHob: PEI CreateHob(type 0x0004, length 0x4C) \u2192 HOB at 0x00801098 "
       "\u00b7 ok"},
      {"default", "ReserveS3Smram: sidt \u2192 0x00401000 (services pointer below it)"},
      {"no-smram-hob", "ReserveS3Smram: PEI GetHobList() \u00b7 ok"},
      {"default",
       "InstallSiliconInitDonePpi: PEI InstallPpi(flags 0x80000010, SiliconInitDonePpi) \u00b7 ok"},
      {"marker-hob-fails",
       "CreateInitMarkerHob: PEI CreateHob(type 0x0004, length 0x4C) \u00b7 out of resources"},
  };
  // Lines are kept by scenario, so a board is run once however many rows name it. Most rows share
  // "default".
  std::map<std::string, std::vector<std::string>> lines;
  for (const Case &c : cases) {
    if (lines.count(c.scenario) == 0) {
      lines[c.scenario] = AllLines(sim::RunHost(ScenarioBoard(c.scenario)).trace);
    }
    EXPECT_TRUE(HasLine(lines[c.scenario], c.line)) << c.scenario << ": " << c.line;
  }
}

TEST(DecodedView, FlaggedAccessesAreMarkedAndFlagTheBoot) {
  sim::BootResult r = sim::RunHost(sim::DefaultBoard());
  // Checked before the stray access is added, so that the flag found afterwards can come from
  // nothing else.
  EXPECT_FALSE(views::BootFlagged(r));
  sim::Access stray;
  stray.kind = sim::Kind::MmioRead;
  stray.width = 4;
  stray.address = 0xFEE00000;
  stray.flags = sim::FlagUnclaimed;
  // Appended last, which is why the test looks for its flag text at the back of the described
  // operations.
  r.trace.push_back(stray);
  const views::BootModel m = Model(r.trace);
  EXPECT_EQ(views::DescribeAll(m.ops, r.trace).flags.back(), "unclaimed");
  EXPECT_TRUE(views::BootFlagged(r));
  EXPECT_NE(views::RenderBoot(r, {}).find("!! unclaimed"), std::string::npos);
}

// A 32-bit read of port 0x408, which the decoded view above words as the PM timer. A trace made of
// these is what the time model takes for waiting.
sim::Access TimerRead(uint32_t value) {
  sim::Access a;
  a.kind = sim::Kind::IoRead;
  a.width = 4;
  a.address = 0x408;
  a.value = value;
  return a;
}

TEST(TimeModel, WaitsAreTimerTicksBetweenFirstAndLastReadAcrossTheWrap) {
  sim::Access cmos;
  cmos.kind = sim::Kind::IoWrite;
  cmos.width = 1;
  cmos.address = 0x72;
  cmos.value = 0x54;
  // Two waits split by a port write; the second crosses the 24-bit wrap.
  const sim::Trace trace = {TimerRead(0x100),    TimerRead(0x180),   TimerRead(0x200), cmos,
                            TimerRead(0xFFFFF0), TimerRead(0x000010)};
  const auto ops = sim::Decode(trace);
  const auto waits = views::FindTimerWaits(ops);
  // The port write ends the first run of reads, so two waits are expected rather than one long one
  // from 0x100 to 0x000010.
  ASSERT_EQ(waits.size(), 2u);
  // Last read minus first: 0x200 - 0x100 = 0x100. The read of 0x180 between them adds nothing of
  // its own.
  EXPECT_EQ(waits[0].ticks, 0x100u);
  // Across the wrap: 0x10 ticks from 0xFFFFF0 to 0x1000000, then 0x10 more, makes 0x20. A plain
  // subtraction would come out negative.
  EXPECT_EQ(waits[1].ticks, 0x20u);
  // The timer runs at 3.579545 MHz, so dividing ticks by that number gives microseconds: 256 ticks
  // are about 71.5 us.
  EXPECT_NEAR(waits[0].micros(), 256 / 3.579545, 1e-9);
  const views::BootModel model = Model(trace);
  const views::StepSummary &entry = StepNamed(model, "(entry)");
  // The sum of the two waits, 0x100 + 0x20. The jump from 0x200 to 0xFFFFF0 lies between waits and
  // is not counted.
  EXPECT_EQ(entry.time.waitTicks, 0x120u);
  // The one access left to charge is the CMOS index write, hence exactly one port access.
  EXPECT_DOUBLE_EQ(entry.time.accessUs, views::AccessCosts{}.portIo);  // timer reads cost 0
}

TEST(TimeModel, StuckCommandRegisterWaitsAbout10Milliseconds) {
  // Bit 31 never clears: the first wait of the handshake gives up after 100
  // checks 100 us apart.
  const views::BootModel model =
      views::BuildBootModel(sim::RunHost(ScenarioBoard("pmc-bit31-stuck")));
  const views::StepSummary &s = StepNamed(model, "RunPmcCommand");
  EXPECT_EQ(s.time.waits, 100u);
  // 100 waits of 100 us make 10000 us. Each wait may overshoot a little, since it ends on a timer
  // read that has passed its target; the upper bound leaves 5 us for each.
  EXPECT_GT(s.time.waitUs, 10000.0);
  EXPECT_LT(s.time.waitUs, 10500.0);
  EXPECT_EQ(s.time.polls, 99u) << "the checks after the first";
}

TEST(Json, SavedBootReadsBackEqual) {
  // The list mixes boots that end differently: a service call that fails, a command register that
  // hangs, a module that is not called. Each has to survive the round trip, not just the plain
  // successful boot.
  for (const char *name : {"default", "marker-hob-fails", "pmc-bit31-stuck", "no-smram-hob",
                           "platform-config-absent", "revision-40"}) {
    const sim::BootResult r = sim::RunHost(ScenarioBoard(name));
    const std::string text = views::BootToJson({name, "host", r});
    const views::SavedBoot back = views::BootFromJson(text);
    EXPECT_EQ(back.board, name);
    // FirstDifference gives the index of the first access that differs, or -1 when the traces
    // agree.
    EXPECT_EQ(sim::FirstDifference(back.result.trace, r.trace), -1) << name;
    EXPECT_TRUE(back.result.state == r.state) << name;
    EXPECT_EQ(back.result.outcome, r.outcome) << name;
    // Equality is also asked of the diff, which must find nothing between a saved boot and the run
    // it was saved from, although their labels differ.
    EXPECT_TRUE(views::DiffBoots({"saved", back.result}, {"fresh", r}).equal) << name;
  }
}

TEST(Json, ABootUnderAnotherFoundationReadsBackWithItsOutcomeAndListAddress) {
  // Outcomes only the image engine gives: the real core that never called the
  // module, and a debugger that left before the boot ended.
  for (const sim::Outcome outcome : {sim::Outcome::NotDispatched, sim::Outcome::Detached}) {
    // The host run serves as a carrier: the outcome, list address and entry are then overwritten
    // with values that must come back from the text unchanged.
    sim::BootResult r = sim::RunHost(ScenarioBoard("platform-config-absent"));
    r.outcome = outcome;
    r.state.hobListAddress = 0x00100000;
    r.entry = {sim::EntryCall::From::Foundation, 0x00FFF0A8};
    const std::string text = views::BootToJson({"d", "image pei-core", r});
    EXPECT_NE(text.find(std::string("\"outcome\": \"") + views::OutcomeName(outcome) + "\""),
              std::string::npos);
    const views::SavedBoot back = views::BootFromJson(text);
    EXPECT_EQ(back.engine, "image pei-core");
    EXPECT_EQ(back.result.outcome, outcome);
    EXPECT_EQ(back.result.state.hobListAddress, 0x00100000u);
    EXPECT_EQ(back.result.entry.from, sim::EntryCall::From::Foundation);
    EXPECT_EQ(back.result.entry.fileHandle, 0x00FFF0A8u);
  }
  EXPECT_STREQ(views::OutcomeName(sim::Outcome::Detached), "detached");
}

// A boot saved as version 1 recorded neither what the service calls handed
// the module nor the file handle: it reads, and compares with a fresh boot
// of its board without them; a difference it did record still shows.
TEST(Json, AVersion1SaveComparesWithoutWhatItDidNotRecord) {
  const sim::BootResult fresh = sim::RunHost(sim::DefaultBoard());
  // The board file text is saved along with the boot, because the test later rebuilds the board
  // from `old.boardFile`.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(
      views::BootToJson({"default", "host", fresh, boardfile::WriteBoard(sim::DefaultBoard())}));
  // From here the current document is cut down to what version 1 held. Changing the number alone
  // would not do, since the newer fields would still be in it.
  doc["version"] = 1;
  doc.erase("file_handle");
  doc.erase("file_handle_from");
  for (auto &e : doc["trace"]) {
    e.erase("data");
    // The default "" lets trace entries without a "service" key pass through this test instead of
    // throwing.
    if (e.value("service", "") == "LocatePpi") {
      e["arg1"] = "0x0";
      if (e["guid"] != "C2B2847DA1227243B12CEBB232D3A6A3") {
        e["result"] = "0x0";  // version 1 kept only the configuration record's address
      }
    }
  }
  const views::SavedBoot old = views::BootFromJson(doc.dump());
  EXPECT_FALSE(old.result.handedRecorded);
  EXPECT_EQ(old.result.entry.from, sim::EntryCall::From::Unknown);
  const sim::Board oldBoard = boardfile::ParseBoard(old.boardFile, "old.json");
  // Both sides are given the same board, so the inputs agree and the result rests on the boots
  // themselves. Fields the old save lacks must not count as differences.
  EXPECT_TRUE(views::DiffBoots({"old", old.result, &oldBoard}, {"fresh", fresh, &oldBoard}).equal);
  sim::Board other = sim::DefaultBoard();
  // The default board has revision 0x20. Revision 0x04 changes the accesses the module makes,
  // which version 1 did record, so leniency about the absent fields must not hide it.
  other.revisionId = 0x04;
  const views::DiffReport differs =
      views::DiffBoots({"old", old.result}, {"other", sim::RunHost(other)});
  EXPECT_FALSE(differs.equal);
}

// Returns the message of the JsonError that reading `text` raises. The fallback text matches none
// of the expected messages, so input that is wrongly accepted fails the comparison. Another
// exception type is not caught here and fails the test by itself.
std::string JsonErrorOf(const std::string &text) {
  try {
    views::BootFromJson(text, "saved.json");
  } catch (const views::JsonError &e) {
    return e.what();
  }
  return "(no error)";
}

// Errors name the file and where in it: the line and column of a syntax
// error, the entry of a value that does not fit.
TEST(Json, MalformedInputIsAnErrorNamingFileAndPosition) {
  // `rfind(prefix, 0) == 0` means "starts with"; what follows the prefix is not pinned. The input
  // is one character long, so the error sits at column 2, just past it.
  EXPECT_EQ(JsonErrorOf("{").rfind("saved.json:1:2: not JSON: ", 0), 0u) << JsonErrorOf("{");
  EXPECT_EQ(JsonErrorOf("{\n  \"format\": ,\n}").rfind("saved.json:2:13: not JSON: ", 0), 0u)
      << JsonErrorOf("{\n  \"format\": ,\n}");
  EXPECT_EQ(JsonErrorOf("{\"format\": \"other\"}"),
            "saved.json: top level: not a saved boot (\"format\" is not \"siliconinit-boot\")");
  std::string text = views::BootToJson({"d", "host", sim::RunHost(sim::DefaultBoard())});
  const size_t at = text.find("\"MmioWrite\"");
  ASSERT_NE(at, std::string::npos);
  // 11 is the length of the word with its quotes. The text stays valid JSON, so the error has to
  // come from checking the kind and name the trace entry, not a line and column.
  text.replace(at, 11, "\"MmioWrote\"");
  EXPECT_EQ(JsonErrorOf(text), "saved.json: trace[1]: unknown kind \"MmioWrote\"");
}

// A host boot's descriptor pointers belong to the process that ran it; the
// saved boot leaves them out, keeps whether an interface was there, and
// reads back equal to the boot.
TEST(Json, HostPointersAreNotSaved) {
  sim::BootResult r = sim::RunHost(sim::DefaultBoard());
  ASSERT_EQ(r.state.ppis.size(), 1u);
  EXPECT_NE(r.state.ppis[0].descriptor, 0u);
  const std::string nullInterface = views::BootToJson({"d", "host", r});
  EXPECT_NE(nullInterface.find("\"descriptor\": null"), std::string::npos);
  EXPECT_NE(nullInterface.find("\"ppi\": \"0x0\""), std::string::npos);
  // A made-up address, easy to search for in the text. The run itself left the interface null, as
  // the "0x0" above shows.
  r.state.ppis[0].ppi = 0x7FFE1234;
  const std::string withInterface = views::BootToJson({"d", "host", r});
  EXPECT_EQ(withInterface.find("7FFE1234"), std::string::npos);
  // Equality is expected although the address is missing from the text: for a host boot, what has
  // to survive is that there was an interface.
  EXPECT_TRUE(views::BootFromJson(withInterface).result.state == r.state);
  // The same result saved under the engine name "image" does keep the address, so the engine name
  // decides whether pointers are written.
  const std::string image = views::BootToJson({"d", "image", r});
  EXPECT_NE(image.find("\"ppi\": \"0x7FFE1234\""), std::string::npos);
}

TEST(FinalStateView, HobListDecodedWithRetiredAndRebuiltReservation) {
  const sim::BootResult r = sim::RunHost(sim::DefaultBoard());
  const std::string text = views::RenderFinalState(r, false);
  // Pieces are looked for independently, so their order is not checked. The two SMRAM regions
  // adjoin: 0x7B000000 + 0x1000 = 0x7B001000, and the sizes add up to 0x400000. State 0x1A less
  // the allocated bit 0x10 is the 0xA of the second region.
  for (const char *piece :
       {"PHIT", "retired GUID HOB (name zeroed)", "InitMarkerHob", "SmramReserveHob",
        "[0] start 0x7B000000 cpu 0x7B000000 size 0x1000 state 0x1A (closed|cacheable|allocated)",
        "[1] start 0x7B001000 cpu 0x7B001000 size 0x3FF000 state 0xA", "S3SmramDescriptorHob",
        "end of list", "cmos2:0x54 initialization flag  0x01 \u2192 0x02",
        "msr:0x610 package power limit  0x0000000000000000 \u2192 0x001481D5003880BC",
        "SiliconInitDonePpi"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece;
  }
}

// A boot whose module did not return, or was never called, has no status,
// and no view prints one: the outcome line, the final state, JSON (null, read
// back as none), the report page and diff all say so instead.
TEST(FinalStateView, ABootThatDidNotReturnShowsNoStatus) {
  sim::HostOptions limited;
  // Ten accesses are too few for the default boot, so the run is stopped while the module is still
  // working.
  limited.accessLimit = 10;
  const sim::BootResult fine = sim::RunHost(sim::DefaultBoard());
  const sim::BootResult stopped = sim::RunHost(sim::DefaultBoard(), limited);
  const sim::BootResult never = sim::RunHost(ScenarioBoard("platform-config-absent"));
  ASSERT_EQ(stopped.outcome, sim::Outcome::AccessLimit);
  ASSERT_EQ(never.outcome, sim::Outcome::NotDispatched);
  struct Case {
    // A reference, so the boots named in the loop must outlive the cases; they are locals of this
    // test.
    const sim::BootResult &r;
    const char *why;
  };
  for (const Case &c : {Case{stopped, "(the module did not return)"},
                        Case{never, "(the module was never called)"}}) {
    SCOPED_TRACE(c.why);
    // Absence is a state of its own. A status of 0 would be printed as "(ok)" and pass for
    // success.
    EXPECT_EQ(c.r.state.status, std::nullopt);
    const std::string text = views::RenderBoot(c.r, views::RenderOptions{});
    // The reason is expected twice: inside the outcome line, between semicolons, and below as a
    // line of its own in the final state.
    EXPECT_NE(text.find(std::string("; no status ") + c.why + "; "), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("\n  no status ") + c.why + "\n"), std::string::npos);
    EXPECT_EQ(text.find("status 0x"), std::string::npos);
    EXPECT_EQ(text.find("(ok)"), std::string::npos);

    const std::string json = views::BootToJson({"d", "host", c.r});
    EXPECT_NE(json.find("\"status\": null"), std::string::npos);
    const views::SavedBoot back = views::BootFromJson(json);
    EXPECT_EQ(back.result.state.status, std::nullopt);
    EXPECT_TRUE(back.result.state == c.r.state);

    const std::string page = views::HtmlReport({"d", "host", nullptr, c.r});
    EXPECT_NE(page.find(std::string("none ") + c.why), std::string::npos);
    EXPECT_EQ(page.find("0x00000000 (ok)"), std::string::npos);

    // The finished boot is side a, so the message must read from a real status to none. A missing
    // status counts as a difference.
    const views::DiffReport diff = views::DiffBoots({"a", fine}, {"b", c.r});
    EXPECT_FALSE(diff.equal);
    EXPECT_NE(diff.text.find(std::string("status: 0x00000000 (ok) vs none ") + c.why),
              std::string::npos)
        << diff.text;
  }
  // The counterpart for a boot that returned: the very wording that must be absent above does
  // appear here, so those searches look for the right text.
  EXPECT_NE(views::RenderBoot(fine, views::RenderOptions{}).find("; status 0x00000000 (ok); "),
            std::string::npos);
}

TEST(FinalStateView, MalformedHobListStopsWithAMessage) {
  // A HOB of length 4 would never advance; a HOB running past the end is cut.
  const std::vector<uint8_t> shortHob = {0x04, 0x00, 0x04, 0x00, 0, 0, 0, 0};
  auto lines = views::DescribeHobList(shortHob, 0x1000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("malformed"), std::string::npos);
  // Type 0x0003 with length 8 is well formed and fills the buffer exactly. It gets its own line,
  // and the second line reports that the list ended too early.
  const std::vector<uint8_t> noEnd = {0x03, 0x00, 0x08, 0x00, 0, 0, 0, 0};
  lines = views::DescribeHobList(noEnd, 0x1000);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("without an end-of-list HOB"), std::string::npos);
}

// Two boards: every step aligned (differing ones with their first
// difference, equal ones folded), the per-step change, the board inputs and
// the registers, message registers left out.
TEST(Diff, AlignsStepsThenTimesInputsAndRegisters) {
  const sim::Board early = ScenarioBoard("early-revision");
  const sim::BootResult a = sim::RunHost(sim::DefaultBoard());
  const sim::BootResult b = sim::RunHost(early);
  // A named copy, because DiffSide takes the board by pointer and the board must live as long as
  // the diff uses it.
  const sim::Board defaultBoard = sim::DefaultBoard();
  const views::DiffSide sa{"default", a, &defaultBoard};
  const views::DiffSide sb{"early", b, &early};
  const views::DiffReport report = views::DiffBoots(sa, sb);
  EXPECT_FALSE(report.equal);
  const long first = sim::FirstDifference(a.trace, b.trace);
  ASSERT_GE(first, 0);
  const std::string &t = report.text;
  // The early board stops after reading the revision, hence 14 operations against 1. Both sides
  // number that read 48 because the four steps before it are equal. In the time table the change
  // is b minus a: 1 - 3 = -2.
  const char *const pieces[] = {
      "(step ApplyPunitRevisionSettings)",
      "  = ConfigureGpioPads \u2026 ProgramSidebandDefaults (4 equal steps)\n",
      "  \u2260 ApplyPunitRevisionSettings  14 vs 1 operations; first difference at operation 1",
      "      a     48  pci:0:31.0+0x08/8 (PMC bridge) revision ID \u2192 0x20",
      "      b     48  pci:0:31.0+0x08/8 (PMC bridge) revision ID \u2192 0x04",
      "  = RouteLegacyVga (equal)\n",
      "  SetPackagePowerLimit        3      1      -2      0.45 \u00b5s",
      "  soc.revision_id: 0x20 vs 0x04\n",
      "      msr:0x610 package power limit: 0x0000000000000000 \u2192 0x001481D5003880BC  vs  "
      "0x0000000000000000 \u2192 0x0000000000000000",
      "      sb:0x04:0xD2 table value by revision: 0x00000000 \u2192 0x000A66FF  vs  0x00000000 "
      "\u2192 0x000E57E0",
  };
  for (const char *piece : pieces) {
    EXPECT_NE(t.find(piece), std::string::npos) << piece << "\n" << t;
  }
  // The prefix covers the configuration registers 0xD0 to 0xDF of device 0:0.0, through which
  // sideband messages travel. Their contents would repeat differences already shown under the
  // sideband registers.
  EXPECT_EQ(t.find("pci:0:0.0+0xD"), std::string::npos) << "message registers are transport";
  // These comparisons of first positions pin the order of the sections: steps, times, board
  // inputs, registers. The colon after the register's name picks the register section's wording.
  EXPECT_LT(t.find("\u2260 ApplyPunitRevisionSettings"), t.find("Operations and estimated time"));
  EXPECT_LT(t.find("Operations and estimated time"), t.find("Board inputs that differ"));
  EXPECT_LT(t.find("Board inputs that differ"), t.find("sb:0x04:0xD2 table value by revision: "));
  // A differing step shows its first differing effect when the first
  // difference is a read.
  EXPECT_NE(t.find("      a     48  pci:0:31.0+0x08/8 (PMC bridge) revision ID \u2192 0x20 \u2014 "
                   "ordinal 16, bits 1:0 = 0\n      b     48  pci:0:31.0+0x08/8 (PMC bridge) "
                   "revision ID \u2192 0x04 \u2014 ordinal 1, bits 1:0 = 0\n    first differing "
                   "effect:\n      a     49  sb:0x04:0x04 (power unit) revision setting \u2190 "
                   "0x00000000\n      b         none (skipped: revision ordinal 1 is below 8)\n"),
            std::string::npos)
      << t;

  views::DiffOptions stat;
  // With `stat` set the report shrinks to counts, and no step is listed with its mark. The single
  // board input is the revision ID.
  stat.stat = true;
  const views::DiffReport summary = views::DiffBoots(sa, sb, stat);
  EXPECT_FALSE(summary.equal);
  EXPECT_EQ(summary.text.find("\u2260"), std::string::npos) << summary.text;
  EXPECT_NE(summary.text.find("9 steps, 10 registers and 1 board input differ"), std::string::npos)
      << summary.text;
  // Labels are for display: the same boot under two names is equal, also when no boards are given.
  EXPECT_TRUE(views::DiffBoots({"a", a}, {"b", a}).equal);
}

// Board inputs compare as the board file reader reads the boards, whatever
// the files look like: a base chain, comments, an array over several lines
// and a quoted key give no difference when they say what the other board
// says, and the one value that differs is named by its full key.
TEST(Diff, BoardInputsCompareAsTheReaderReadsThem) {
  // 0x0C here and 12 in the other file are the same register value. Its selector, bits 4:2, is 12
  // >> 2 = 3, as the comment in that file says.
  const sim::Board plain = boardfile::ParseBoard(
      "base = \"default\"\n[variable]\nbytes = [0x00, 0x19]\n[sideband]\n\"0x14:0x08\" = 0x0C\n",
      "plain.toml");
  const sim::Board styled = boardfile::ParseBoard(
      "# the same board, written otherwise\nbase = \"default\"\n"
      "[sideband]\n\"0x14:0x08\" = 12  # selector 3\n"
      "[variable]\nbytes = [\n  0x00,  # first\n  0x19,\n]\n",
      "styled.toml");
  // A copy of `plain` with one nested value changed, so exactly one input can differ.
  sim::Board other = plain;
  other.rootPorts[0].children[0].classCode = 0x0200;
  // One boot stands on both sides of each comparison, so whatever the diff reports can come only
  // from the boards.
  const sim::BootResult a = sim::RunHost(plain);
  const views::DiffReport same = views::DiffBoots({"plain", a, &plain}, {"styled", a, &styled});
  EXPECT_TRUE(same.equal) << same.text;
  const views::DiffReport differs = views::DiffBoots({"plain", a, &plain}, {"other", a, &other});
  // A differing input is enough to make the sides unequal, even with identical boots.
  EXPECT_FALSE(differs.equal);
  EXPECT_NE(differs.text.find("\n  root_port[0].device[0].class: 0x0604 vs 0x0200\n"),
            std::string::npos)
      << differs.text;
  EXPECT_NE(differs.text.find("differ in 1 input,"), std::string::npos) << differs.text;
}

}  // namespace
