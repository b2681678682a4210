// The module dispatched by the real PEI core that Debian's ovmf-ia32 package
// ships, against the module on the simulated foundation: for every scenario
// the core can express, the same hardware accesses in the same order, the
// same service calls, and an equivalent outcome read from the core, by the
// rule diff and the compare page use too (sim/Equivalence.h).
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "emu/BootVolume.h"
#include "emu/ImageEngine.h"
#include "emu/PeiCoreFirmware.h"
#include "image/Ffs.h"
#include "image/PeImage.h"
#include "sim/Decode.h"
#include "sim/Equivalence.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

constexpr uint16_t HobGuidExtension = 0x0004;

// Every scenario the real core can be given (not the faults the simulated
// foundation injects into its own services, marker-hob-fails among them),
// except the one without the configuration PPI, which the core leaves
// undispatched (tested below).
std::vector<std::pair<std::string, sim::Board>> CoreScenarios() {
  std::vector<std::pair<std::string, sim::Board>> boards;
  for (auto &scenario : sim::ScenarioBoards()) {
    if (emu::InexpressibleUnderRealCore(scenario.second).empty() &&
        !scenario.second.faults.platformConfigAbsent) {
      boards.push_back(std::move(scenario));
    }
  }
  return boards;
}

sim::BootResult UnderCore(const sim::Board &board, bool flash = false,
                          emu::ImageDetails *details = nullptr) {
  emu::ImageOptions options;
  options.foundation = emu::FoundationKind::PeiCore;
  options.flash = flash;
  options.details = details;
  return emu::RunImage(board, options);
}

std::string Line(const sim::Trace &t, size_t i) {
  if (i >= t.size()) {
    return "(end)";
  }
  const sim::Trace one(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(i) + 1);
  const std::vector<std::string> lines = sim::OpLines(one);
  return lines.empty() ? std::string("?") : lines.front();
}

// Empty when equal by the rule; else the first difference and its neighbours.
std::string TraceDifference(const sim::Trace &sim, const sim::Trace &core) {
  size_t at = 0;
  while (at < sim.size() && at < core.size() && sim::SameEntry(sim[at], core[at])) {
    ++at;
  }
  if (at == sim.size() && at == core.size()) {
    return {};
  }
  std::string out = "first difference at entry " + std::to_string(at) + " of " +
                    std::to_string(sim.size()) + " / " + std::to_string(core.size()) + "\n";
  for (size_t i = at < 2 ? 0 : at - 2; i < at + 3; ++i) {
    out += (i == at ? " > " : "   ") + std::to_string(i) + " simulated: " + Line(sim, i) +
           "\n      real core: " + Line(core, i) + "\n";
  }
  return out;
}

// The GUID HOBs of a list, in list order.
std::vector<sim::ComparableHob> GuidHobs(const std::vector<uint8_t> &list) {
  std::vector<sim::ComparableHob> hobs = sim::ComparableHobs(list);
  hobs.erase(std::remove_if(hobs.begin(), hobs.end(),
                            [](const sim::ComparableHob &h) { return h.type != HobGuidExtension; }),
             hobs.end());
  return hobs;
}

void ExpectEquivalent(const sim::BootResult &sim, const sim::BootResult &core) {
  ASSERT_EQ(core.outcome, sim.outcome) << core.error << " / " << sim.error;
  EXPECT_EQ(TraceDifference(sim.trace, core.trace), "");
  EXPECT_EQ(sim::HobListDifference(sim.state.hobList, core.state.hobList), "");
  EXPECT_EQ(core.state.status, sim.state.status);
  EXPECT_EQ(core.state.ppis, sim.state.ppis);
  EXPECT_EQ(core.state.cmos54, sim.state.cmos54);
  EXPECT_EQ(core.state.msr610, sim.state.msr610);
  EXPECT_EQ(core.state.interruptsEnabled, sim.state.interruptsEnabled);
  EXPECT_EQ(core.state.before, sim.state.before);
  EXPECT_EQ(core.state.after, sim.state.after);
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const auto &scenario : CoreScenarios()) {
    names.push_back(scenario.first);
  }
  return names;
}

