// siliconinit: boot the module on a board and look at what it did.
//   boot    decoded trace, time estimate and final state (text or JSON)
//   diff    two boards, two engines or two saved boots
//   sweep   every combination of a few settings, as a decision table
//   board   write the default board or a scenario as a board file
//   inspect image figures: sizes, relocations, functions, instructions, stack
//   report  one HTML page of a boot, or of two side by side
//   coverage which lines and branches of the module a set of boards reaches
// Exit codes: 0 ok, 1 a difference or a flag, 2 bad usage or input.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>

#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/siliconinit/Arguments.h"
#include "tools/siliconinit/Output.h"
#include "tools/sweep/Sweep.h"
#include "tools/views/BootModel.h"
#include "tools/views/Diff.h"
#include "tools/views/HtmlReport.h"
#include "tools/views/Json.h"
#include "tools/views/Outcome.h"
#include "tools/views/OutputFile.h"
#include "tools/views/RegisterFilter.h"
#include "tools/views/Sweep.h"
#include "tools/views/TextView.h"
#include "tools/views/Wording.h"

#ifdef SIP_HAVE_IMAGE_ENGINE
#include "emu/ImageEngine.h"
#include "emu/PeiCoreFirmware.h"
#include "image/Ffs.h"
#include "image/ImageCheck.h"
#include "image/PeImage.h"
#include "tools/siliconinit/CoverageCommand.h"
#include "tools/siliconinit/GdbSession.h"
#else
namespace emu {
struct ImageDetails {};
}  // namespace emu
#endif

