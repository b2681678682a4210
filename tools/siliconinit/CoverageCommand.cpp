// siliconinit coverage (CoverageCommand.h).
#ifdef SIP_HAVE_IMAGE_ENGINE

#include "tools/siliconinit/CoverageCommand.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "coverage/Compare.h"
#include "coverage/HostCoverage.h"
#include "coverage/ImageCode.h"
#include "coverage/ImageCoverage.h"
#include "coverage/KeptList.h"
#include "coverage/Summary.h"
#include "coverage/Tracefile.h"
#include "emu/BootVolume.h"
#include "emu/ImageEngine.h"
#include "emu/PeiCoreFirmware.h"
#include "image/Companion.h"
#include "image/Ffs.h"
#include "image/PeImage.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/siliconinit/Arguments.h"
#include "tools/siliconinit/Output.h"
#include "tools/views/Outcome.h"
#include "tools/views/OutputFile.h"

namespace cli {
namespace {

// Boots boards on the host build or the image engine, records which code ran, and reports it as a
// summary, a tracefile or a line-by-line comparison of the two engines. Coverage() settles the
// options, gathers the boards, loads the image with its map and companion, and then either hands
// over to Compare() or boots the boards into one record that becomes a Tracefile. Collector offers
// the image half of this to callers that boot boards themselves, from several threads if they
// like: each thread fills its own record, and the records are merged when a result is asked for.
constexpr int ExitOk = 0;
constexpr int ExitFound = 1;

// The image coverage is taken of: the build's, or another build's PE32 with
// its linker map and debug companion beside it; and how the engine boots it.
struct ImageToCover {
  std::string path;
  cov::ImageCode code;
  // For the build's own image the paths and format in here keep their defaults; LoadImage sets
  // them only for a given one.
  emu::ImageOptions options;
};

// The image and its companion, held against each other once.
ImageToCover LoadImage(const std::string &given, const std::string &foundation,
                       const std::string &firmware, uint64_t accessLimit) {
  ImageToCover cover;
  // An empty path stands for the build's own image, whose map has a path of its own; a given image
  // has its map looked for beside it.
  const bool own = given.empty();
  cover.path = own ? emu::DefaultImagePath() : given;
  const std::string map = own ? emu::DefaultMapPath() : img::SiblingPath(given, ".map");
  emu::ImageOptions &options = cover.options;
  options.foundation =
      foundation == "pei-core" ? emu::FoundationKind::PeiCore : emu::FoundationKind::Simulated;
  options.firmwarePath = firmware;
  // 0 means no limit was given, and the engine's default stays.
  if (accessLimit != 0) {
    options.accessLimit = accessLimit;
  }
  try {
    cover.code =
        cov::ImageCode::Load(cover.path, map, img::CompanionPath(cover.path), SIP_SOURCE_DIR);
  } catch (const cov::CoverageError &e) {
    throw UsageError(e.what());
  }
  std::vector<uint8_t> pe32, te;
  img::Image image;
  std::string error;
  // The bytes are read here a second time, apart from ImageCode::Load, because the format and the
  // section alignment are needed below and MakeTe works from the raw PE32.
  if (!img::ReadFile(cover.path, &pe32, &error) || !img::ParseImage(pe32, &image, &error)) {
    throw UsageError(cover.path + ": " + error);
  }
  if (!own) {
    options.imagePath = cover.path;
    options.mapPath = map;
    options.format =
        image.format == img::Format::Te ? emu::InputFormat::Te : emu::InputFormat::Pe32;
  }
  // What follows builds or checks a firmware file, which only the real PEI core needs.
  if (options.foundation != emu::FoundationKind::PeiCore) {
    return cover;
  }
  if (image.format != img::Format::Pe32) {
    throw UsageError(cover.path +
                     ": a TE image keeps no section alignment to lay its firmware file out by; "
                     "give the PE32 (.efi) under the real PEI core");
  }
  if (!img::MakeTe(pe32, &te, &error)) {
    throw UsageError(cover.path + ": " + error);
  }
  if (own) {
    // Under the real core the module is the TE image in the build's firmware
    // file: it must hold the image the companion describes.
    std::vector<uint8_t> ffs;
    if (!img::ReadFile(emu::DefaultFfsPath(), &ffs, &error)) {
      throw UsageError(error);
    }
    // The TE image made from the PE32 just now must occur byte for byte in the firmware file. If
    // the two came from different builds, addresses seen in the boot would be looked up in the
    // wrong companion.
    if (std::search(ffs.begin(), ffs.end(), te.begin(), te.end()) == ffs.end()) {
      throw UsageError(emu::DefaultFfsPath() + " does not hold the TE image of " + cover.path +
                       ": its coverage cannot be mapped through the companion");
    }
    return cover;
  }
  // A given image has no firmware file, so one is made in memory around its TE form and passed as
  // bytes; the image's path serves as its name.
  options.ffsPath = cover.path;
  if (!img::MakeModuleFfs(te, image.sectionAlignment, &options.ffsBytes, &error)) {
    throw UsageError(cover.path + ": " + error);
  }
  return cover;
}

// Takes the options by value, so each boot sets its own coverage pointer in a copy and the
// caller's options, which threads may share, are left alone.
sim::BootResult BootImage(const sim::Board &board, emu::ImageOptions options,
                          emu::CodeCoverage *coverage) {
  options.coverage = coverage;
  try {
    return emu::RunImage(board, options);
  } catch (const emu::FirmwareError &e) {
    throw UsageError(e.what());
  }
}

// The boards of the command, each named as the output names it.
struct NamedBoard {
  std::string name;
  sim::Board board;
  // Lets Coverage() leave out a scenario the real core cannot be given, while a board the user
  // named stays in the list.
  bool scenario = false;  // from --scenarios
};

struct Boards {
  std::vector<NamedBoard> list;
  // Coverage() holds these against the output path, so that -o cannot replace a board that was
  // read.
  std::vector<std::string> files;  // every file read for them
  size_t skipped = 0;              // corpus inputs that are not boards
  std::string firstSkipped;
};

// Keeps a fixed order: named boards, then scenarios, then the corpus by path. A bad named board
// ends the command, whereas a bad corpus file is only counted.
Boards CollectBoards(const CoverageArguments &a) {
  Boards b;
  for (const std::string &argument : a.boards) {
    LoadedBoard loaded = LoadBoardArgument(argument);
    b.files.insert(b.files.end(), loaded.files.begin(), loaded.files.end());
    b.list.push_back({loaded.label, std::move(loaded.board)});
  }
  if (a.scenarios) {
    for (auto &[name, board] : sim::ScenarioBoards()) {
      b.list.push_back({name, std::move(board), true});
    }
  }
  if (!a.corpus.empty()) {
    std::error_code error;
    if (!std::filesystem::is_directory(a.corpus, error)) {
      throw UsageError(a.corpus + ": not a directory");
    }
    std::vector<std::string> paths;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(a.corpus, error)) {
      if (entry.is_regular_file()) {
        paths.push_back(entry.path().string());
      }
    }
    if (error) {
      throw UsageError(a.corpus + ": cannot be read: " + error.message());
    }
    // A directory is walked in no particular order; sorting gives the same board order, and the
    // same "first skipped" message, on each run.
    std::sort(paths.begin(), paths.end());
    for (const std::string &path : paths) {
      b.files.push_back(path);
      try {
        const std::string text = boardfile::ReadTextFile(path, boardfile::MaxBoardFileBytes);
        b.list.push_back({path, boardfile::ParseBoard(text, path)});
      } catch (const boardfile::BoardError &e) {
        // A fuzz corpus holds the inputs that did not parse too.
        if (b.skipped++ == 0) {
          b.firstSkipped = e.what();
        }
      }
    }
  }
  // The default board stands in only when no boards were asked for at all. A corpus without a
  // single board leaves the list empty, which Coverage() reports as an error.
  if (b.list.empty() && !a.scenarios && a.corpus.empty()) {
    b.list.push_back({"default board", boardfile::EmbeddedDefaultBoard()});
  }
  return b;
}

std::string BoardCount(size_t n) {
  return std::to_string(n) + (n == 1 ? " board" : " boards");
}

// One board is called by its name and several by their number: three boards on the host engine
// give "siliconinit coverage · 3 boards · host build".
std::string Heading(const Boards &boards, const std::string &engine, const std::string &foundation,
                    const std::string &image) {
  std::string label =
      boards.list.size() == 1 ? boards.list[0].name : BoardCount(boards.list.size());
  std::string engineText = engine == "host" ? "host build"
                           : image.empty()  ? "the shipped image"
                                            : "image " + image;
  if (engine != "host" && foundation == "pei-core") {
    engineText += " under the real PEI core";
  }
  return "siliconinit coverage · " + label + " · " + engineText;
}

// What did not return, said on stderr (the coverage is still theirs).
void NoteOutcomes(const std::vector<std::pair<std::string, sim::BootResult>> &stopped) {
  for (const auto &[name, result] : stopped) {
    // A module that was not dispatched ran no code, so it gets a note other than the one for a
    // boot that stopped partway, whose coverage counts.
    if (result.outcome == sim::Outcome::NotDispatched) {
      std::cerr << "siliconinit: " << name << ": " << views::OutcomeText(result)
                << "; it adds no coverage\n";
    } else {
      std::cerr << "siliconinit: " << name << ": the boot did not return ("
                << views::OutcomeText(result) << "); its coverage counts up to where it stopped\n";
    }
  }
}

// Compares board by board, so a difference on one board is not hidden by another that reached the
// same line on both engines. Disagreements of every reason are listed, but only those with the
// reason Real make the exit code 1: three lines of which none is Real still give 0.
int Compare(const Boards &boards, const CoverageArguments &a, const ImageToCover &cover) {
  cov::HostCollector host;
  const cov::ImageCode &code = cover.code;
  const emu::ImageOptions &options = cover.options;
  cov::SourceText sources;
  std::ostringstream out;
  size_t real = 0;
  size_t lines = 0;
  std::map<std::string, size_t> reasons;
  for (const NamedBoard &b : boards.list) {
    // Drops the counts of the previous board, which would otherwise be compared with this board's
    // image run.
    host.reset();
    sim::HostOptions hostOptions;
    if (a.accessLimit != 0) {
      hostOptions.accessLimit = a.accessLimit;
    }
    sim::RunHost(b.board, hostOptions);
    const cov::Tracefile h = host.collect("host");
    // A fresh record for each board, to match the reset of the host's counts.
    emu::CodeCoverage record;
    BootImage(b.board, options, &record);
    const cov::Tracefile i = cov::ImageTracefile(code, cov::Runs(code, record), "image");
    const std::vector<cov::Disagreement> found =
        cov::CompareEngines(h, i, code, SIP_SOURCE_DIR, sources);
    if (found.empty()) {
      continue;
    }
    out << b.name << "\n";
    for (const cov::Disagreement &d : found) {
      out << "  " << cov::DisagreementText(d) << "\n";
      ++reasons[cov::ReasonName(d.reason)];
      real += d.reason == cov::Reason::Real ? 1 : 0;
      ++lines;
    }
  }
  // The heading is put together last because it states the totals, and is then placed before the
  // details. The reasons come out in the order of their names, as the map keeps them.
  std::ostringstream head;
  head << "siliconinit coverage --compare · " << BoardCount(boards.list.size())
       << " · host build against the shipped image\n";
  if (lines == 0) {
    head << "The two agree on every line of every board.\n";
  } else {
    head << lines << " line" << (lines == 1 ? "" : "s") << " where they disagree:";
    bool first = true;
    for (const auto &[reason, count] : reasons) {
      head << (first ? " " : ", ") << count << " " << reason;
      first = false;
    }
    head << "\n\n";
  }
  Page(head.str() + out.str(), !a.noPager);
  return real == 0 ? ExitOk : ExitFound;
}

}  // namespace

