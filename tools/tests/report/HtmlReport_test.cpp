// The report page as written: well-formed XML, self-contained, showing every
// step, bus node and SMRAM region in words as well as in colour, in colours
// that keep their contrast.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include "sim/HostEngine.h"
#include "sim/Scenarios.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/tests/report/PageChecks.h"
#include "tools/views/Diff.h"
#include "tools/views/HtmlReport.h"
#include "tools/views/TextView.h"

namespace {

using namespace report_test;

std::vector<std::string> Matches(const std::string &text, const std::string &pattern, int group) {
  std::vector<std::string> found;
  const std::regex re(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    found.push_back((*it)[group].str());
  }
  return found;
}

struct Boot {
  sim::Board board;
  views::ReportBoot input;
  views::BootModel model;
};

Boot BootOn(const std::string &label, const sim::Board &board, uint64_t accessLimit = 0) {
  Boot b;
  b.board = board;
  sim::HostOptions options;
  if (accessLimit) {
    options.accessLimit = accessLimit;
  }
  b.input.label = label;
  b.input.engine = "host";
  b.input.result = sim::RunHost(b.board, options);
  b.model = views::BuildBootModel(b.input.result, &b.board);
  return b;
}

// More bridges than there are bus numbers: 31 behind the first root port,
// each with 31 below it; the walk leaves the last ones unnumbered.
sim::Board BusNumbersRunOut() {
  sim::Board board = boardfile::EmbeddedDefaultBoard();
  sim::PciFunction bridge;
  bridge.classCode = 0x0604;
  bridge.headerType = 0x01;
  std::vector<sim::PciFunction> &top = board.rootPorts[0].children;
  top.assign(31, bridge);
  for (uint8_t d = 0; d < 31; ++d) {
    top[d].device = d;
    top[d].children.assign(31, bridge);
    for (uint8_t e = 0; e < 31; ++e) {
      top[d].children[e].device = e;
    }
  }
  return board;
}

// Whatever the boot, the page is one well-formed document that fetches
// nothing and names every step, node and region.
TEST(HtmlReport, EveryBootMakesAWellFormedSelfContainedPage) {
  sim::Board strange = boardfile::EmbeddedDefaultBoard();
  strange.name = "<b>&\"'\x01";
  std::vector<Boot> boots;
  for (const char *name :
       {"default", "nested-bridges", "no-smram-hob", "pmc-bit31-stuck", "early-revision",
        "marker-hob-fails", "no-root-port", "igd-absent", "bridge-chain-254"}) {
    boots.push_back(BootOn(name, sim::ScenarioBoard(name)));
  }
  boots.push_back(BootOn("stopped after 100 accesses", boardfile::EmbeddedDefaultBoard(), 100));
  boots.push_back(BootOn("more bridges than bus numbers", BusNumbersRunOut()));
  boots.push_back(BootOn("<a name=\"x\">&amp; \x07</a>", strange));
  // A file name may hold bytes that are no UTF-8: a stray continuation
  // byte, a cut sequence, an overlong slash, an encoded surrogate.
  boots.push_back(BootOn("boards/\x80\xC3 \xC0\xAF \xED\xA0\x80 \xEF\xBF\xBE \u00b5.toml",
                         boardfile::EmbeddedDefaultBoard()));
  for (Boot &b : boots) {
    b.input.board = &b.board;
    const std::string html = views::HtmlReport(b.input);
    const Document d = ParseXml(html);
    ASSERT_TRUE(d) << b.input.label << ": " << d.error;
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"", 0), 0u);
    CheckBars(d, b.model, "");
    CheckTree(d, b.model);
    CheckMap(d, b.model);
    if (b.input.label == "more bridges than bus numbers") {
      EXPECT_FALSE(Select(d, "//" + E("li") + Class("unnumbered")).empty());
    }
    // A chain of 254 bridges is a few nested lists, not 254.
    const size_t folds = Select(d, "//" + E("li") + Class("fold")).size();
    EXPECT_EQ(folds, b.input.label == "bridge-chain-254" ? 1u : 0u) << b.input.label;
    EXPECT_TRUE(Select(d, "//" + E("ul") + "[count(ancestor::*[local-name()='ul']) > 12]").empty())
        << b.input.label << ": the tree nests deeper than a few levels";
    // The final state first, then the four pictures.
    std::vector<std::string> sections;
    for (xmlNodePtr s : Select(d, "//" + E("section"))) {
      sections.push_back(AttrOf(s, "id"));
    }
    EXPECT_EQ(sections, (std::vector<std::string>{"state", "chart", "bus", "smram", "registers"}));
    // Nothing is fetched or run: no script, no element that loads a
    // resource, no URL but the namespaces and the page's own patterns.
    EXPECT_TRUE(Select(d, "//" + E("script") + " | //" + E("link") + " | //" + E("img") + " | //" +
                              E("iframe") + " | //" + E("object") + " | //*[@src] | //*[@href]")
                    .empty())
        << b.input.label;
    const std::string noNamespaces =
        std::regex_replace(html, std::regex("xmlns=\"http://www.w3.org/[0-9]{4}/[a-z]+\""), "");
    for (const char *fetch : {"http:", "https:", "file:", "@import", "@font-face", "<script"}) {
      EXPECT_FALSE(Has(noNamespaces, fetch)) << b.input.label << " " << fetch;
    }
    for (const std::string &url : Matches(html, "url\\(([^)]*)\\)", 1)) {
      EXPECT_EQ(url.rfind('#', 0), 0u) << url;
    }
  }
}