namespace {

// Boot and Diff return ExitFound for a result worth a look, while a command that could not do its
// work throws and main turns that into ExitUsage. A script can therefore tell a difference from a
// failure.
constexpr int ExitOk = 0;
constexpr int ExitFound = 1;
constexpr int ExitUsage = 2;

using cli::UsageError;

// Combines the descriptor with cli::Colour, the process-wide setting main fills from --color
// before it runs a command. Calling this earlier would miss the user's choice.
bool Colour(int fd) {
  return views::UseColour(fd, cli::Colour);
}

// Saved boots: a boot stopped at the default access limit saves about 3 GB.
constexpr size_t MaxSavedBootBytes = size_t{4} << 30;

// Used for saved boots and sweep parts, both JSON this tool writes itself. The limit passed is the
// 4 GiB above, which leaves room over the roughly 3 GB of a boot stopped at the default access
// limit.
std::string ReadFile(const std::string &path) {
  return boardfile::ReadTextFile(path, MaxSavedBootBytes);
}

using LoadedBoard = cli::LoadedBoard;

LoadedBoard Load(const std::string &argument) {
  return cli::LoadBoardArgument(argument);
}

#ifdef SIP_HAVE_IMAGE_ENGINE
// Builds the text Boot appends to the decoded view when --flash is on: a count, then a line for
// each dropped write with its address, its section when it falls in one, its size and its value.
// With no dropped writes the count line still appears and reads "0 writes".
std::string FlashNotes(const emu::ImageDetails &details, bool bootVolume) {
  std::ostringstream out;
  out << "Flash: " << details.droppedWrites.size() << " write"
      << (details.droppedWrites.size() == 1 ? "" : "s") << " into the "
      << (bootVolume ? "boot volume" : "image") << " dropped\n";
  for (const emu::DroppedWrite &w : details.droppedWrites) {
    char line[96];
    std::snprintf(line, sizeof line, "  0x%08X", w.address);
    out << line;
    // The address is looked up as a one-byte range, so a write counts for the section its first
    // byte lies in. The offset is taken from the section's start: 0x1010 in a section starting at
    // 0x1000 prints as +0x10. An address in no section prints without a name.
    if (const emu::LoadedSection *s = details.sectionOf(w.address, 1)) {
      std::snprintf(line, sizeof line, " (%s+0x%X)", s->name.c_str(), w.address - s->start);
      out << line;
    }
    // The value is padded to two hex digits a byte, so a 2-byte write of 5 shows as 0x0005 and a
    // 4-byte one as 0x00000005. The width stops at 16 digits, all that the 64-bit value can fill.
    std::snprintf(line, sizeof line, " %u bytes <- 0x%0*llX\n", w.size,
                  static_cast<int>(std::min(w.size, 8u) * 2),
                  static_cast<unsigned long long>(w.value));
    out << line;
  }
  return out.str();
}
#endif

// How a command boots a board now, as its options chose: made once from the
// command line and handed to every function that boots or names the engine.
struct EngineChoice {
  // Hardware accesses after which a boot is stopped (a module that never
  // stops polling); 0 keeps the engine's default. From --access-limit.
  uint64_t accessLimit = 0;
  // Boot, diff and report all bind their --access-limit to this string. main converts it into
  // accessLimit after parsing, and only when one of the three options was given.
  std::string accessLimitText;  // as typed
  // Image engine: the image is mapped as flash (reads work, writes dropped).
  bool flash = false;
  // The image engine's foundation ("simulated" or "pei-core") and the
  // firmware file the real PEI core is read from.
  std::string foundation = "simulated";
  // Empty unless --firmware was given. CheckImageOptions refuses a value here without the pei-core
  // foundation.
  std::string firmware;
  // Kept apart from foundation because that has a default: "simulated" alone cannot tell whether
  // the user typed it. main sets this from the option counts.
  bool foundationGiven = false;  // --foundation or --firmware on the command line
  std::string image;             // boot --image: another build of the module ("" the build's)
  // boot --gdb [HOST:]PORT: the image engine waits for a debugger there.
  std::string gdb;
};

#ifdef SIP_HAVE_IMAGE_ENGINE
// boot --image FILE: a PE32 or TE image on the simulated foundation; under the
// real PEI core a PE32 is laid out in its firmware file as the build lays out
// its own, and a firmware file (.ffs) is taken as it is. The map beside the
// file marks the steps, when there is one.
void UseImageFile(const std::string &path, emu::ImageOptions &options) {
  // Fills in `options` for one boot, going by what the file holds, not by its extension. Three
  // inputs are possible: a PE32, a TE image, or something ParseImage rejects, which is acceptable
  // only under the real PEI core.
  std::vector<uint8_t> bytes;
  std::string error;
  if (std::filesystem::is_directory(path) || !img::ReadFile(path, &bytes, &error)) {
    throw UsageError(path + ": cannot be read (--image)");
  }
  img::Image image;
  // A failed parse is only remembered here, since the two foundations treat it differently: under
  // pei-core the file is then taken as a firmware file, under the simulated one it is refused with
  // the parser's message.
  const bool parsed = img::ParseImage(bytes, &image, &error);
  const std::string map = img::SiblingPath(path, ".map");
  const std::string mapPath = std::filesystem::is_regular_file(map) ? map : "";
  // A missing map does not stop the boot. It goes on with an empty mapPath, and the notice on
  // stderr explains the absent step markers without mixing into the trace on stdout.
  if (mapPath.empty()) {
    std::cerr << "siliconinit: " << path << ": no link map beside it (" << map
              << "), so the trace has no step markers\n";
  }
  if (options.foundation == emu::FoundationKind::PeiCore) {
    // Set for a PE32 as well as for a firmware file. For the PE32 ffsBytes is filled below too,
    // with the firmware file built in memory from it.
    options.ffsPath = path;
    options.mapPath = mapPath;
    if (!parsed) {
      return;  // a firmware file, read as the build's SiliconInitPei.ffs is
    }
    if (image.format == img::Format::Te) {
      throw UsageError(path +
                       ": a TE image keeps no section alignment to lay its firmware file out "
                       "by; give the PE32 (.efi) or its firmware file (.ffs) under the real PEI "
                       "core");
    }
    // Two conversions in a row: the PE32 becomes a TE image, and that is wrapped into a module
    // firmware file. The section alignment comes from the PE32 parsed above, because the TE form
    // no longer carries it, which is also why a TE input was refused just before.
    std::vector<uint8_t> te;
    if (!img::MakeTe(bytes, &te, &error) ||
        !img::MakeModuleFfs(te, image.sectionAlignment, &options.ffsBytes, &error)) {
      throw UsageError(path + ": " + error);
    }
    return;
  }
  if (!parsed) {
    throw UsageError(path + ": not a PE32 or TE image (" + error +
                     "); a firmware file (.ffs) boots under --foundation pei-core");
  }
  options.imagePath = path;
  options.mapPath = mapPath;
  // Only the two formats ParseImage recognises reach this line, so anything that is not TE is
  // PE32.
  options.format = image.format == img::Format::Te ? emu::InputFormat::Te : emu::InputFormat::Pe32;
}
#endif

// --foundation, --firmware and --flash choose how the image engine boots;
// `image` says whether the command boots anything on it (`how` names the
// option that asks for it).
void CheckImageOptions(const EngineChoice &choice, bool image, const std::string &how) {
  // Runs before any boot, so an option that would have no effect is refused and not silently
  // ignored. For example, boot --flash without --engine image stops here, as the engine defaults
  // to host.
  if (!image && choice.foundationGiven) {
    throw UsageError("--foundation and --firmware belong to the image engine (" + how + ")");
  }
  if (!image && choice.flash) {
    throw UsageError("--flash needs " + how +
                     ": the host engine runs the module natively, with no image mapped as flash");
  }
  // Checked whatever `image` is. Since the foundation defaults to "simulated", giving --firmware
  // alone on the image engine ends here with a message naming the option to add.
  if (!choice.firmware.empty() && choice.foundation != "pei-core") {
    throw UsageError("--firmware needs --foundation pei-core");
  }
}

// How a fresh boot on `engine` is named beside its board: "host", "image",
// "image pei-core" (as a saved boot names its engine), with ", flash".
std::string EngineLabel(const std::string &engine, const EngineChoice &choice) {
  // The host engine's name passes through unchanged, as foundation and flash mean nothing to it.
  // For the image engine the results are "image", "image pei-core", "image, flash" and "image
  // pei-core, flash".
  if (engine != "image") {
    return engine;
  }
  return std::string(choice.foundation == "pei-core" ? "image pei-core" : "image") +
         (choice.flash ? ", flash" : "");
}

// Boots `board` on `engine` as `choice` says. `notes`, when given, receives
// what the image engine told beyond the boot result: the writes flash dropped.
sim::BootResult Run(const sim::Board &board, const std::string &engine, const EngineChoice &choice,
                    emu::ImageDetails *details = nullptr, std::string *notes = nullptr) {
  // The single place where this file boots for boot, diff and report, so an option in `choice`
  // acts the same in all three. An image that cannot be used, bad firmware or an unknown engine
  // name comes out as UsageError, which main turns into exit 2.
  if (engine == "host") {
    sim::HostOptions options;
    // Zero means no limit was given: the option struct then keeps the engine's own default.
    // Copying the zero over would replace that default.
    if (choice.accessLimit) {
      options.accessLimit = choice.accessLimit;
    }
    return sim::RunHost(board, options);
  }
  if (engine == "image") {
#ifdef SIP_HAVE_IMAGE_ENGINE
    emu::ImageOptions options;
    if (choice.accessLimit) {
      options.accessLimit = choice.accessLimit;
    }
    // The engine reports through a pointer in its options, and FlashNotes reads the same object
    // afterwards. A caller that passes no details gets this local one, so the code below has one
    // path.
    emu::ImageDetails local;
    emu::ImageDetails &told = details != nullptr ? *details : local;
    options.foundation = choice.foundation == "pei-core" ? emu::FoundationKind::PeiCore
                                                         : emu::FoundationKind::Simulated;
    options.firmwarePath = choice.firmware;
    options.flash = choice.flash;
    options.details = &told;
    if (!choice.image.empty()) {
      UseImageFile(choice.image, options);
    }
    // Declared outside the try block and before RunImage so that it outlives the boot:
    // options.observer is a raw pointer to the server this session owns. Creating it also binds
    // the port and prints how to connect, before the first instruction runs.
    std::unique_ptr<cli::GdbSession> gdb;
    if (!choice.gdb.empty()) {
      gdb = std::make_unique<cli::GdbSession>(choice.gdb);
      options.observer = gdb->observer();
    }
    try {
      sim::BootResult result = emu::RunImage(board, options);
      if (choice.flash && notes != nullptr) {
        *notes = FlashNotes(told, options.foundation == emu::FoundationKind::PeiCore);
      }
      return result;
    } catch (const emu::FirmwareError &e) {
      // Firmware that cannot be used is an input problem, so it is reported like any other bad
      // argument.
      throw UsageError(e.what());
    }
#else
    static_cast<void>(details);
    static_cast<void>(notes);
    throw UsageError("this build has no image engine");
#endif
  }
  // On the command line IsMember already limits the engine to these two names. This guards callers
  // inside the program, for example one passing an empty name for a side that turns out to be a
  // board.
  throw UsageError("unknown engine \"" + engine + "\" (host or image)");
}

void Output(const std::string &text, const std::string &path) {
  cli::WriteOutput(text, path);
}

// The size is compared first, because the subtraction in the next line would wrap around for a
// string shorter than the suffix. The comparison is case-sensitive. Boot, Diff and Report use it
// with ".json" to tell a saved boot from a board, going by the name alone without opening the
// file.
bool EndsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What the real PEI core did besides dispatching the module (-v).
std::string CoreReport(const emu::ImageDetails &details) {
  std::ostringstream out;
#ifdef SIP_HAVE_IMAGE_ENGINE
  out << "\nPEI core and board producer: " << details.coreAccesses
      << " other port and MMIO accesses (not in the trace)\n";
  if (details.coreOutput.empty()) {
    out << "Debug output on port 0x402 (the PEI core and the board producer): none\n";
  } else {
    out << "Debug output on port 0x402 (the PEI core and the board producer):\n"
        << details.coreOutput;
    // The text may end in the middle of a line; a newline is added so that whatever follows starts
    // on its own. The call to back() is allowed because the empty case was handled above.
    if (details.coreOutput.back() != '\n') {
      out << "\n";
    }
  }
#else
  (void)details;
#endif
  return out.str();
}

void Page(const std::string &text, bool pager) {
  cli::Page(text, pager);
}

// The options that shape what boot shows, bound directly to the command line in main. Filters are
// kept as typed: Boot checks the steps and parses the registers before it boots.
struct BootView {
  bool raw = false;
  bool all = false;
  bool changed = false;
  bool tree = false;
  bool noPager = false;
  bool strict = false;         // a bounded wait that gave up is a finding (exit 1)
  std::string sort = "order";  // the summary's: order (the module's) or time
  std::vector<std::string> steps;
  std::vector<std::string> registers;
};

// The path named in the view's heading: nothing for the host engine, the file of --image when one
// was given, or else the build's own image.
std::string ImageLabel(const std::string &engine, const EngineChoice &choice) {
#ifdef SIP_HAVE_IMAGE_ENGINE
  return engine != "image" ? "" : choice.image.empty() ? emu::DefaultImagePath() : choice.image;
#else
  static_cast<void>(engine);
  static_cast<void>(choice);
  return "";
#endif
}

// What the boot command takes apart from EngineChoice, which it shares with diff and report. The
// values set here are the defaults when an option is absent.
struct BootArgs {
  std::string board;
  std::string engine = "host";
  std::string format = "text";
  std::string out;
  bool verbose = false;
  BootView view;
};

// What goes together on one boot, checked before anything runs: two views at
// once, a filter of a view the other replaces, JSON (the whole boot, as diff
// and report read it back) with a text view, or a saved boot with what only
// a boot run now takes. Each refusal names both options.
void CheckBootOptions(const CLI::App &cmd, const BootArgs &a, const EngineChoice &choice,
                      bool saved) {
  // Counts occurrences on the command line, so a default does not count but an explicitly typed
  // default does: --sort order together with --raw is refused although it asks for nothing new.
  auto given = [&cmd](const char *name) { return cmd.count(name) > 0; };
  struct Pair {
    const char *a, *b, *why;
  };
  // Each row is a pair that cannot be combined, with the reason shown to the user. A new view
  // option needs a row against every view it clashes with, and usually a place in the JSON list
  // below as well.
  static const Pair apart[] = {
      {"--raw", "--all", "--raw prints the trace entry by entry, --all the decoded view unfolded"},
      {"--raw", "--tree", "--raw prints the trace, --tree the bus tree alone"},
      {"--raw", "--changed", "--raw prints the trace, --changed the register changes alone"},
      {"--all", "--tree", "the bus tree has no operations to unfold"},
      {"--all", "--changed", "the register changes have no operations to unfold"},
      {"--tree", "--changed", "each is a view of its own; ask for one, then the other"},
      {"--tree", "--step", "the bus tree shows no operations"},
      {"--tree", "--register", "the bus tree shows no registers"},
      {"--changed", "--step",
       "the registers the boot changed are the whole boot's; --register narrows them"},
      {"--sort", "--raw", "--sort orders the step summary, which --raw does not print"},
      {"--sort", "--tree", "--sort orders the step summary, which --tree does not print"},
      {"--sort", "--changed", "--sort orders the step summary, which --changed does not print"},
  };
  for (const Pair &p : apart) {
    if (given(p.a) && given(p.b)) {
      cli::Conflict(p.a, p.b, p.why);
    }
  }
  if (a.format == "json") {
    // The text view's options are refused here and not dropped, as someone saving a narrowed boot
    // would otherwise get the whole one without being told.
    for (const char *view :
         {"--raw", "--all", "--tree", "--changed", "--step", "--register", "--sort"}) {
      if (given(view)) {
        cli::Conflict("--format json", view,
                      "the JSON form is the whole boot (trace, final state and board) as diff "
                      "and report read it back; the text view is the one to narrow");
      }
    }
    if (given("--verbose")) {
      cli::Conflict("--format json", "-v", "the JSON form holds the boot, not what the core did");
    }
  }
  // A saved boot has its engine and limits behind it, so options that steer a run are refused. The
  // early return also skips the rules below, which compare against a.engine, a value that says
  // nothing about the engine a saved boot ran on.
  if (saved) {
    for (const char *run : {"--engine", "--foundation", "--firmware", "--flash", "--image",
                            "--access-limit", "--verbose"}) {
      if (given(run)) {
        // The option is looked up by its long name but shown to the user as -v, the form the other
        // messages use.
        throw UsageError(a.board + " is a saved boot, shown as it was saved; " +
                         (std::strcmp(run, "--verbose") == 0 ? std::string("-v") : run) +
                         " applies to a boot run now (diff " + a.board +
                         " --engine-b host|image boots its board afresh)");
      }
    }
    return;
  }
  if (given("--image") && a.engine != "image") {
    cli::Conflict("--image", "--engine " + a.engine,
                  "another build of the module boots on the image engine (--engine image)");
  }
  // Needs both halves: the report comes from the details the image engine fills in, and it
  // describes the real PEI core, which the simulated foundation does not run.
  if (a.verbose && !(a.engine == "image" && choice.foundation == "pei-core")) {
    throw UsageError(
        "-v needs --engine image --foundation pei-core: it tells what the real PEI core and the "
        "board producer did besides the module");
  }
}

// Checks all options, gets a boot result by running a board or reading a saved boot, renders it,
// and derives the exit code. Both sources fill the same SavedBoot and RenderOptions, so everything
// after the branch treats them alike.
int Boot(const CLI::App &cmd, const BootArgs &a, const EngineChoice &choice) {
  const BootView &view = a.view;
  const bool saved = EndsWith(a.board, ".json");
  CheckBootOptions(cmd, a, choice, saved);
  if (!saved) {
    CheckImageOptions(choice, a.engine == "image", "--engine image");
  }
  // A saved boot has nothing left to run and the host engine has no IA-32 image, so neither gives
  // the debugger anything to stop. This is checked here for both cases, as the list of run options
  // in CheckBootOptions does not hold --gdb.
  if (!choice.gdb.empty() && (saved || a.engine != "image")) {
    throw UsageError(
        "--gdb needs a board booted on --engine image: the debugger debugs the IA-32 image "
        "(the host build is debugged with gdb itself, docs/debugging.md)");
  }
  views::RenderOptions options;
  // Step names and register filters are checked before the board is booted, so a typing mistake
  // fails at once and not after a long run. The message for a bad step lists the known ones.
  for (const std::string &step : view.steps) {
    const std::vector<std::string> names = views::StepNames();
    if (std::find(names.begin(), names.end(), step) == names.end()) {
      std::string known;
      for (const std::string &n : names) {
        known += (known.empty() ? "" : ", ") + n;
      }
      throw UsageError("--step " + step + ": no such step (" + known + ")");
    }
  }
  for (const std::string &text : view.registers) {
    options.registers.push_back(views::ParseRegisterFilter(text));
  }
  // A saved boot is shown as it was saved; a board is booted now.
  views::SavedBoot boot;
  // Both optionals live until the function ends because options.boardInputs points into whichever
  // is filled, and rendering and the --strict check read through that pointer.
  std::optional<LoadedBoard> loaded;
  std::optional<sim::Board> savedBoard;
  emu::ImageDetails details;
  std::string notes;  // what the engine told beyond the boot
  if (saved) {
    cli::RefuseInputAsOutput(a.out, {a.board});
    boot = views::BootFromJson(ReadFile(a.board), a.board);
    // A saved boot may carry no board text. savedBoard then stays empty and boardInputs is null,
    // so the boot is shown without its board's inputs.
    if (!boot.boardFile.empty()) {
      savedBoard = boardfile::ParseBoard(boot.boardFile, a.board + " (its board file)");
    }
    options.board = a.board + " (saved boot of " + boot.board + ")";
    // The saved name packs engine and foundation together. "image pei-core" is split into engine
    // "image" and foundation "the real PEI core", the same two values a fresh boot sets below.
    options.engine = boot.engine == "host" ? "host" : "image";
    options.foundation = boot.engine == "image pei-core" ? "the real PEI core" : "";
    options.boardInputs = savedBoard ? &*savedBoard : nullptr;
  } else {
    loaded = Load(a.board);
    std::vector<std::string> inputs = loaded->files;
    // The board's files alone are not enough: the firmware and the image of --image are inputs of
    // this boot too. The check comes before Run, so a refused output costs no boot and leaves the
    // file untouched.
    inputs.push_back(choice.firmware);
    inputs.push_back(choice.image);
    cli::RefuseInputAsOutput(a.out, inputs);
    boot.result = Run(loaded->board, a.engine, choice, &details, &notes);
    const bool core = a.engine == "image" && choice.foundation == "pei-core";
    boot.board = loaded->board.name;
    boot.engine = core ? "image pei-core" : a.engine;
    // The board goes into the result as text, which is what lets diff and report boot a saved JSON
    // file's board again later.
    boot.boardFile = boardfile::WriteBoard(loaded->board);
    options.board = loaded->label;
    options.engine = a.engine;
    options.foundation = core ? "the real PEI core" : "";
    options.image = ImageLabel(a.engine, choice);
    options.boardInputs = &loaded->board;
  }
  const sim::BootResult &r = boot.result;
  // True for stdout in general, also when it is a pipe. Whether colour suits it is left to Colour,
  // which gets the real descriptor, or -1 when the text goes to a file.
  const bool toTerminal = a.out.empty() || a.out == "-";
  options.colour = Colour(toTerminal ? STDOUT_FILENO : -1);
  options.all = view.all;
  options.steps = view.steps;
  options.changedOnly = view.changed;
  options.tree = view.tree;
  options.sortByTime = view.sort == "time";
  std::string text;
  if (a.format == "json") {
    text = views::BootToJson(boot);
  } else if (view.raw) {
    text = views::RenderRaw(r, options);
  } else {
    // The dropped flash writes are added to the decoded view only. The raw trace and the JSON form
    // stay free of them, and the JSON must remain parseable.
    text = views::RenderBoot(r, options) + notes;
  }
  if (a.verbose) {
    text += CoreReport(details);
  }
  if (toTerminal) {
    // JSON is not paged, since it is meant to be read back by diff or report.
    Page(text, !view.noPager && a.format != "json");
  } else {
    Output(text, a.out);
  }
  // Goes to stderr, so it is seen even when the text went to a file or a pipe and does not become
  // part of it.
  if (r.outcome != sim::Outcome::Returned) {
    std::cerr << "siliconinit: the boot did not return: " << views::OutcomeText(r) << "\n";
  }
  if (view.strict) {
    // The model is built again here from the result, because the rendered text does not hand back
    // its list of waits that gave up. A non-empty list gives exit 1 even when the boot returned
    // and nothing was flagged.
    const std::string waits =
        views::GaveUpText(views::BuildBootModel(r, options.boardInputs).gaveUp);
    if (!waits.empty()) {
      std::cerr << "siliconinit: --strict: " << waits << "\n";
      return ExitFound;
    }
  }
  // For a saved boot this judges the stored result, so showing it again gives the same verdict as
  // when it was made, apart from --strict.
  return views::BootFlagged(r) ? ExitFound : ExitOk;
}

// One side of a diff or a report: a saved boot as it was saved (with the
// board its file carries, when it carries one), or a board booted afresh on
// `engine`. Both commands load their sides here, so they compare the same.
struct LoadedSide {
  std::string name;    // the board's label, or the saved boot's file name
  std::string engine;  // as the side names what booted it
  bool saved = false;
  // The board it ran: the board inputs are compared from it and the reasons
  // for skipped steps are told from it.
  std::unique_ptr<sim::Board> board;
  sim::BootResult result;
};

// `outPath`, when given, is refused if it is a file the board read.
LoadedSide LoadSide(const std::string &input, const std::string &engine, const EngineChoice &choice,
                    const std::string &outPath = "") {
  // The board text decides nothing about the kind of side; the .json ending does. For a saved boot
  // `engine` and `choice` are ignored, because the file names the engine it was made on.
  LoadedSide side;
  if (EndsWith(input, ".json")) {
    views::SavedBoot saved = views::BootFromJson(ReadFile(input), input);
    if (!saved.boardFile.empty()) {
      side.board = std::make_unique<sim::Board>(
          boardfile::ParseBoard(saved.boardFile, input + " (its board file)"));
    }
    side.name = input;
    side.engine = saved.engine;
    side.saved = true;
    side.result = std::move(saved.result);
    return side;
  }
  LoadedBoard b = Load(input);
  // The list of files is known only after loading, as a board may have read more than the one
  // named. The check still comes before the boot.
  cli::RefuseInputAsOutput(outPath, b.files);
  side.name = b.label;
  side.engine = EngineLabel(engine, choice);
  // The board moves to the heap first and is booted from there. Its address then stays the same
  // when the LoadedSide is moved, so pointers taken with board.get() remain valid.
  side.board = std::make_unique<sim::Board>(std::move(b.board));
  side.result = Run(*side.board, engine, choice);
  return side;
}

// Turns a loaded side into what DiffBoots takes. The board is handed to the caller through
// `board`, because the returned DiffSide holds only a raw pointer to it: the caller must keep it
// alive until the comparison is done.
views::DiffSide Side(const std::string &input, const std::string &engine,
                     const EngineChoice &choice, std::unique_ptr<sim::Board> &board) {
  LoadedSide side = LoadSide(input, engine, choice);
  board = std::move(side.board);
  // Reads for example "a.json (saved, host)" or "default (image, flash)", so the reader can tell
  // an old result from one made now.
  return {side.name + " (" + (side.saved ? "saved, " : "") + side.engine + ")",
          std::move(side.result), board.get()};
}

// `engineA`/`engineB` are empty when not given.
int Diff(const std::vector<std::string> &inputs, const std::string &engineA,
         const std::string &engineB, const EngineChoice &choice, bool stat, bool limited,
         bool noPager) {
  if (inputs.empty() || inputs.size() > 2) {
    throw UsageError(
        "diff takes two boards or saved boots, or one board with --engine-a/--engine-b");
  }
  const bool savedA = EndsWith(inputs[0], ".json");
  const bool savedB = inputs.size() == 2 && EndsWith(inputs[1], ".json");
  // Side a of one saved boot is the saved boot; its board booted afresh is b.
  if (savedA && !engineA.empty()) {
    throw UsageError("--engine-a applies to a board; " + inputs[0] +
                     " is a saved boot and keeps the engine it was made on" +
                     (inputs.size() == 1 ? " (--engine-b boots its board afresh)" : ""));
  }
  // The limit is refused only when nothing would be booted: one saved boot without --engine-b, or
  // two saved boots. A saved boot next to a board, or with --engine-b, still has one fresh boot
  // the limit applies to.
  if (limited && savedA && (inputs.size() == 1 ? engineB.empty() : savedB)) {
    throw UsageError("--access-limit applies to a boot run now; " +
                     (inputs.size() == 1 ? inputs[0] : inputs[0] + " and " + inputs[1]) +
                     (inputs.size() == 1 ? " is a saved boot" : " are saved boots"));
  }
  if (savedB && !engineB.empty()) {
    throw UsageError("--engine-b applies to a board; " + inputs[1] +
                     " is a saved boot and keeps the engine it was made on");
  }
  views::DiffOptions options;
  options.colour = Colour(STDOUT_FILENO);
  options.stat = stat;
  // Declared ahead of the sides because those point into these boards. They live to the end of the
  // function, past both DiffBoots calls.
  std::unique_ptr<sim::Board> boardA, boardB;
  views::DiffReport report;
  // The one form where both sides come from a single file: side a is the stored result, side b the
  // same board run now. It shows whether the module behaves differently since the boot was saved.
  if (inputs.size() == 1 && savedA) {
    // One saved boot against its board booted afresh on the engine asked for.
    const std::string fresh = engineB;
    if (fresh.empty()) {
      throw UsageError("one saved boot needs the engine to boot its board on afresh: diff " +
                       inputs[0] + " --engine-b host|image");
    }
    CheckImageOptions(choice, fresh == "image", "--engine-a or --engine-b image");
    // The engine is left empty because this side is a saved boot and keeps its own. The call also
    // fills boardA, which side b needs.
    views::DiffSide a = Side(inputs[0], "", choice, boardA);
    if (boardA == nullptr) {
      throw UsageError(inputs[0] +
                       ": the saved boot carries no board file, so its board cannot be booted "
                       "afresh; compare it with its board: diff " +
                       inputs[0] + " BOARD.toml --engine-b " + fresh);
    }
    // Both sides point to the same board, so the comparison finds no difference in the inputs and
    // whatever remains comes from the boots.
    views::DiffSide b{boardA->name + " booted afresh (" + EngineLabel(fresh, choice) + ")",
                      Run(*boardA, fresh, choice), boardA.get()};
    report = views::DiffBoots(a, b, options);
  } else {
    // A side without an engine option runs on the host. One board therefore needs at least one
    // option: --engine-b image alone gives host against image, while no option gives host against
    // host and is refused below.
    const std::string a = !engineA.empty() ? engineA : "host";
    const std::string b = !engineB.empty() ? engineB : "host";
    if (inputs.size() == 1 && a == b) {
      throw UsageError("one board needs two different engines (--engine-a host --engine-b image)");
    }
    // A side counts as an image boot only if it is a board and its engine is "image". With a saved
    // boot as a and a board on the host as b, --flash is refused, since no image would be booted.
    CheckImageOptions(choice, (!savedA && a == "image") || (!savedB && b == "image"),
                      "--engine-a or --engine-b image, for a board");
    const views::DiffSide sideA = Side(inputs[0], a, choice, boardA);
    // With one input the board is loaded a second time, so each side owns a copy of its own and
    // the two boots share nothing through it.
    const views::DiffSide sideB =
        Side(inputs.size() == 2 ? inputs[1] : inputs[0], b, choice, boardB);
    report = views::DiffBoots(sideA, sideB, options);
  }
  Page(report.text, !noPager);
  // Equality is the report's verdict, which covers the boards as well as the boots: the same boot
  // from two different boards still gives 1.
  return report.equal ? ExitOk : ExitFound;
}

// --- sweep ------------------------------------------------------------------

struct SweepArguments {
  // Shared by sweep and sweep merge, each with an instance of its own in main. Merge uses the
  // parts and the fields that shape the table; the plan, thread and coverage fields stay at their
  // defaults there.
  std::string board;
  std::vector<std::string> sets;
  std::string format = "text";
  unsigned threads = 0;
  std::string out;
  std::string saveDir;
  std::vector<std::string> columns;
  std::vector<std::string> registers;
  bool transpose = false;
  bool noPager = false;
  // Zero means not given, here and for sample. Sweep uses that to choose the plan: a covering
  // array, a sample, or otherwise every combination.
  unsigned strength = 0;
  uint64_t sample = 0;
  uint64_t seed = 0;
  bool seedGiven = false;
  std::string shard;
  std::vector<std::string> parts;  // sweep merge
  std::string coverage;            // --coverage FILE.info
};

// "K/N" of --shard: two positive integers; their range is the sweep's to check.
void ParseShard(const std::string &text, sweep::SweepPlan &plan) {
  const size_t slash = text.find('/');
  // Accepts digits only, so signs, spaces and trailing text are refused, which stoul alone would
  // let through. Six digits at most keep the value far inside an unsigned, so the conversion
  // cannot overflow.
  const auto number = [&](const std::string &digits, unsigned *out) {
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    *out = static_cast<unsigned>(std::stoul(digits));
    return true;
  };
  // "2/4" gives shard 2 of 4. "2/" fails on the empty second part, and "1/2/3" fails because the
  // second part is then "2/3", which holds a slash.
  if (slash == std::string::npos || !number(text.substr(0, slash), &plan.shard) ||
      !number(text.substr(slash + 1), &plan.shards)) {
    throw UsageError("--shard " + text + ": expected K/N, the K-th of N parts (1/4 .. 4/4)");
  }
}

// The column choice of --columns and --register.
views::ColumnChoice Choice(const SweepArguments &a) {
  // Splits each --columns value at commas and collects the pieces of all occurrences in order.
  // Empty pieces are dropped, so "a,,b" gives a and b. A register that does not parse throws,
  // which Sweep lets happen before any board is booted.
  views::ColumnChoice choice;
  for (const std::string &list : a.columns) {
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ',')) {
      if (!item.empty()) {
        choice.columns.push_back(item);
      }
    }
  }
  for (const std::string &r : a.registers) {
    choice.registers.push_back(views::ParseRegisterFilter(r));
  }
  return choice;
}