sim::Board Scenario(const std::string &name) {
  return sim::ScenarioBoard(name);
}

class UnderTheRealCore : public ::testing::TestWithParam<std::string> {};

TEST_P(UnderTheRealCore, SameAccessesAndOutcomeAsOnTheSimulatedFoundation) {
  const sim::Board board = Scenario(GetParam());
  const sim::BootResult sim = emu::RunImage(board);
  const sim::BootResult core = UnderCore(board);
  ExpectEquivalent(sim, core);
  EXPECT_EQ(core.peakStack, sim.peakStack);
}

INSTANTIATE_TEST_SUITE_P(Boards, UnderTheRealCore, ::testing::ValuesIn(Names()),
                         [](const auto &param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(RealCore, TheComparisonSeesWhatABoardChanges) {
  const sim::BootResult sim = emu::RunImage(sim::DefaultBoard());
  EXPECT_NE(TraceDifference(sim.trace, UnderCore(Scenario("early-revision")).trace), "");
  EXPECT_NE(
      sim::HobListDifference(sim.state.hobList, UnderCore(Scenario("no-smram-hob")).state.hobList),
      "");
  sim::Board twoRegionsMore = sim::DefaultBoard();
  twoRegionsMore.smram[0].regions.push_back({0x7C000000, 0x7C000000, 0x1000, 0xA});
  EXPECT_NE(sim::HobListDifference(sim.state.hobList, UnderCore(twoRegionsMore).state.hobList), "");
}

// What a board hands the module through a service call is in the trace, on
// the host engine and on both foundations of the image engine: two boards
// that differ only there make the same hardware accesses and still never
// boot the same, and the difference says what was handed.
TEST(HandedData, BoardsThatHandOtherDataNeverBootTheSame) {
  struct Variant {
    const char *what;
    const char *base;
    void (*change)(sim::Board &);
    sim::Service service;
    const char *says;
  };
  const Variant variants[] = {
      {"the product variable's data", "default",
       [](sim::Board &b) { (*b.productVariable)[1] = 0x1A; }, sim::Service::GetVariable,
       "the data it returned 00 19 vs 00 1A"},
      {"a configuration field the boot does not act on", "early-revision",
       [](sim::Board &b) { b.platformConfig->IgdPunitBitOff = 1; }, sim::Service::LocatePpi,
       "the configuration record it found: IgdPunitBitOff (offset 0x2E) 0x00 vs 0x01"},
      {"a region of the SMRAM reservation", "default",
       [](sim::Board &b) { b.smram[0].regions[0].cpuStart += 0x1000; }, sim::Service::GetHobList,
       "the HOB list it pointed at: HOB 1 (SmramReserveHob): its data differ"},
  };
  const std::pair<const char *, sim::BootResult (*)(const sim::Board &)> engines[] = {
      {"host", [](const sim::Board &b) { return sim::RunHost(b); }},
      {"image", [](const sim::Board &b) { return emu::RunImage(b); }},
      {"image under the real core", [](const sim::Board &b) { return UnderCore(b); }},
  };
  const auto hardware = [](const sim::Trace &t) {
    sim::Trace kept;
    std::copy_if(t.begin(), t.end(), std::back_inserter(kept),
                 [](const sim::Access &a) { return a.kind != sim::Kind::PeiCall; });
    return kept;
  };
  for (const Variant &v : variants) {
    for (const auto &[engine, run] : engines) {
      SCOPED_TRACE(std::string(v.what) + ", " + engine);
      const sim::Board base = Scenario(v.base);
      sim::Board changed = base;
      v.change(changed);
      const sim::BootResult a = run(base), b = run(changed);
      ASSERT_EQ(sim::FirstDifference(hardware(a.trace), hardware(b.trace)), -1);
      const long at = sim::FirstDifferentEntry(a.trace, b.trace);
      ASSERT_GE(at, 0);
      const sim::Access &x = a.trace[static_cast<size_t>(at)];
      EXPECT_EQ(x.service, v.service);
      EXPECT_EQ(sim::EntryDifference(x, b.trace[static_cast<size_t>(at)]), v.says);
    }
  }
  // The file handle reaches the module through the entry point; the real
  // core hands its own and cannot be given another.
  sim::Board handle = sim::DefaultBoard();
  handle.fileHandle = 0x5A;
  EXPECT_EQ(sim::RunHost(handle).entry.fileHandle, 0x5Au);
  EXPECT_EQ(emu::RunImage(handle).entry.fileHandle, 0x5Au);
  EXPECT_EQ(emu::InexpressibleUnderRealCore(handle), "file_handle");
  const sim::BootResult core = UnderCore(sim::DefaultBoard());
  EXPECT_EQ(core.entry.from, sim::EntryCall::From::Foundation);
  EXPECT_NE(core.entry.fileHandle, 0u);
}

TEST(RealCore, DispatchesTheModuleOnceFromTheBootVolumeAndEndsItsDispatch) {
  emu::ImageDetails details;
  const sim::BootResult r = UnderCore(sim::DefaultBoard(), false, &details);
  ASSERT_EQ(r.outcome, sim::Outcome::Returned) << r.error;
  ASSERT_EQ(r.state.ppis.size(), 1u);
  EXPECT_EQ(r.state.ppis[0].guid, sim::SiliconInitDonePpiGuid);
  EXPECT_EQ(r.state.ppis[0].flags, 0x80000010u);
  // The descriptor LocatePpi found is the module's own, in its read-only data
  // inside the boot volume.
  const emu::LoadedSection *descriptor =
      details.sectionOf(static_cast<uint32_t>(r.state.ppis[0].descriptor), 12);
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(descriptor->name, ".rdata");
  // Steps are marked from the map at the address the module executes at.
  EXPECT_GT(details.stepMarkers, 0u);
  // The release build of the core writes no debug text; the board
  // producer's line on the debug port is kept apart from the module's trace.
  EXPECT_EQ(details.coreOutput,
            "BoardProducer: SMRAM reservations, configuration and variable PPIs of the board\n");
  EXPECT_EQ(details.coreAccesses, 0u);
  EXPECT_TRUE(details.droppedWrites.empty());
  // The HOB list is the core's: its PHIT first, in its temporary RAM.
  ASSERT_GE(r.state.hobList.size(), 56u);
  EXPECT_EQ(r.state.hobList[0], 0x01);
  // Retired reservation, marker, rebuilt reservation, S3 descriptor.
  EXPECT_EQ(GuidHobs(r.state.hobList).size(), 4u);
  EXPECT_NE(r.state.hobListAddress, sim::HobListAddress);
}

TEST(RealCore, LeavesTheModuleUndispatchedWithoutTheConfigurationPpi) {
  const sim::Board board = Scenario("platform-config-absent");
  const sim::BootResult r = UnderCore(board);
  ASSERT_EQ(r.outcome, sim::Outcome::NotDispatched) << r.error;
  EXPECT_TRUE(r.trace.empty());
  EXPECT_TRUE(r.state.ppis.empty());
  EXPECT_EQ(r.state.before, r.state.after);
  // The reservation the producer made stands as it was given.
  const std::vector<sim::ComparableHob> hobs = GuidHobs(r.state.hobList);
  ASSERT_EQ(hobs.size(), 1u);
  EXPECT_TRUE(
      std::equal(hobs[0].name.begin(), hobs[0].name.end(), sim::SmramReserveHobGuid.begin()));
}

TEST(RealCore, ABoardItCannotBeGivenIsAnErrorNamingWhat) {
  sim::Board board = Scenario("marker-hob-fails");
  board.faults.failInstallPpi = true;
  board.hobShape.endSkew = 8;
  try {
    UnderCore(board);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument &e) {
    EXPECT_NE(std::string(e.what()).find("board 'marker-hob-fails': the real PEI core cannot be "
                                         "given faults.fail_create_hob, faults.fail_install_ppi, "
                                         "hob_list"),
              std::string::npos)
        << e.what();
  }
  // Rounding HOB lengths is what the core does anyway.
  EXPECT_EQ(emu::InexpressibleUnderRealCore(Scenario("smram-rounded-hobs")), "");
}

TEST(RealCore, AModuleThatNeverReturnsIsAHangWithinItsBudget) {
  sim::Board board = sim::DefaultBoard();
  board.punitAckAfterPolls = -1;  // the power unit never acknowledges
  emu::ImageOptions options;
  options.foundation = emu::FoundationKind::PeiCore;
  options.instructionBudget = 200'000;
  const sim::BootResult r = emu::RunImage(board, options);
  EXPECT_EQ(r.outcome, sim::Outcome::Hang);
  EXPECT_NE(r.error.find("in the module"), std::string::npos) << r.error;
  EXPECT_EQ(r.instructions, options.instructionBudget);
}

// Small firmware files ------------------------------------------------------

std::vector<uint8_t> Lzma(const std::vector<uint8_t> &data) {
  lzma_options_lzma lzmaOptions;
  lzma_lzma_preset(&lzmaOptions, 6);
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&stream, &lzmaOptions) != LZMA_OK) {
    throw std::runtime_error("no LZMA encoder");
  }
  std::vector<uint8_t> out(data.size() + 1024);
  stream.next_in = data.data();
  stream.avail_in = data.size();
  stream.next_out = out.data();
  stream.avail_out = out.size();
  const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
  out.resize(stream.total_out);
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END) {
    throw std::runtime_error("LZMA encoding failed");
  }
  // The encoder leaves the size unknown; a firmware section gives it.
  const uint64_t size = data.size();
  std::memcpy(out.data() + 5, &size, 8);
  return out;
}