// A saved boot can hold any HOB list: cut short anywhere, or with bytes
// changed, it still reads as far as it goes and makes a well-formed page.
TEST(HtmlReport, AnyHobListMakesAWellFormedPage) {
  const Boot b = BootOn("default", boardfile::EmbeddedDefaultBoard());
  const std::vector<uint8_t> &list = b.input.result.state.hobList;
  std::vector<std::vector<uint8_t>> lists;
  for (size_t n = 0; n <= list.size(); n += 3) {
    lists.emplace_back(list.begin(), list.begin() + static_cast<long>(n));
  }
  uint32_t seed = 12345;
  for (int i = 0; i < 150; ++i) {
    std::vector<uint8_t> changed = list;
    for (int k = 0; k < 3; ++k) {
      seed = seed * 1103515245u + 12345u;
      changed[(seed >> 8) % changed.size()] = static_cast<uint8_t>(seed >> 24);
    }
    lists.push_back(std::move(changed));
  }
  for (const std::vector<uint8_t> &hobs : lists) {
    views::ReportBoot input = b.input;
    input.result.state.hobList = hobs;
    const Document d = ParseXml(views::HtmlReport(input));
    ASSERT_TRUE(d) << hobs.size() << " bytes: " << d.error;
    const views::SmramMap m = views::BuildSmramMap(hobs, 0x1000);
    EXPECT_EQ(Select(d, "//" + E("table") + Class("hobs") + "//" + E("tr") + "[@data-kind]").size(),
              m.hobs.size());
  }
}

TEST(HtmlReport, RegistersAreListedByUnitOldToNew) {
  Boot b = BootOn("default", boardfile::EmbeddedDefaultBoard());
  b.input.board = &b.board;
  const Document d = ParseXml(views::HtmlReport(b.input));
  ASSERT_TRUE(d) << d.error;
  size_t rows = 0;
  for (const views::RegisterGroup &g : b.model.registers) {
    for (const views::RegisterChange &c : g.changes) {
      const auto found = Select(d, "//" + E("tr") + "[@data-register=" + Literal(c.label.id) + "]");
      ASSERT_EQ(found.size(), 1u) << c.label.id;
      const std::string row = Text(found[0]);
      EXPECT_TRUE(Has(row, views::Hex(c.after, c.label.digits))) << row;
      EXPECT_TRUE(Has(row, c.note)) << row;
      // The table sits under its unit's heading.
      const auto heading = Select(d, "preceding::" + E("h3") + "[1]", found[0]);
      ASSERT_EQ(heading.size(), 1u);
      EXPECT_EQ(Text(heading[0]), g.unit);
      ++rows;
    }
  }
  EXPECT_EQ(rows, b.model.changedRegisters);
  EXPECT_TRUE(Select(d, "//" + E("tr") + "[@data-register='pci:0:0.0+0xD0']").empty());
  // The summary at the top gives MSR 0x610 with its fields.
  const auto msr = Select(
      d, "//" + E("table") + Class("summary") + "//" + E("tr") + "[" + E("th") + "='MSR 0x610']");
  ASSERT_EQ(msr.size(), 1u);
  EXPECT_TRUE(Has(Text(msr[0]), "0x001481D5003880BC \u2014 limit 1 0x0BC enabled")) << Text(msr[0]);
  // And what became of the reservation and of legacy VGA, in a line each.
  const std::pair<std::string, std::string> lines[] = {
      {"SMRAM reservation", "rebuilt: 2 regions before, 2 after, the S3 block at 0x7B000000"},
      {"legacy VGA", b.model.bus.vga.text}};
  for (const auto &[what, value] : lines) {
    const auto row = Select(d, "//" + E("table") + Class("summary") + "//" + E("tr") + "[" +
                                   E("th") + "=" + Literal(what) + "]/" + E("td"));
    ASSERT_EQ(row.size(), 1u) << what;
    EXPECT_EQ(Text(row[0]), value);
  }
}