// A progress line on stderr with rate and time left, cleared when done.
std::function<void(size_t, size_t)> SweepProgress() {
  // An empty function means no progress line. Carriage returns and erase codes would only clutter
  // a log file, so they are written to a terminal alone.
  if (!isatty(STDERR_FILENO)) {
    return {};
  }
  const auto start = std::chrono::steady_clock::now();
  return [start](size_t done, size_t total) {
    if (done == total) {
      // At the last step the line is erased and not left at 100 %, so the table printed next
      // starts on a clean line.
      std::fprintf(stderr, "\r\033[K");
      return;
    }
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::fprintf(stderr, "\r%s\033[K", views::ProgressLine(done, total, seconds.count()).c_str());
  };
}

// The table or CSV of a sweep, paged on a terminal or written whole to -o.
int ShowSweep(const SweepArguments &a, const views::SweepCommand &command,
              const views::SweepReport &report) {
  // The report is written through a callback that takes a stream, so the pager, stdout and a file
  // share one writer and this function builds no complete string of the table.
  const auto write = [&](std::ostream &out) { views::WriteSweepReport(out, command, report); };
  if (a.out.empty() || a.out == "-") {
    cli::Page(write, !a.noPager);
  } else {
    cli::WriteOutput(write, a.out);
  }
  return ExitOk;
}