std::vector<uint8_t> LzmaSection(const std::vector<uint8_t> &stream) {
  std::vector<uint8_t> body(std::begin(emu::LzmaSectionGuid), std::end(emu::LzmaSectionGuid));
  body.push_back(24);  // data offset from the section start
  body.push_back(0);
  body.push_back(1);  // processing required
  body.push_back(0);
  body.insert(body.end(), stream.begin(), stream.end());
  return img::MakeSection(0x02, body);
}

// A device of one volume whose one file holds `sections`.
std::vector<uint8_t> Device(uint8_t fileType, const std::vector<std::vector<uint8_t>> &sections) {
  const img::FfsGuid name = img::MakeGuid(0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<uint8_t> volume;
  std::string error;
  if (!img::MakeFirmwareVolume({img::MakeFfsFile(name, fileType, sections)}, img::VolumeOptions{},
                               &volume, &error)) {
    throw std::runtime_error(error);
  }
  return volume;
}

std::vector<uint8_t> TinyCore() {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!img::ReadFile(SIP_TINY_IMAGE, &bytes, &error)) {
    throw std::runtime_error(error);
  }
  return bytes;
}

// The package's layout in small: a volume image file whose LZMA section
// holds a volume with the core in it.
std::vector<uint8_t> CompressedCoreDevice(const std::vector<uint8_t> &core) {
  const std::vector<uint8_t> inner = Device(0x04, {img::MakeSection(img::SectionPe32, core)});
  return Device(0x0B, {LzmaSection(Lzma(img::MakeSection(0x17, inner)))});
}