struct Collector::State {
  ImageToCover cover;
  // Guards the map and the boot count, not the records inside: a boot fills its record without
  // holding the lock. Results are therefore to be read once no boot is running.
  mutable std::mutex lock;
  // One record for each thread, used again for every board that thread boots.
  std::map<std::thread::id, emu::CodeCoverage> perThread;
  size_t boots = 0;

  // Adds the threads' records into a new one and leaves them as they are, so a result can be asked
  // for more than once and boots can go on afterwards.
  emu::CodeCoverage merged() const {
    std::lock_guard<std::mutex> hold(lock);
    emu::CodeCoverage all;
    for (const auto &[id, c] : perThread) {
      all.merge(c);
    }
    return all;
  }
  cov::Tracefile trace() const {
    try {
      return cov::ImageTracefile(cover.code, cov::Runs(cover.code, merged()), "image");
    } catch (const cov::CoverageError &e) {
      throw UsageError(e.what());
    }
  }
};

// Names the files LoadImage reads for the same arguments, and has to change with it. The firmware
// file is not among them; Coverage() adds that itself.
std::vector<std::string> ImageCoverageInputs(const std::string &image,
                                             const std::string &foundation) {
  if (image.empty()) {
    std::vector<std::string> inputs = {emu::DefaultImagePath(), emu::DefaultMapPath(),
                                       img::CompanionPath(emu::DefaultImagePath())};
    if (foundation == "pei-core") {
      inputs.push_back(emu::DefaultFfsPath());
    }
    return inputs;
  }
  return {image, img::SiblingPath(image, ".map"), img::CompanionPath(image)};
}