// The CSV form is a line per combination: it has no turned form.
void CheckSweepForm(const SweepArguments &a) {
  if (a.transpose && a.format == "csv") {
    cli::Conflict("--transpose", "--format csv",
                  "the CSV form is a line per combination; --transpose turns the text table");
  }
}

// Collects the plan and the output form, refuses everything it can, and only then runs the sweep.
// A shard run writes its part as JSON for SweepMerge; a whole run goes through ReportSweep and
// ShowSweep, the same pair SweepMerge ends with.
int Sweep(const SweepArguments &a) {
  CheckSweepForm(a);
  const LoadedBoard b = Load(a.board);
  views::SweepCommand command;
  command.boardLabel = b.label;
  command.format = a.format;
  command.transpose = a.transpose;
  command.choice = Choice(a);
  sweep::SweepOptions options;
  sweep::SweepPlan &plan = options.plan;
  if (a.strength != 0 && a.sample != 0) {
    throw UsageError("--strength and --sample: a sweep boots a covering array or a sample");
  }
  // Tests seedGiven and not the seed's value, since --seed 0 is a valid request that looks just
  // like the default.
  if (a.seedGiven && a.sample == 0) {
    throw UsageError("--seed: the seed of a sample; give --sample N with it");
  }
  if (a.strength != 0) {
    plan.kind = sweep::SweepPlan::Kind::CoveringArray;
    plan.strength = a.strength;
  } else if (a.sample != 0) {
    plan.kind = sweep::SweepPlan::Kind::Sample;
    plan.sample = a.sample;
    plan.seed = a.seed;
  }
  if (!a.shard.empty()) {
    ParseShard(a.shard, plan);
    // A part holds results for a later merge and has no table yet. The options that shape one are
    // refused here, so that nobody expects a part to be narrowed by them.
    if (a.format != "text" || a.transpose || !command.choice.columns.empty() ||
        !command.choice.registers.empty()) {
      throw UsageError(
          "--shard writes the part as JSON; --format, --columns, --register and "
          "--transpose belong to sweep merge");
    }
  }
  options.threads = a.threads;
  options.saveBoardsDir = a.saveDir;
  options.progress = SweepProgress();
  // Everything that can be refused is, before the output is opened: a file
  // there stays as it was whatever goes wrong.
  const bool toStdout = a.out.empty() || a.out == "-";
  if (!toStdout) {
    cli::RefuseInputAsOutput(a.out, b.files);
    views::CheckOutputPath(a.out);
  }
#ifdef SIP_HAVE_IMAGE_ENGINE
  std::unique_ptr<cli::Collector> collector;
  // With --coverage each combination is booted a second time on the image engine through
  // options.alsoBoot. The inputs of that second boot join the list, so neither the table nor the
  // tracefile can replace the image, its map or its companion.
  if (!a.coverage.empty()) {
    if (a.coverage == "-" || a.coverage == a.out) {
      cli::Conflict("--coverage", "-o", "the tracefile needs a file of its own");
    }
    std::vector<std::string> inputs = b.files;
    for (const std::string &input : cli::ImageCoverageInputs("", "simulated")) {
      inputs.push_back(input);
    }
    cli::RefuseInputAsOutput(a.coverage, inputs);
    if (!toStdout) {
      cli::RefuseInputAsOutput(a.out, inputs);
    }
    views::CheckOutputPath(a.coverage);
    collector = std::make_unique<cli::Collector>("simulated", "", "", 0);
    // Captures the pointer by reference and may be called from several worker threads; the
    // Collector accepts boots from any number of them. The collector is declared outside this
    // block because it has to last through RunSweep.
    options.alsoBoot = [&collector](const sim::Board &board) { collector->boot(board); };
  }
  // Called once RunSweep has returned, when the collector holds every boot. It does nothing
  // without --coverage, so both the shard path and the table path can call it unconditionally.
  const auto writeCoverage = [&] {
    if (collector) {
      cli::WriteOutput(collector->tracefile(), a.coverage);
    }
  };
#else
  if (!a.coverage.empty()) {
    throw UsageError("--coverage needs the image engine (configure with SIP_IMAGE=ON)");
  }
  const auto writeCoverage = [] {};
#endif
  // Settings are parsed after the output checks and before the run. A malformed one throws here,
  // with nothing booted and nothing written.
  std::vector<sweep::SweepParameter> parameters;
  for (const std::string &setting : a.sets) {
    parameters.push_back(sweep::ParseSetting(setting));
  }
  if (!a.shard.empty()) {
    const sweep::SweepResult part = sweep::RunSweep(b.text, b.fileName, parameters, options);
    writeCoverage();
    const auto write = [&](std::ostream &out) {
      sweep::WriteSweepPart(out, part, command.boardLabel);
    };
    if (toStdout) {
      write(std::cout);
    } else {
      cli::WriteOutput(write, a.out);
    }
    return ExitOk;
  }
  const views::SweepReport report =
      views::ReportSweep(sweep::RunSweep(b.text, b.fileName, parameters, options), command.choice);
  writeCoverage();
  return ShowSweep(a, command, report);
}