// The count of operations is the steps' operations added up, step markers
// left out, and every view gives that one number: the page's summary, the
// text summary's total and the diff's total.
TEST(HtmlReport, EveryViewCountsTheSameOperations) {
  for (const char *name : {"default", "early-revision", "pmc-bit31-stuck", "no-root-port"}) {
    SCOPED_TRACE(name);
    Boot b = BootOn(name, sim::ScenarioBoard(name));
    b.input.board = &b.board;
    size_t steps = 0;
    for (const views::StepSummary &s : b.model.steps) {
      steps += s.operations;
    }
    const std::string count = std::to_string(steps);
    const Document d = ParseXml(views::HtmlReport(b.input));
    ASSERT_TRUE(d) << d.error;
    const auto trace = Select(d, "//" + E("table") + Class("summary") + "//" + E("tr") + "[" +
                                     E("th") + "='trace']/" + E("td"));
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_TRUE(Has(Text(trace[0]), ", " + count + " operations,")) << Text(trace[0]);
    const std::string summary = views::RenderStepSummary(b.model, false);
    EXPECT_TRUE(std::regex_search(summary, std::regex("\ntotal +" + count + " "))) << summary;
    const std::string diff =
        views::DiffBoots({"a", b.input.result},
                         {"b", BootOn("e", sim::ScenarioBoard("strap-2")).input.result})
            .text;
    EXPECT_TRUE(std::regex_search(diff, std::regex("\n  total +" + count + " "))) << diff;
  }
}

// Two boots step by step: both bars of every step, the steps that differ
// marked in words, the registers that differ side by side.
TEST(HtmlReport, ComparisonAlignsStepsAndMarksDifferences) {
  struct Case {
    const char *a, *b;
    std::set<std::string> differing;
    std::vector<std::string> registers;  // some that must be listed
  };
  const Case cases[] = {
      {"default", "default", {}, {}},
      {"default",
       "early-revision",
       {"ApplyPunitRevisionSettings", "ApplyPunitProfile", "ApplyPunitDefaults", "ApplyPunitTables",
        "ApplyRevisionVariantBits", "SetPackagePowerLimit", "RunPmcCommand", "ApplyPort1BSetting",
        "ProgramSubsystemIds"},
       {"msr:0x610", "sb:0x04:0x0A"}},
      {"default", "no-root-port", {"RouteLegacyVga"}, {"pci:0:2.0+0x50"}},
  };
  for (const Case &c : cases) {
    Boot a = BootOn(c.a, sim::ScenarioBoard(c.a)), b = BootOn(c.b, sim::ScenarioBoard(c.b));
    a.input.board = &a.board;
    b.input.board = &b.board;
    const Document d = ParseXml(views::HtmlCompare(a.input, b.input));
    ASSERT_TRUE(d) << d.error;
    CheckBars(d, a.model, "a");
    CheckBars(d, b.model, "b");
    std::set<std::string> differing;
    for (xmlNodePtr row : Select(d, "//" + E("g") + Class("row") + Class("differs"))) {
      differing.insert(AttrOf(row, "data-step"));
      EXPECT_TRUE(Has(Text(row), "\u2260 differs")) << AttrOf(row, "data-step");
    }
    EXPECT_EQ(differing, c.differing) << c.a << " vs " << c.b;
    EXPECT_EQ(
        Select(d, "//" + E("table") + Class("step-differences") + "//" + E("tr") + "[@data-step]")
            .size(),
        c.differing.size());
    for (const std::string &id : c.registers) {
      const auto found = Select(d, "//" + E("tr") + "[@data-register='" + id + "']");
      ASSERT_EQ(found.size(), 1u) << id;
      EXPECT_EQ(Select(d, E("td"), found[0]).size(), 4u) << id;
    }
    if (c.differing.empty()) {
      EXPECT_TRUE(Select(d, "//" + E("tr") + "[@data-register]").empty());
    }
  }
}