Collector::Collector(const std::string &foundation, const std::string &firmware,
                     const std::string &image, uint64_t accessLimit)
    : s_(std::make_unique<State>()) {
  s_->cover = LoadImage(image, foundation, firmware, accessLimit);
}

// Defined here, where State is complete, as a unique_ptr needs the whole type to delete it.
Collector::~Collector() = default;

void Collector::boot(const sim::Board &board) {
  emu::CodeCoverage *mine = nullptr;
  {
    // The lock is held only to find this thread's record and count the boot. Holding it through
    // BootImage would make the threads boot one after another.
    std::lock_guard<std::mutex> hold(s_->lock);
    mine = &s_->perThread[std::this_thread::get_id()];  // map nodes stay put
    // Counted before the boot, so one that ends in an error is included.
    ++s_->boots;
  }
  BootImage(board, s_->cover.options, mine);
}

size_t Collector::boots() const {
  std::lock_guard<std::mutex> hold(s_->lock);
  return s_->boots;
}

std::string Collector::tracefile() const {
  return cov::WriteLcov(s_->trace());
}

std::string Collector::summary(const std::string &heading) const {
  cov::SourceText sources;
  return cov::SummaryText(
      cov::Summarize(s_->trace(), cov::GroupByStep(s_->cover.code), SIP_SOURCE_DIR, sources),
      heading);
}