// sweep merge PART.json...: the table and CSV of the whole sweep from its shards' parts.
int SweepMerge(const SweepArguments &a) {
  // Reads all parts into memory with their file names, so that a message about a part can name its
  // file, and lets MergeSweepParts join them. The board's label comes out of the parts through
  // commandLabel's pointer, as no board is loaded here.
  CheckSweepForm(a);
  std::vector<std::pair<std::string, std::string>> parts;
  for (const std::string &file : a.parts) {
    parts.emplace_back(file, ReadFile(file));
  }
  const bool toStdout = a.out.empty() || a.out == "-";
  if (!toStdout) {
    // The parts are what a merge would lose if the output replaced one, so they are checked before
    // anything is written.
    cli::RefuseInputAsOutput(a.out, a.parts);
    views::CheckOutputPath(a.out);
  }
  views::SweepCommand command;
  command.format = a.format;
  command.transpose = a.transpose;
  command.choice = Choice(a);
  const views::SweepReport report =
      views::ReportSweep(sweep::MergeSweepParts(parts, &command.boardLabel), command.choice);
  return ShowSweep(a, command, report);
}

// Has three outcomes: the list of scenarios, the default board's text, or one scenario written as
// a board file. An unknown name falls out of the last loop and throws, pointing to the list.
int WriteBoardFile(const std::string &scenario, bool list, const std::string &outPath) {
  if (list && !scenario.empty()) {
    throw UsageError("--list names every scenario; it takes no scenario (" + scenario +
                     "): board " + scenario + " writes that one");
  }
  const auto scenarios = sim::ScenarioBoards();
  if (list) {
    // The longest name sets the column. Each name is padded to two more than that, so with a
    // longest name of 12 a name of 5 gets 9 spaces and the descriptions line up.
    size_t width = 0;
    for (const auto &[name, board] : scenarios) {
      width = std::max(width, name.size());
    }
    std::ostringstream out;
    for (const auto &[name, board] : scenarios) {
      const char *description = sim::ScenarioDescription(name);
      // A scenario may have no description; the null pointer must not reach the stream, so an
      // empty text takes its place.
      out << name << std::string(width + 2 - name.size(), ' ') << (description ? description : "")
          << "\n";
    }
    Output(out.str(), outPath);
    return ExitOk;
  }
  if (scenario.empty()) {
    Output(boardfile::DefaultBoardText(), outPath);
    return ExitOk;
  }
  for (const auto &[name, board] : scenarios) {
    if (name == scenario) {
      Output(boardfile::WriteBoard(board), outPath);
      return ExitOk;
    }
  }
  throw UsageError("no scenario \"" + scenario + "\" (siliconinit board --list)");
}

// Prints the static figures of the build's image first, then boots the default board and every
// scenario on the image engine for the instruction and stack figures. The run therefore takes as
// long as all those boots together.
int Inspect(size_t functions) {
#ifdef SIP_HAVE_IMAGE_ENGINE
  img::ImageReport report;
  std::string error;
  if (!img::InspectImage(emu::DefaultImagePath(), emu::DefaultMapPath(), &report, &error)) {
    throw UsageError(error);
  }
  std::cout << "Image " << emu::DefaultImagePath() << "\n"
            << "  PE32 " << report.imageSize << " bytes, TE " << report.teSize
            << " bytes, SizeOfImage " << views::Hex(report.sizeOfImage) << "\n";
  for (const img::SectionSize &s : report.sections) {
    std::cout << "  section " << s.name << " " << s.size << " bytes"
              << (s.writable ? " writable" : "") << (s.executable ? " executable" : "") << "\n";
  }
  std::cout << "  writable bytes " << report.writableBytes << ", relocations "
            << report.relocationCount << "\n";
  const img::CompanionReport &companion = report.companion;
  std::cout << "Debug companion " << companion.path;
  // Three states: no companion, one that does not belong to this image, and one that matches. Only
  // the last has the section placements, so they are printed in that branch alone. A companion
  // problem is reported but does not fail the command.
  if (!companion.present) {
    std::cout << ": missing\n";
  } else if (!companion.matches) {
    std::cout << ": does not match the image: " << companion.problem << "\n";
  } else {
    std::cout << ": matches the image (" << companion.match.relocationSites << " relocation sites, "
              << companion.match.symbols << " symbols)\n";
    for (const img::SectionPlacement &s : companion.match.sections) {
      std::cout << "  " << s.name << " at RVA " << views::Hex(s.companionRva) << " in it, "
                << views::Hex(s.shippedRva) << " in the image\n";
    }
  }
  std::cout << "Functions (largest first):\n";
  // Stops at whichever is smaller, the count asked for or the number of functions there are;
  // --functions 0 prints the heading alone.
  for (size_t i = 0; i < report.functions.size() && i < functions; ++i) {
    std::cout << "  " << report.functions[i].size << "  " << report.functions[i].name << "\n";
  }
  // Instructions and peak stack: the default board and the scenario that costs most.
  const sim::BootResult def = emu::RunImage(boardfile::EmbeddedDefaultBoard());
  std::cout << "Default board: " << def.instructions << " instructions, peak stack "
            << def.peakStack << " bytes (" << views::OutcomeName(def.outcome) << ")\n";
  // The scenarios that execute the most instructions and use the most stack.
  std::string mostName, deepName;
  sim::BootResult most, deep;
  // Finds two maxima in one pass, and they may belong to different scenarios. The empty name makes
  // the first scenario the starting value even if its figures are zero, and the strict comparison
  // keeps the earlier one on a tie.
  for (const auto &[name, board] : sim::ScenarioBoards()) {
    sim::BootResult r = emu::RunImage(board);
    if (mostName.empty() || r.instructions > most.instructions) {
      mostName = name;
      // Copied and not moved, because the stack comparison below still reads r. Only the last use
      // may move it.
      most = r;
    }
    if (deepName.empty() || r.peakStack > deep.peakStack) {
      deepName = name;
      deep = std::move(r);
    }
  }
  std::cout << "Most instructions: " << mostName << ": " << most.instructions
            << " instructions, peak stack " << most.peakStack << " bytes ("
            << views::OutcomeName(most.outcome) << ")\n";
  std::cout << "Deepest stack: " << deepName << ": " << deep.peakStack << " bytes, "
            << deep.instructions << " instructions\n";
  return ExitOk;
#else
  (void)functions;
  throw UsageError("this build has no image (configure with SIP_IMAGE=ON)");
#endif
}

// `help [command]`: the usage of siliconinit, or of one of its commands.
int Help(CLI::App &app, const std::vector<std::string> &topic) {
  if (topic.empty()) {
    // app.help() would describe the command being run, `help` itself.
    Output(app.get_formatter()->make_help(&app, "siliconinit", CLI::AppFormatMode::Normal), "");
    return ExitOk;
  }
  // "help sweep merge": a command, then one of its own.
  CLI::App *command = &app;
  std::string parent = "siliconinit";  // what the usage line puts before the command
  for (size_t i = 0; i < topic.size(); ++i) {
    CLI::App *found = nullptr;
    // The filter that accepts everything is what makes CLI11 return all registered commands;
    // without it only those parsed on this command line would come back, here `help` itself.
    for (CLI::App *sub : command->get_subcommands([](const CLI::App *) { return true; })) {
      found = sub->get_name() == topic[i] ? sub : found;
    }
    if (found == nullptr) {
      throw UsageError("unknown command '" + topic[i] + "' (siliconinit help" +
                       (i == 0 ? "" : " " + topic[0]) + " lists them)");
    }
    // Adds the words before the current one. For "sweep merge" it is "siliconinit" after the first
    // round and "siliconinit sweep" after the second, and the command's own name is then put
    // behind it by its help.
    parent += i == 0 ? "" : " " + topic[i - 1];
    command = found;
  }
  Output(command->help(parent), "");
  return ExitOk;
}

// Help and the version go to stdout like every other output: a write that
// fails is exit 2.
int PrintOrFail(const std::string &text) {
  // Called from main's parse handlers, outside the try block that reports command errors. An
  // exception leaving here would not reach those catches, so the failure is reported and turned
  // into an exit code on the spot.
  try {
    Output(text, "");
    return ExitOk;
  } catch (const UsageError &e) {
    std::cerr << "siliconinit: " << e.what() << "\n";
    return ExitUsage;
  }
}