TEST(FirmwareFile, FindsTheCoreThroughAnLzmaSectionAndANestedVolume) {
  const std::vector<uint8_t> core = TinyCore();
  const emu::PeiCoreImage found = emu::FindPeiCore(CompressedCoreDevice(core), "small.fd");
  EXPECT_EQ(found.image, core);
  EXPECT_NE(found.where.find("decompressed"), std::string::npos) << found.where;
}

TEST(FirmwareFile, ThePackagesFileHoldsAnIa32Core) {
  const emu::PeiCoreImage &core = emu::ReadPeiCore(emu::DefaultFirmwarePath());
  img::Image image;
  std::string error;
  ASSERT_TRUE(img::ParseImage(core.image, &image, &error)) << error;
  EXPECT_EQ(image.machine, img::MachineI386);
  EXPECT_EQ(&emu::ReadPeiCore(emu::DefaultFirmwarePath()), &core);  // read once per process
}

struct BadFirmware {
  const char *name;
  std::vector<uint8_t> (*bytes)();
  const char *cause;
};

const BadFirmware BadFirmwares[] = {
    {"no-core", [] { return Device(0x06, {img::MakeSection(img::SectionPe32, TinyCore())}); },
     "no PEI core in it"},
    {"not-a-volume", [] { return std::vector<uint8_t>(0x3000, 0x5A); }, "no PEI core in it"},
    {"truncated-lzma",
     [] {
       std::vector<uint8_t> stream = Lzma(img::MakeSection(0x17, Device(0x04, {})));
       stream.resize(stream.size() / 2);
       return Device(0x0B, {LzmaSection(stream)});
     },
     "LZMA stream does not decompress"},
    {"corrupt-lzma",
     [] {
       std::vector<uint8_t> stream = Lzma(img::MakeSection(0x17, Device(0x04, {})));
       stream[0] = 0xFF;  // no valid properties byte
       return Device(0x0B, {LzmaSection(stream)});
     },
     "LZMA stream does not decompress"},
    {"oversized-lzma",
     [] {
       std::vector<uint8_t> stream = Lzma(img::MakeSection(0x17, Device(0x04, {})));
       const uint64_t huge = uint64_t{1} << 40;
       std::memcpy(stream.data() + 5, &huge, 8);
       return Device(0x0B, {LzmaSection(stream)});
     },
     "more than the limit"},
    {"core-not-an-image",
     [] {
       return Device(0x04, {img::MakeSection(img::SectionPe32, {1, 2, 3, 4})});
     },
     "PEI core image"},
};