// Gives the same figures as summary(), as data for a view instead of text. Each pair holds what
// was hit first and the total second.
views::CoverageSection Collector::section(const std::string &heading) const {
  cov::SourceText sources;
  const cov::Summary summary =
      cov::Summarize(s_->trace(), cov::GroupByStep(s_->cover.code), SIP_SOURCE_DIR, sources);
  views::CoverageSection c;
  c.heading = heading;
  c.lines = {summary.totals.linesHit, summary.totals.lines};
  c.branches = {summary.totals.branchesHit, summary.totals.branches};
  c.functions = {summary.totals.functionsHit, summary.totals.functions};
  for (const cov::GroupSummary &g : summary.groups) {
    views::CoverageSection::Step step;
    step.name = g.name;
    step.lines = {g.totals.linesHit, g.totals.lines};
    step.branches = {g.totals.branchesHit, g.totals.branches};
    for (const cov::UnreachedLine &l : g.lines) {
      step.unreached.push_back(l.file + ":" + std::to_string(l.line) + "  `" + l.text +
                               "` never ran");
    }
    for (const cov::UnreachedBranch &b : g.branches) {
      // A decision that ran lists each of its unreached branches. One that never ran is listed by
      // its branch 0 alone, so it does not fill the step with a line for every outcome.
      if (b.decisionReached || b.branch == 0) {
        step.unreached.push_back(cov::BranchText(b));
      }
    }
    c.steps.push_back(std::move(step));
  }
  return c;
}