// report --coverage: the summary as a section of the page, on its own and
// beside each side of a comparison, well formed whatever the source text holds.
TEST(HtmlReport, TheCoverageSectionListsEveryStepAndWhatItDidNotReach) {
  views::CoverageSection c;
  c.heading = "What default board reaches of the module's code";
  c.lines = {340, 366};
  c.branches = {173, 294};
  c.functions = {120, 122};
  c.steps = {
      {"ApplyPunitProfile", {12, 12}, {10, 10}, {}},
      {"RunPmcCommand",
       {57, 60},
       {29, 36},
       {"silicon/PmcCommand.cpp:95  `if (!RunPunitHandshake()) {` \u2014 jump to line 100 `}` "
        "never taken",
        "platform/Delay.cpp:58  `if (--readingsLeft == 0 && a < b) {` never ran"}}};
  Boot a = BootOn("default", sim::ScenarioBoard("default"));
  a.input.coverage = &c;
  const Document d = ParseXml(views::HtmlReport(a.input));
  ASSERT_TRUE(d) << d.error;
  const auto section = Select(d, "//" + E("section") + "[@id='coverage']");
  ASSERT_EQ(section.size(), 1u);
  EXPECT_TRUE(Has(Text(section[0]), "Lines 340 of 366 (92.9%), branches 173 of 294 (58.8%)"))
      << Text(section[0]);
  const auto rows =
      Select(d, "//" + E("table") + Class("coverage") + "//" + E("tr") + "[@data-step]");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(AttrOf(rows[1], "data-step"), "RunPmcCommand");
  EXPECT_TRUE(Has(Text(rows[1]), "29 of 36 (80.6%)"));
  EXPECT_EQ(AttrOf(rows[1], "class"), "unreached");
  EXPECT_EQ(AttrOf(rows[0], "class"), "");
  const auto unreached = Select(d, "//" + E("ul") + Class("unreached") + "/" + E("li"));
  ASSERT_EQ(unreached.size(), 2u);
  EXPECT_TRUE(Has(Text(unreached[1]), "--readingsLeft == 0 && a < b"));

  Boot b = BootOn("early-revision", sim::ScenarioBoard("early-revision"));
  b.input.coverage = &c;
  a.input.coverage = nullptr;
  const Document both = ParseXml(views::HtmlCompare(a.input, b.input));
  ASSERT_TRUE(both) << both.error;
  EXPECT_TRUE(Select(both, "//" + E("section") + "[@id='coverage-a']").empty());
  EXPECT_EQ(Select(both, "//" + E("section") + "[@id='coverage-b']").size(), 1u);
}

double Luminance(uint32_t rgb) {
  double sum = 0;
  const double weights[3] = {0.2126, 0.7152, 0.0722};
  for (int i = 0; i < 3; ++i) {
    const double c = ((rgb >> (16 - 8 * i)) & 0xFF) / 255.0;
    sum += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  return sum;
}

double Contrast(uint32_t a, uint32_t b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(HtmlReport, ContrastRatiosOfTheFormula) {
  EXPECT_NEAR(Contrast(0x000000, 0xFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(Contrast(0x777777, 0xFFFFFF), 4.48, 0.01);
  EXPECT_NEAR(Contrast(0xFFFFFF, 0xFFFFFF), 1.0, 1e-9);
}

// Text stands out from its background by 4.5:1 and marks from the page by
// 3:1 (WCAG AA); the page uses no colour outside this list.
TEST(HtmlReport, ColoursKeepTheirContrast) {
  std::set<std::string> vetted;
  for (const views::ColourPair &p : views::ReportColours()) {
    const double ratio = Contrast(p.foreground, p.background);
    EXPECT_GE(ratio, p.text ? 4.5 : 3.0) << p.use << ": " << ratio;
    char hex[2][8];
    std::snprintf(hex[0], sizeof hex[0], "#%06X", p.foreground);
    std::snprintf(hex[1], sizeof hex[1], "#%06X", p.background);
    vetted.insert(hex[0]);
    vetted.insert(hex[1]);
  }
  Boot a = BootOn("default", boardfile::EmbeddedDefaultBoard());
  Boot b = BootOn("early-revision", sim::ScenarioBoard("early-revision"));
  for (const std::string &html :
       {views::HtmlReport(a.input), views::HtmlCompare(a.input, b.input)}) {
    std::set<std::string> used;
    for (const std::string &colour : Matches(html, "#[0-9A-Fa-f]{3,6}\\b", 0)) {
      used.insert(colour);
    }
    ASSERT_FALSE(used.empty());
    for (const std::string &colour : used) {
      EXPECT_EQ(vetted.count(colour), 1u) << colour << " is used but not in the checked palette";
    }
  }
}

}  // namespace