// CLI11's refusals in the tool's own words, naming the command they concern.
std::string UsageMessage(const CLI::App &app, const CLI::ParseError &e) {
  std::string command;  // "boot", "sweep merge"
  // Without a filter get_subcommands returns the commands actually parsed, so following the last
  // one at each level yields the path the user typed, such as "sweep merge". It stays empty when
  // parsing failed before any command.
  for (const CLI::App *at = &app; !at->get_subcommands().empty();) {
    at = at->get_subcommands().back();
    command += (command.empty() ? "" : " ") + at->get_name();
  }
  const std::string tool = "siliconinit: ";
  const std::string who = tool + (command.empty() ? "" : command + " ");
  const std::string help = " (siliconinit help" + (command.empty() ? "" : " " + command) + ")";
  // A named string, because the smatch keeps iterators into it: the matches would dangle if the
  // text were a temporary.
  const std::string what = e.what();
  std::smatch m;
  if (what == "A subcommand is required") {
    return tool + "no command given: boot, diff, sweep, board, inspect, report or help" + help;
  }
  // These patterns follow CLI11's own wording, and regex_match needs the whole message to fit. A
  // message none of them recognises is passed on as it is at the end. Here "inputs: At Most 2
  // required but received 3" becomes "takes at most 2 inputs, not 3".
  if (std::regex_match(what, m,
                       std::regex("(\\S+): At Most (\\d+) required but received (\\d+)"))) {
    const std::string items = m[1].str();
    // Adds an s only for a limit other than 1 and a name not already ending in one: "inputs" stays
    // as it is.
    const bool plural = m[2].str() != "1" && items.back() != 's';
    return who + "takes at most " + m[2].str() + " " + items + (plural ? "s" : "") + ", not " +
           m[3].str() + help;
  }
  if (std::regex_match(what, m, std::regex("(\\S+): (\\d+) required (\\S+) missing"))) {
    return who + m[1].str() + " needs a value" + help;
  }
  if (std::regex_match(what, m, std::regex("(\\S+) is required"))) {
    // A leading dash marks an option. A positional is worded as a plural: a missing "parts" gives
    // "sweep merge: the parts are required".
    const bool option = m[1].str()[0] == '-';
    return option ? who + m[1].str() + " is required" + help
                  : tool + command + ": the " + m[1].str() + " are required" + help;
  }
  if (std::regex_match(what, m,
                       std::regex("The following arguments? (?:was|were) not expected: (.*)"))) {
    return tool + (command.empty() ? "" : command + ": ") + "unexpected argument " + m[1].str() +
           help;
  }
  // Rebuilds the list in the braces as a phrase: {host,image} becomes "host or image", and
  // {auto,always,never} becomes "auto, always or never". The joining word depends on the position:
  // nothing before the first, " or " before the last, a comma otherwise.
  if (std::regex_match(what, m, std::regex("(\\S+): (.*) not in \\{(.*)\\}"))) {
    std::vector<std::string> choices;
    std::stringstream list(m[3].str());
    for (std::string choice; std::getline(list, choice, ',');) {
      choices.push_back(choice);
    }
    std::string expected;
    for (size_t i = 0; i < choices.size(); ++i) {
      expected += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
    }
    return who + m[1].str() + " " + m[2].str() + ": expected " + expected;
  }
  if (std::regex_match(what, m, std::regex("Could not convert: (\\S+) = (.*)"))) {
    return who + m[1].str() + " " + m[2].str() + ": expected a whole number" + help;
  }
  return tool + (command.empty() ? "" : command + ": ") + what + help;
}

// The command word of the arguments when no command has that name: the
// first argument that is neither an option nor the value of --color.
std::string UnknownCommand(CLI::App &app, int argc, char **argv) {
  // Looks at the first plain word only: if it names a command the result is empty, otherwise it is
  // the word itself. Later words are left to the parser, as they may be values or board names.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--color") {
      // Skips the value in "--color never boot", which would otherwise be taken for the command.
      // The form --color=never is one argument and is passed over by the dash test below.
      ++i;
      continue;
    }
    if (!arg.empty() && arg[0] == '-') {
      continue;
    }
    for (const CLI::App *command : app.get_subcommands([](const CLI::App *) { return true; })) {
      if (command->get_name() == arg) {
        return "";
      }
    }
    return arg;
  }
  return "";
}

// ---- report: one HTML page of a boot, or of two side by side ----

struct ReportInput {
  // ReportBoot holds a raw pointer to this board, so the two are kept together and must last until
  // the page is rendered.
  std::unique_ptr<sim::Board> board;  // kept for the reasons the page gives
  views::ReportBoot boot;
};

// The page never replaces what it was made from: `outPath` is refused when
// it is a file the input's board read.
void LoadReportInput(const std::string &input, const std::string &engine,
                     const EngineChoice &choice, const std::string &outPath, ReportInput &in) {
  LoadedSide side;
  try {
    side = LoadSide(input, engine, choice, outPath);
  } catch (const views::JsonError &e) {
    // The parser's message does not have to name the file; it is added here, which matters when
    // two inputs are given.
    throw UsageError(input + ": not a saved boot: " + e.what());
  }
  in.board = std::move(side.board);
  in.boot.label = side.name + (side.saved ? " (saved)" : "");
  in.boot.engine = side.engine;
  // Taken from in.board after the move, and null when a saved boot carries no board text. Report
  // checks for that before it boots the board for coverage.
  in.boot.board = in.board.get();
  in.boot.result = std::move(side.result);
}

int Report(const CLI::App &cmd, const std::vector<std::string> &inputs, const std::string &engine,
           const EngineChoice &choice, const std::string &outPath, bool coverage) {
  if (inputs.size() > 2) {
    throw UsageError("report takes one board or saved boot, or two to compare");
  }
  // Everything the command reads by name is gathered here and checked against the output before
  // any boot. Files a board pulls in itself are known only after loading, so LoadSide checks
  // those.
  std::vector<std::string> read = inputs;
  read.push_back(choice.firmware);
#ifdef SIP_HAVE_IMAGE_ENGINE
  if (coverage) {
    for (const std::string &input : cli::ImageCoverageInputs(choice.image, choice.foundation)) {
      read.push_back(input);
    }
  }
#endif
  cli::RefuseInputAsOutput(outPath, read);
  // True when at least one input is a board. With no input at all this is false although the
  // default board will be booted, which is why the tests below also look at inputs.empty().
  const bool boards = std::any_of(inputs.begin(), inputs.end(), [](const std::string &input) {
    return !EndsWith(input, ".json");
  });
  CheckImageOptions(choice, engine == "image" && (boards || inputs.empty()),
                    "--engine image, for a board");
  for (const char *run : {"--engine", "--access-limit"}) {
    if (cmd.count(run) > 0 && !boards && !inputs.empty()) {
      throw UsageError(std::string(run) + " applies to a board booted now; " +
                       (inputs.size() == 1 ? inputs[0] + " is a saved boot"
                                           : inputs[0] + " and " + inputs[1] + " are saved boots"));
    }
  }
  ReportInput a, b;
  LoadReportInput(inputs.empty() ? "default" : inputs[0], engine, choice, outPath, a);
  if (inputs.size() == 2) {
    LoadReportInput(inputs[1], engine, choice, outPath, b);
  }
  // --coverage: what each side's board reaches of the image's code, booted
  // on the image engine whatever engine the page's boot ran on.
  std::vector<views::CoverageSection> sections(2);
  if (coverage) {
#ifdef SIP_HAVE_IMAGE_ENGINE
    ReportInput *sides[2] = {&a, inputs.size() == 2 ? &b : nullptr};
    // With one input the second entry is null and ends the loop.
    for (size_t i = 0; i < 2 && sides[i] != nullptr; ++i) {
      ReportInput &in = *sides[i];
      if (in.boot.board == nullptr) {
        throw UsageError("--coverage boots the board: " + in.boot.label +
                         " carries no board file to boot");
      }
      // Each side gets a collector of its own. A shared one would add the two boards together, and
      // the page could not show what each of them reaches.
      cli::Collector collector(choice.foundation, choice.firmware, choice.image,
                               choice.accessLimit);
      collector.boot(*in.boot.board);
      sections[i] = collector.section(
          "What " + in.boot.label + " reaches of the module's code, booted on the " +
          (choice.image.empty() ? std::string("shipped image") : "image " + choice.image) +
          (choice.foundation == "pei-core" ? " under the real PEI core" : "") +
          ": lines and branches of each step, and the unreached ones.");
      in.boot.coverage = &sections[i];
    }
#else
    throw UsageError("--coverage needs the image engine (configure with SIP_IMAGE=ON)");
#endif
  }
  // Both boots and their coverage sections are still alive here; the page is built completely in
  // memory, so a failure up to this point writes nothing.
  const std::string html =
      inputs.size() == 2 ? views::HtmlCompare(a.boot, b.boot) : views::HtmlReport(a.boot);
  Output(html, outPath);
  return ExitOk;
}

}  // namespace