int Coverage(const CoverageArguments &given) {
  // A copy, because the defaults for engine and foundation are filled in below.
  CoverageArguments a = given;
  // The conflicts with --compare are tested before the engine gets its default; afterwards an
  // --engine the user gave could not be told from "image" filled in here.
  if (a.compare && !a.engine.empty()) {
    Conflict("--compare", "--engine", "the comparison boots every board on both engines");
  }
  if (a.compare && !a.out.empty()) {
    Conflict("--compare", "-o",
             "the comparison is a text; coverage -o FILE.info writes a tracefile");
  }
  if (a.compare && !a.unreached.empty()) {
    Conflict("--compare", "--unreached", "the kept list is checked on the image alone");
  }
  if (a.engine.empty()) {
    a.engine = "image";
  }
  if (a.engine == "host" && !a.foundation.empty()) {
    Conflict("--foundation", "--engine host", "the host engine runs the module natively");
  }
  if (a.engine == "host" && !a.firmware.empty()) {
    Conflict("--firmware", "--engine host", "the host engine runs the module natively");
  }
  if (a.engine == "host" && !a.image.empty()) {
    Conflict("--image", "--engine host", "another build of the module boots on the image engine");
  }
  if (a.engine == "host" && !a.unreached.empty()) {
    Conflict("--unreached", "--engine host", "the kept list is of the image's branches");
  }
  // Set only after the test against --engine host, which would otherwise refuse every host run.
  if (a.foundation.empty()) {
    a.foundation = "simulated";
  }
  if (!a.firmware.empty() && a.foundation != "pei-core") {
    throw UsageError("--firmware needs --foundation pei-core");
  }
  if ((a.engine == "host" || a.compare) && !cov::HostCoverageBuilt()) {
    throw UsageError(
        "this build has no host coverage: configure and build the coverage preset (cmake "
        "--preset coverage && cmake --build --preset coverage) and run its siliconinit");
  }

  // From here to the loading of the image everything is read and checked before the first boot, so
  // a wrong path or list costs no boots.
  Boards boards = CollectBoards(a);
  std::vector<std::string> inputs = boards.files;
  // An option that was not given adds an empty string, which RefuseInputAsOutput passes over.
  inputs.push_back(a.firmware);
  inputs.push_back(a.unreached);
  if (a.engine == "image" || a.compare) {
    for (const std::string &input : ImageCoverageInputs(a.image, a.foundation)) {
      inputs.push_back(input);
    }
  }
  RefuseInputAsOutput(a.out, inputs);
  const bool toFile = !a.out.empty() && a.out != "-";
  if (toFile) {
    views::CheckOutputPath(a.out);
  }
  std::vector<cov::KeptEntry> kept;
  if (!a.unreached.empty()) {
    try {
      // The list may be at most 16 << 20 = 16777216 bytes long.
      kept =
          cov::ParseKeptList(boardfile::ReadTextFile(a.unreached, size_t{16} << 20), a.unreached);
    } catch (const cov::CoverageError &e) {
      throw UsageError(e.what());
    }
  }
  if (boards.skipped != 0) {
    std::cerr << "siliconinit: " << boards.skipped << " input" << (boards.skipped == 1 ? "" : "s")
              << " of " << a.corpus
              << " are not boards and were skipped (the first: " << boards.firstSkipped << ")\n";
  }
  if (boards.list.empty()) {
    throw UsageError(a.corpus + ": holds no board file");
  }
  if (a.foundation == "pei-core" && a.scenarios) {
    // The scenarios the real core cannot be given are left out; a board
    // named on its own is refused as boot refuses it.
    std::vector<std::string> left;
    std::vector<NamedBoard> &list = boards.list;
    // The predicate also notes the names it drops, which works because remove_if calls it exactly
    // once for each board.
    list.erase(
        std::remove_if(list.begin(), list.end(),
                       [&](const NamedBoard &b) {
                         if (!b.scenario || emu::InexpressibleUnderRealCore(b.board).empty()) {
                           return false;
                         }
                         left.push_back(b.name);
                         return true;
                       }),
        list.end());
    if (!left.empty()) {
      std::string names;
      for (const std::string &n : left) {
        names += (names.empty() ? "" : ", ") + n;
      }
      std::cerr << "siliconinit: " << left.size()
                << " scenarios the real PEI core cannot be given are left out: " << names << "\n";
    }
  }
  // Even the host's summary is told by the image's steps.
  const ImageToCover cover = LoadImage(a.image, a.foundation, a.firmware, a.accessLimit);
  const cov::ImageCode &code = cover.code;
  // Leaves before the common run below: the comparison needs a record for each board, not one for
  // all.
  if (a.compare) {
    return Compare(boards, a, cover);
  }

  std::vector<std::pair<std::string, sim::BootResult>> stopped;
  cov::Tracefile trace;
  if (a.engine == "host") {
    cov::HostCollector host;
    // Reset once before the loop, not for each board as in Compare(): the counts of all boards are
    // meant to add up.
    host.reset();
    for (const NamedBoard &b : boards.list) {
      sim::HostOptions options;
      if (a.accessLimit != 0) {
        options.accessLimit = a.accessLimit;
      }
      sim::BootResult r = sim::RunHost(b.board, options);
      if (r.outcome != sim::Outcome::Returned) {
        stopped.emplace_back(b.name, std::move(r));
      }
    }
    trace = host.collect("host");
  } else {
    // One record is handed to every boot, so the trace covers the boards together.
    emu::CodeCoverage record;
    for (const NamedBoard &b : boards.list) {
      sim::BootResult r = BootImage(b.board, cover.options, &record);
      // A boot that did not return is only noted; it neither ends the run nor changes the exit
      // code.
      if (r.outcome != sim::Outcome::Returned) {
        stopped.emplace_back(b.name, std::move(r));
      }
    }
    try {
      trace = cov::ImageTracefile(code, cov::Runs(code, record), "image");
    } catch (const cov::CoverageError &e) {
      throw UsageError(e.what());
    }
  }
  NoteOutcomes(stopped);
  cov::SourceText sources;
  std::string text =
      cov::SummaryText(cov::Summarize(trace, cov::GroupByStep(code), SIP_SOURCE_DIR, sources),
                       Heading(boards, a.engine, a.foundation, a.image));
  // Only the kept list can make this run exit with 1; low coverage by itself does not.
  int code_ = ExitOk;
  if (!a.unreached.empty()) {
    // The check goes both ways: an unreached branch missing from the list fails it, and so does an
    // entry that matches no unreached branch.
    const cov::KeptCheck check =
        cov::CheckKeptList(cov::KeyBranches(trace, SIP_SOURCE_DIR, sources), kept);
    if (check.ok()) {
      text += "\nThe kept list " + a.unreached +
              " holds every unreached branch, and nothing else (" + std::to_string(kept.size()) +
              " entries).\n";
    } else {
      text += "\n" + cov::KeptCheckText(check, a.unreached);
      code_ = ExitFound;
    }
  }
  if (!a.out.empty()) {
    WriteOutput(cov::WriteLcov(trace), a.out);
  }
  // With "-" the tracefile goes to stdout, and the summary is left out so as not to mix with it.
  // With a file name the file is written and the summary is still shown.
  if (a.out != "-") {
    Page(text, !a.noPager);
  }
  return code_;
}

}  // namespace cli

#endif  // SIP_HAVE_IMAGE_ENGINE