TEST(FirmwareFile, BadFilesAreErrorsNamingTheFileAndTheCause) {
  for (const BadFirmware &bad : BadFirmwares) {
    SCOPED_TRACE(bad.name);
    try {
      emu::FindPeiCore(bad.bytes(), "bad.fd");
      ADD_FAILURE() << "no error";
    } catch (const emu::FirmwareError &e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("bad.fd: ", 0), 0u) << what;
      EXPECT_NE(what.find(bad.cause), std::string::npos) << what;
    }
  }
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sip-peicore-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = (dir_ / name).string();
    std::string error;
    EXPECT_TRUE(img::WriteFile(path, bytes, &error)) << error;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(Files, MissingOrUnreadableFirmwareFilesAreErrorsNamingTheFile) {
  for (const std::string &path : {(dir_ / "absent.fd").string(), dir_.string()}) {
    emu::ImageOptions options;
    options.foundation = emu::FoundationKind::PeiCore;
    options.firmwarePath = path;
    try {
      emu::RunImage(sim::DefaultBoard(), options);
      ADD_FAILURE() << path << ": no error";
    } catch (const emu::FirmwareError &e) {
      EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot be read", 0), 0u) << e.what();
    }
  }
}

TEST_F(Files, ACoreThatIsNoPeiCoreEndsTheBootBoundedWithItsCause) {
  // The tiny test image in the core's place: it takes the SEC hand-off for
  // a file handle it does not know and returns at once.
  emu::ImageOptions options;
  options.foundation = emu::FoundationKind::PeiCore;
  options.firmwarePath = Write("tiny-core.fd", CompressedCoreDevice(TinyCore()));
  options.timeBudgetMs = 10'000;
  const sim::BootResult r = emu::RunImage(sim::DefaultBoard(), options);
  EXPECT_EQ(r.outcome, sim::Outcome::Fault);
  EXPECT_NE(r.error.find("the PEI core returned to SEC"), std::string::npos) << r.error;
  EXPECT_TRUE(r.trace.empty());
}