// Declares the command line, parses it, and runs the one chosen command. The options are bound to
// local variables by reference, so these are filled during parse and must not go out of scope
// before the dispatch at the end. Errors arrive as exceptions and end as one line on stderr and
// exit 2.
int main(int argc, char **argv) {
  CLI::App app{"siliconinit: boot the silicon-initialization module on a simulated board",
               "siliconinit"};
  app.require_subcommand(1);
  app.fallthrough();  // --color may follow the command
  app.footer(
      "Exit codes: 0 ok; 1 a boot was flagged (flagged access, forbidden service, hang, fault,\n"
      "access limit, not dispatched; with boot --strict also a bounded wait that gave up) or a\n"
      "comparison found a difference; 2 bad usage, input or output. Each command's --help gives\n"
      "its own. See docs/cli.md.");
  app.set_version_flag("--version", cli::VersionText());
  std::string colour = "auto";
  app.add_option("--color", colour,
                 "Colour: auto (a terminal, unless NO_COLOR or TERM=dumb), always or never")
      ->check(CLI::IsMember({"auto", "always", "never"}));

  // Three commands bind their options to this one object. That works because only one command runs
  // at a time, so the options of the others leave it alone.
  EngineChoice engineChoice;  // the options of boot, diff and report that choose the engine
  BootArgs bootArgs;
  BootView &view = bootArgs.view;
  CLI::App *boot = app.add_subcommand(
      "boot", "Boot a board, or show a saved boot; print the decoded trace and final state");
  boot->footer(
      "Exit codes: 0 the boot returned with nothing flagged; 1 it was flagged: a flagged access\n"
      "or forbidden service, a hang, a fault, the access limit, or the module left undispatched\n"
      "(a saved boot: as it was saved), and with --strict a bounded wait that gave up; 2 bad\n"
      "usage, input or output. See docs/cli.md.");
  boot->add_option("board", bootArgs.board,
                   "Board file, scenario name (default: the built-in default board) or a saved "
                   "boot (.json), shown as it was saved");
  boot->add_option("--engine", bootArgs.engine, "host or image")
      ->check(CLI::IsMember({"host", "image"}));
  boot->add_flag("--raw", view.raw, "Print the plain trace, one entry a line");
  boot->add_flag("--all", view.all, "Decoded, but every operation on its own line (no folding)");
  // allow_extra_args(false) makes each occurrence take exactly one value. Without it a repeatable
  // option would go on collecting, and in "--step X board.toml" the board would be taken for a
  // second step.
  boot->add_option("--step", view.steps, "Only this step's operations (repeatable)")
      ->allow_extra_args(false);
  boot->add_option("--register", view.registers,
                   "Only operations on and changes of this register or unit, e.g. "
                   "sb:0x04:0x104, pci:0:2.0+0x50, msr:0x610, sb:0x04 (repeatable)")
      ->allow_extra_args(false);
  boot->add_flag("--changed", view.changed, "Only the registers the boot changed");
  boot->add_flag("--tree", view.tree, "Only the bus tree the legacy-VGA walk numbered");
  boot->add_option("--sort", view.sort,
                   "The step summary in module order (order, the default) or longest first (time)")
      ->check(CLI::IsMember({"order", "time"}));
  boot->add_flag("--no-pager", view.noPager, "Do not page the output on a terminal");
  boot->add_flag(
      "--strict", view.strict,
      "Exit 1 also when a bounded wait of the module gave up (a PMC or power unit that "
      "never answered, a PM timer that stopped); the outcome line names each either way");
  boot->add_option("--format", bootArgs.format, "text or json")
      ->check(CLI::IsMember({"text", "json"}));
  boot->add_option("-o,--output", bootArgs.out, "Write to this file instead of stdout");
  // The option object is kept so that main can ask whether it was given; an empty text could mean
  // either that or an empty value.
  CLI::Option *bootLimit = boot->add_option(
      "--access-limit", engineChoice.accessLimitText,
      "Stop the boot after this many hardware accesses, 1 or more (default 10000000)");
  boot->add_flag("--flash", engineChoice.flash,
                 "Image engine: map the image as flash before memory is up (reads work, writes "
                 "are dropped)");
  boot->add_option("--image", engineChoice.image,
                   "Image engine: boot this build of the module instead of the build's own (a "
                   "PE32 or TE image; under pei-core a PE32 or its firmware file .ffs)");
  boot->add_option("--gdb", engineChoice.gdb,
                   "Image engine: stop before the module's first instruction and wait for gdb "
                   "on [HOST:]PORT (127.0.0.1 unless a host is given; docs/debugging.md)");
  boot->add_option("--foundation", engineChoice.foundation,
                   "Image engine: what dispatches the module, simulated (default) or pei-core "
                   "(the real PEI core of Debian's ovmf-ia32 package)")
      ->check(CLI::IsMember({"simulated", "pei-core"}));
  boot->add_option("--firmware", engineChoice.firmware,
                   "pei-core: the firmware file the core is read from "
                   "(default /usr/share/OVMF/OVMF32_CODE_4M.secboot.fd)");
  boot->add_flag("-v,--verbose", bootArgs.verbose,
                 "pei-core: also print what the core and the board producer did besides "
                 "(their debug output, their own accesses)");

  std::vector<std::string> diffInputs;
  std::string engineA, engineB;  // empty: not given
  CLI::App *diff = app.add_subcommand(
      "diff", "Compare two boards, one board on two engines, or two saved JSON boots");
  diff->footer(
      "Exit codes: 0 the boots and their boards are the same; 1 anything compared differs: the\n"
      "boots, or only their boards (same boot, different boards: the inputs are listed); 2 bad\n"
      "usage, input or output. See docs/cli.md.");
  diff->add_option("inputs", diffInputs, "Board files (.toml, or 'default') or saved boots (.json)")
      ->expected(1, 2);
  diff->add_option("--engine-a", engineA, "Engine for the first input")
      ->check(CLI::IsMember({"host", "image"}));
  diff->add_option("--engine-b", engineB, "Engine for the second input")
      ->check(CLI::IsMember({"host", "image"}));
  CLI::Option *diffLimit =
      diff->add_option("--access-limit", engineChoice.accessLimitText,
                       "Stop each boot after this many hardware accesses, 1 or more");
  // Adds the options diff and report have in common. The capture is by reference to engineChoice,
  // and `which` only fills the help text with the option that selects the image engine for that
  // command.
  const auto imageOptions = [&engineChoice](CLI::App *command, const char *which) {
    command
        ->add_option("--foundation", engineChoice.foundation,
                     std::string("Image engine (") + which +
                         "): what dispatches the module, simulated (default) or pei-core "
                         "(the real PEI core of Debian's ovmf-ia32 package)")
        ->check(CLI::IsMember({"simulated", "pei-core"}));
    command->add_option("--firmware", engineChoice.firmware,
                        "pei-core: the firmware file the core is read from "
                        "(default /usr/share/OVMF/OVMF32_CODE_4M.secboot.fd)");
    command->add_flag("--flash", engineChoice.flash,
                      std::string("Image engine (") + which +
                          "): map the image as flash before memory is up (reads work, writes "
                          "are dropped)");
  };
  imageOptions(diff, "--engine-a or --engine-b image");
  bool diffStat = false;
  diff->add_flag("--stat", diffStat, "The summary alone: outcomes, per-step change, counts");
  bool diffNoPager = false;
  diff->add_flag("--no-pager", diffNoPager, "Do not page the output on a terminal");

  SweepArguments sweepArgs;
  CLI::App *sweep = app.add_subcommand("sweep", "Run a board over every combination of settings");
  sweep->footer(
      "Exit codes: 0 the table was written (what each boot did shows in its outcome column);\n"
      "2 bad usage (a setting, a column, a filter), input or output. See docs/cli.md.");
  sweep->add_option("board", sweepArgs.board,
                    "Board file or scenario name (default: the built-in default board)");
  sweep->add_option("--set", sweepArgs.sets, "name=lo..hi or name=a,b,c (repeatable)")
      ->allow_extra_args(false);
  sweep->add_option("--strength", sweepArgs.strength,
                    "Boot a covering array of this strength (2 to 4): every pair (or t-tuple) of "
                    "values in at least one boot");
  sweep->add_option("--sample", sweepArgs.sample, "Boot this many random combinations");
  // Kept to set seedGiven later, so that --seed 0 can be told from no seed.
  CLI::Option *seed =
      sweep->add_option("--seed", sweepArgs.seed, "The seed of --sample (default 0)");
  sweep->add_option("--shard", sweepArgs.shard,
                    "Boot the K-th of N disjoint parts (K/N) and write it as JSON for sweep merge");
  sweep
      ->add_option("--format", sweepArgs.format,
                   "text (the decision table) or csv (a row per combination)")
      ->check(CLI::IsMember({"text", "csv"}));
  sweep->add_option("--threads", sweepArgs.threads, "Worker threads (default: one per processor)");
  sweep->add_option("-o,--output", sweepArgs.out, "Write to this file instead of stdout");
  sweep->add_option("--save-boards", sweepArgs.saveDir,
                    "Create this directory and write the board file of every combination into it");
  sweep
      ->add_option("--columns", sweepArgs.columns,
                   "Show only the outputs whose name holds one of these pieces (comma list)")
      ->allow_extra_args(false);
  sweep
      ->add_option("--register", sweepArgs.registers,
                   "Show this register (sb:0x04:0x104, pci:0:2.0+0x50, msr:0x610; repeatable)")
      ->allow_extra_args(false);
  sweep->add_flag("--transpose", sweepArgs.transpose, "A line per output, a column per row");
  sweep->add_option("--coverage", sweepArgs.coverage,
                    "Also boot every combination on the image engine and write what they reach "
                    "of the module's code to this LCOV tracefile");
  sweep->add_flag("--no-pager", sweepArgs.noPager, "Do not page the output on a terminal");
  SweepArguments mergeArgs;
  // A command inside sweep, so "sweep merge" marks both as parsed. The dispatch below depends on
  // that.
  CLI::App *merge = sweep->add_subcommand(
      "merge", "The table or CSV of a whole sweep from the parts its shards wrote");
  merge->footer(
      "Exit codes: 0 the table was written; 2 a part missing, given twice or of another sweep,\n"
      "bad usage or an output that cannot be written. See docs/cli.md.");
  merge->add_option("parts", mergeArgs.parts, "The parts (PART.json ...), every shard once")
      ->required();
  merge
      ->add_option("--format", mergeArgs.format,
                   "text (the decision table) or csv (a row per combination)")
      ->check(CLI::IsMember({"text", "csv"}));
  merge->add_option("-o,--output", mergeArgs.out, "Write to this file instead of stdout");
  merge
      ->add_option("--columns", mergeArgs.columns,
                   "Show only the outputs whose name holds one of these pieces (comma list)")
      ->allow_extra_args(false);
  merge
      ->add_option("--register", mergeArgs.registers,
                   "Show this register (sb:0x04:0x104, pci:0:2.0+0x50, msr:0x610; repeatable)")
      ->allow_extra_args(false);
  merge->add_flag("--transpose", mergeArgs.transpose, "A line per output, a column per row");
  merge->add_flag("--no-pager", mergeArgs.noPager, "Do not page the output on a terminal");

  std::string scenario, boardOut;
  bool list = false;
  CLI::App *boardCmd =
      app.add_subcommand("board", "Write the default board, or a named scenario, as a board file");
  boardCmd->footer(
      "Exit codes: 0 the board file or the list was written; 2 no such scenario, bad usage or an\n"
      "output that cannot be written. See docs/cli.md.");
  boardCmd->add_option("scenario", scenario, "Scenario name (default: the default board)");
  boardCmd->add_flag("--list", list, "List the scenario names");
  boardCmd->add_option("-o,--output", boardOut, "Write to this file instead of stdout");

  size_t functions = 20;
  CLI::App *inspect = app.add_subcommand("inspect", "Figures of the IA-32 image");
  inspect->footer(
      "Exit codes: 0 the figures were printed; 2 this build has no image, it cannot be read, or\n"
      "bad usage. See docs/cli.md.");
  inspect->add_option("--functions", functions, "How many functions to list");

  // Not required: with no input Report uses the default board, and expected(0, 2) leaves room for
  // a second one to compare.
  std::vector<std::string> reportInputs;
  std::string reportEngine = "host", reportOut;
  CLI::App *report = app.add_subcommand(
      "report", "Write one HTML page of a boot, or of two boots side by side (A B)");
  report->footer(
      "Exit codes: 0 the page was written, whatever the boots did (the page says whether one was\n"
      "flagged); 2 bad usage, input or output (nothing is written then). See docs/cli.md.");
  report
      ->add_option("inputs", reportInputs,
                   "A board file, 'default', a scenario or a saved boot (.json); two to compare")
      ->expected(0, 2);
  report->add_option("--engine", reportEngine, "host or image, for boards")
      ->check(CLI::IsMember({"host", "image"}));
  report->add_option("-o,--output", reportOut, "Write the page to this file instead of stdout");
  imageOptions(report, "--engine image");
  bool reportCoverage = false;
  report->add_flag("--coverage", reportCoverage,
                   "Add what each board reaches of the image's code: lines and branches per "
                   "step, and the unreached ones (booted on the image engine)");
  CLI::Option *reportLimit =
      report->add_option("--access-limit", engineChoice.accessLimitText,
                         "Stop each boot after this many hardware accesses, 1 or more");

  std::string coverageLimit;
#ifdef SIP_HAVE_IMAGE_ENGINE
  cli::CoverageArguments coverageArgs;
#endif
  // Registered in every build so that the name and its help exist. Its options are added only with
  // the image engine, and the dispatch refuses to run it without.
  CLI::App *coverage = app.add_subcommand(
      "coverage",
      "Which lines, functions and branches of the module the boards reach, as an LCOV tracefile");
  coverage->footer(
      "Exit codes: 0 the summary (and the tracefile) was written; 1 the kept list does not hold\n"
      "what the boards leave unreached (--unreached), or the engines' coverage differs where\n"
      "nothing explains it (--compare); 2 bad usage, input or output (nothing is written then).\n"
      "See docs/coverage.md and docs/cli.md.");
#ifdef SIP_HAVE_IMAGE_ENGINE
  coverage->add_option("boards", coverageArgs.boards,
                       "Board files or scenario names (default: the default board)");
  coverage->add_flag("--scenarios", coverageArgs.scenarios, "Every scenario board");
  coverage->add_option("--corpus", coverageArgs.corpus,
                       "Every board file in this directory (a fuzz corpus; inputs that are not "
                       "boards are skipped)");
  coverage
      ->add_option("--engine", coverageArgs.engine,
                   "image (the shipped image, the default) or host (the coverage preset's build)")
      ->check(CLI::IsMember({"host", "image"}));
  coverage
      ->add_option("--foundation", coverageArgs.foundation,
                   "Image engine: simulated (default) or pei-core (the real PEI core)")
      ->check(CLI::IsMember({"simulated", "pei-core"}));
  coverage->add_option("--firmware", coverageArgs.firmware,
                       "pei-core: the firmware file the core is read from");
  coverage->add_option("--image", coverageArgs.image,
                       "Image engine: another build's PE32, with its linker map (.map) and debug "
                       "companion (.debug) beside it");
  coverage->add_option("-o,--output", coverageArgs.out, "Write the LCOV tracefile here");
  coverage->add_flag("--compare", coverageArgs.compare,
                     "Boot every board on both engines and list the lines where their coverage "
                     "disagrees, and why (needs the coverage preset's build)");
  coverage->add_option("--unreached", coverageArgs.unreached,
                       "The kept list of unreached branches (coverage/unreached.txt): exit 1 when "
                       "a branch is unreached and not on it, or on it and reached");
  coverage->add_option("--access-limit", coverageLimit,
                       "Stop each boot after this many hardware accesses, 1 or more");
  coverage->add_flag("--no-pager", coverageArgs.noPager, "Do not page the output on a terminal");
#endif

  std::vector<std::string> helpTopic;
  CLI::App *help = app.add_subcommand("help", "Show the usage of siliconinit or of one command");
  help->footer("Exit codes: 0 the usage was printed; 2 no such command. See docs/cli.md.");
  help->add_option("command", helpTopic, "Command name (and one of its own: sweep merge)")
      ->expected(0, 2);

  // Done before parsing so that a mistyped command is reported as such, with the hint where to
  // find the list, and not as an unexpected argument.
  const std::string unknown = UnknownCommand(app, argc, argv);
  if (!unknown.empty()) {
    std::cerr << "siliconinit: unknown command '" << unknown << "' (siliconinit help lists them)\n";
    return ExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    return PrintOrFail(app.help());  // the command's, when a command asked
  } catch (const CLI::CallForAllHelp &) {
    return PrintOrFail(app.help("", CLI::AppFormatMode::All));
  } catch (const CLI::CallForVersion &) {
    return PrintOrFail(cli::VersionText() + "\n");
  } catch (const CLI::ParseError &e) {
    std::cerr << UsageMessage(app, e) << "\n";
    return ExitUsage;
  }
  try {
    // Sets the shared colour setting that Colour reads, so it comes before any command that
    // renders text.
    views::ParseColourMode(colour, &cli::Colour);  // one of the three: the option checks it
    // Only the running command's option can have a count, so the sum tells whether a limit was
    // given at all. The text is parsed here and not by CLI11, and a bad one is reported through
    // the handlers below.
    if (bootLimit->count() + diffLimit->count() + reportLimit->count() > 0) {
      engineChoice.accessLimit = cli::ParseAccessLimit(engineChoice.accessLimitText);
    }
    int code = ExitUsage;
    for (const CLI::App *command : {boot, diff, report}) {
      // Adds up over the three commands: once one of them was given --foundation or --firmware the
      // flag stays set.
      engineChoice.foundationGiven =
          engineChoice.foundationGiven ||
          command->count("--foundation") + command->count("--firmware") > 0;
    }
    if (*boot) {
      code = Boot(*boot, bootArgs, engineChoice);
    } else if (*diff) {
      code = Diff(diffInputs, engineA, engineB, engineChoice, diffStat, diffLimit->count() > 0,
                  diffNoPager);
    } else if (*merge) {
      code = SweepMerge(mergeArgs);
    } else if (*sweep) {
      sweepArgs.seedGiven = seed->count() > 0;
      // Checked here and not marked as required on the option, as sweep merge is parsed through
      // the same sweep command and takes no --set.
      if (sweepArgs.sets.empty()) {
        throw UsageError("sweep: --set is required (name=values; sweep --help)");
      }
      code = Sweep(sweepArgs);
    } else if (*boardCmd) {
      code = WriteBoardFile(scenario, list, boardOut);
    } else if (*inspect) {
      code = Inspect(functions);
    } else if (*report) {
      code = Report(*report, reportInputs, reportEngine, engineChoice, reportOut, reportCoverage);
    } else if (*coverage) {
#ifdef SIP_HAVE_IMAGE_ENGINE
      // Coverage has its own limit text and its own foundation, firmware and image fields, so
      // engineChoice plays no part in it.
      if (!coverageLimit.empty()) {
        coverageArgs.accessLimit = cli::ParseAccessLimit(coverageLimit);
      }
      code = cli::Coverage(coverageArgs);
#else
      throw UsageError("this build has no image (configure with SIP_IMAGE=ON)");
#endif
    } else if (*help) {
      code = Help(app, helpTopic);
    }
    // Output to stdout is buffered and can fail late, for example on a full disk. This check comes
    // after the command has finished and before its code is returned, so a truncated result ends
    // with 2 and not with 0 or 1.
    if (!cli::StdoutWritten()) {
      throw UsageError(std::string("stdout: cannot be written: ") + std::strerror(errno));
    }
    return code;
  } catch (const boardfile::BoardError &e) {
    std::cerr << "siliconinit: " << e.what() << "\n";
  } catch (const views::JsonError &e) {
    std::cerr << "siliconinit: " << e.what() << "\n";
  } catch (const sweep::SweepError &e) {
    std::cerr << "siliconinit: " << e.what() << "\n";
  } catch (const views::RegisterFilterError &e) {
    std::cerr << "siliconinit: " << e.what() << "\n";
  } catch (const views::OutputError &e) {
    std::cerr << "siliconinit: " << e.what() << "\n";
  } catch (const UsageError &e) {
    std::cerr << "siliconinit: " << e.what() << "\n";
  } catch (const std::exception &e) {
    std::cerr << "siliconinit: " << e.what() << "\n";
  }
  return ExitUsage;
}