// A module file whose data the core finds wrong reaches the core, which
// leaves it undispatched; one whose header is wrong is refused before the
// boot (the volume cannot be built around it), naming the file.
TEST_F(Files, BadModuleFilesAreRefusedOrLeftUndispatched) {
  std::vector<uint8_t> built;
  std::string error;
  ASSERT_TRUE(img::ReadFile(emu::DefaultFfsPath(), &built, &error)) << error;
  ASSERT_NE(built[19] & img::FfsAttribChecksum, 0);  // the file checksum covers the data
  emu::ImageOptions options;
  options.foundation = emu::FoundationKind::PeiCore;
  {
    std::vector<uint8_t> ffs = built;
    ffs[17] ^= 0x01;  // the data no longer sums with it to zero
    options.ffsPath = Write("data-checksum.ffs", ffs);
    const sim::BootResult r = emu::RunImage(sim::DefaultBoard(), options);
    EXPECT_EQ(r.outcome, sim::Outcome::NotDispatched) << r.error;
    EXPECT_TRUE(r.trace.empty());
  }
  {
    std::vector<uint8_t> ffs = built;
    ffs[16] ^= 0x01;  // the header no longer sums to zero
    options.ffsPath = Write("header-checksum.ffs", ffs);
    try {
      emu::RunImage(sim::DefaultBoard(), options);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()),
                options.ffsPath + ": its header checksum does not sum to zero");
    }
  }

  options.ffsPath = Write("not-a-file.ffs", {1, 2, 3});
  try {
    emu::RunImage(sim::DefaultBoard(), options);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error &e) {
    EXPECT_NE(std::string(e.what()).find(options.ffsPath), std::string::npos) << e.what();
  }
}

// Flash as flash is -----------------------------------------------------------

// The default board and the scenarios of the product variable, the one road
// where the module reads back what it stored.
const char *const FlashScenarios[] = {"default", "no-product-variable", "variable-ppi-absent",
                                      "variable-byte1-05", "variable-byte1-1a-dev3-absent"};

// From flash the saved services pointer stays 0, and ProgramSubsystemIds
// finds the services below the IDT: one IDT read more. Everything else is
// the same.
sim::Trace WithoutIdtReads(sim::Trace t) {
  t.erase(std::remove_if(t.begin(), t.end(),
                         [](const sim::Access &a) { return a.kind == sim::Kind::IdtRead; }),
          t.end());
  return t;
}

TEST(Flash, TheModuleCompletesInPlaceFromFlashWithTheSameAccessesOnBothFoundations) {
  for (const char *name : FlashScenarios) {
    SCOPED_TRACE(name);
    const sim::Board board = Scenario(name);
    emu::ImageOptions flashOptions;
    flashOptions.flash = true;
    const sim::BootResult simRam = emu::RunImage(board);
    const sim::BootResult simFlash = emu::RunImage(board, flashOptions);
    const sim::BootResult ram = UnderCore(board);
    emu::ImageDetails details;
    const sim::BootResult flash = UnderCore(board, true, &details);
    ASSERT_EQ(simFlash.outcome, sim::Outcome::Returned) << simFlash.error;
    ASSERT_EQ(flash.outcome, sim::Outcome::Returned) << flash.error;
    // In flash as in RAM, the two foundations see the same accesses.
    ExpectEquivalent(simFlash, flash);
    // And flash changes nothing but the one IDT read.
    EXPECT_EQ(sim::FirstDifference(WithoutIdtReads(ram.trace), WithoutIdtReads(flash.trace)), -1);
    EXPECT_EQ(flash.trace.size(), ram.trace.size() + 1);
    EXPECT_EQ(sim::FirstDifference(WithoutIdtReads(simRam.trace), WithoutIdtReads(simFlash.trace)),
              -1);
    EXPECT_EQ(flash.state.after, ram.state.after);
    EXPECT_EQ(sim::HobListDifference(ram.state.hobList, flash.state.hobList), "");
    // The one write lost is the module's store of the services pointer
    // into its writable word.
    ASSERT_EQ(details.droppedWrites.size(), 1u);
    const emu::LoadedSection *section = details.sectionOf(details.droppedWrites[0].address, 4);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->name, ".data");
    EXPECT_EQ(details.droppedWrites[0].size, 4u);
  }
}

}  // namespace
