// The report as a real browser renders it: chromium, headless, takes a
// screenshot of the default board's report and of a comparison, and dumps
// the DOM it built, which must hold one bar per step, every node of the bus
// tree and every SMRAM region with its address. The browser is the one on
// PATH (chromium or chromium-browser) or the one SIP_CHROMIUM names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "sim/HostEngine.h"
#include "tools/boardfile/BoardFile.h"
#include "tools/tests/report/PageChecks.h"

namespace {

using namespace report_test;

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string FindBrowser() {
  const char *chosen = std::getenv("SIP_CHROMIUM");
  if (chosen != nullptr && *chosen) {
    return chosen;
  }
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    for (const char *name : {"chromium", "chromium-browser"}) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
  }
  return "";
}

// A decoded screenshot.
struct Picture {
  uint32_t headerWidth = 0, headerHeight = 0;  // from the IHDR chunk
  unsigned width = 0, height = 0;              // as decoded
  std::vector<uint8_t> rgb;
};

uint32_t Be32(const std::string &b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 8 |
         static_cast<uint8_t>(b[at + 3]);
}

// The header read by hand, the pixels by the PNG library.
Picture ReadPng(const std::string &path) {
  Picture p;
  const std::string bytes = Slurp(path);
  const std::string signature = "\x89PNG\r\n\x1a\n";
  if (bytes.size() < 24 || bytes.compare(0, 8, signature) != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    ADD_FAILURE() << path << " is not a PNG";
    return p;
  }
  p.headerWidth = Be32(bytes, 16);
  p.headerHeight = Be32(bytes, 20);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << path << ": " << image.message;
    return p;
  }
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << path << ": " << image.message;
    p.rgb.clear();
    return p;
  }
  p.width = image.width;
  p.height = image.height;
  return p;
}

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/siliconinit-browser-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    browser_ = FindBrowser();
    ASSERT_FALSE(browser_.empty())
        << "no chromium on PATH: install it (scripts/deps.sh) or set SIP_CHROMIUM";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  // Runs `argv` in a process group of its own, its output into `out`, its
  // errors into a log; the exit status. A browser that has not finished
  // after two minutes is stopped with everything it started, and fails.
  int Run(const std::vector<std::string> &argv, const std::string &out) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(Path("stderr.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (o < 0 || e < 0) {
        ::_exit(127);
      }
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char *> args;
      for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    int status = 0;
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
      if (waited == 120 * 20) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << argv[0] << " did not finish";
        return -1;
      }
      ::usleep(50 * 1000);
    }
    // What the browser left running (its helpers) ends with it.
    ::kill(-pid, SIGKILL);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Log() const { return Slurp(Path("stderr.log")); }

  // A fresh profile for every run; no network, no first-run work. The
  // sandbox cannot run as root, and only then is it switched off.
  std::vector<std::string> Chromium(const std::vector<std::string> &extra) {
    const std::string profile = Path("profile-" + std::to_string(++runs_));
    std::filesystem::create_directory(profile);
    std::vector<std::string> argv = {browser_,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--hide-scrollbars",
                                     "--force-device-scale-factor=1",
                                     "--user-data-dir=" + profile};
    if (::geteuid() == 0) {
      argv.push_back("--no-sandbox");
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  std::string Report(const std::vector<std::string> &inputs, const std::string &name) {
    std::vector<std::string> argv = {SIP_SILICONINIT, "report"};
    argv.insert(argv.end(), inputs.begin(), inputs.end());
    const std::string page = Path(name);
    argv.insert(argv.end(), {"-o", page});
    EXPECT_EQ(Run(argv, Path("report.out")), 0) << Log();
    return page;
  }

  Document Dom(const std::string &page) {
    const std::string out = Path("dom.html");
    EXPECT_EQ(Run(Chromium({"--dump-dom", "file://" + page}), out), 0) << Log();
    const std::string dom = Slurp(out);
    EXPECT_TRUE(Has(dom, "</html>")) << "no DOM dumped:\n" << Log();
    return ParseHtml(dom);
  }

  Picture Screenshot(const std::string &page, unsigned width, unsigned height) {
    const std::string png = Path("shot-" + std::to_string(runs_ + 1) + ".png");
    EXPECT_EQ(Run(Chromium({"--window-size=" + std::to_string(width) + "," + std::to_string(height),
                            "--screenshot=" + png, "file://" + page}),
                  Path("shot.out")),
              0)
        << Log();
    return ReadPng(png);
  }

  std::string dir_, browser_;
  unsigned runs_ = 0;
};

// Not blank: the size asked for, many colours (text is anti-aliased), and
// ink on a fair share of the page in every quarter from top to bottom.
void ExpectAPicture(const Picture &p, unsigned width, unsigned height) {
  EXPECT_EQ(p.headerWidth, width);
  EXPECT_EQ(p.headerHeight, height);
  ASSERT_EQ(p.width, width);
  ASSERT_EQ(p.height, height);
  ASSERT_EQ(p.rgb.size(), size_t{width} * height * 3);
  const uint8_t *background = &p.rgb[0];
  std::set<uint32_t> colours;
  size_t inked[4] = {};
  for (size_t y = 0; y < height; ++y) {
    for (size_t x = 0; x < width; ++x) {
      const uint8_t *px = &p.rgb[(y * width + x) * 3];
      colours.insert(static_cast<uint32_t>(px[0]) << 16 | px[1] << 8 | px[2]);
      inked[y * 4 / height] +=
          px[0] != background[0] || px[1] != background[1] || px[2] != background[2];
    }
  }
  EXPECT_GE(colours.size(), 32u);
  const double quarter = static_cast<double>(width) * height / 4;
  for (int q = 0; q < 4; ++q) {
    EXPECT_GT(inked[q] / quarter, 0.01) << "quarter " << q << " is blank";
    EXPECT_LT(inked[q] / quarter, 0.8) << "quarter " << q << " is all ink";
  }
}

views::BootModel DefaultModel() {
  const sim::Board board = boardfile::EmbeddedDefaultBoard();
  return views::BuildBootModel(sim::RunHost(board), &board);
}

TEST_F(Browser, DefaultReportRendersAndItsDomHoldsEveryStepNodeAndRegion) {
  const std::string page = Report({}, "boot.html");
  ExpectAPicture(Screenshot(page, 1160, 1400), 1160, 1400);
  const Document d = Dom(page);
  ASSERT_TRUE(d) << d.error;
  const views::BootModel m = DefaultModel();
  CheckBars(d, m, "");
  CheckTree(d, m);
  CheckMap(d, m);
  // The controller that decided legacy VGA, tagged in the browser's DOM.
  const auto decided =
      Select(d, "//" + E("li") + Class("vga-path") + "[" + E("span") + "='decided legacy VGA']");
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(AttrOf(decided[0], "data-path"), "0:28.0/0.0/0.0");
}

TEST_F(Browser, ComparisonRendersBothChartsStepByStep) {
  const std::string board = Path("early-revision.toml");
  ASSERT_EQ(Run({SIP_SILICONINIT, "board", "early-revision", "-o", board}, Path("board.out")), 0)
      << Log();
  const std::string page = Report({"default", board}, "compare.html");
  ExpectAPicture(Screenshot(page, 1160, 1400), 1160, 1400);
  const Document d = Dom(page);
  ASSERT_TRUE(d) << d.error;
  const sim::Board early = boardfile::ParseBoard(Slurp(board), board);
  CheckBars(d, DefaultModel(), "a");
  CheckBars(d, views::BuildBootModel(sim::RunHost(early), &early), "b");
  std::set<std::string> differing;
  for (xmlNodePtr row : Select(d, "//" + E("g") + Class("row") + Class("differs"))) {
    differing.insert(AttrOf(row, "data-step"));
  }
  EXPECT_EQ(differing.count("ApplyPunitRevisionSettings"), 1u);
  EXPECT_EQ(differing.count("ConfigureGpioPads"), 0u);
  EXPECT_EQ(Select(d, "//" + E("tr") + "[@data-register='msr:0x610']").size(), 1u);
}

// What the browser laid out, measured by a script added to a copy of the
// page (the page itself runs none): the page's width, every element whose
// content runs past its box, every chart label outside its chart or cut,
// and which table cells and chart labels are in the colours that mark a
// difference. One record a line.
const char *const LayoutProbe = R"(<script>(function () {
  const out = ['page ' + document.documentElement.scrollWidth];
  for (const el of document.body.querySelectorAll('*')) {
    if (!el.closest('svg') && el.clientWidth > 0 && el.scrollWidth > el.clientWidth + 1) {
      out.push('overflow ' + el.tagName + ' ' + el.textContent.replace(/\s+/g, ' ').slice(0, 80));
    }
  }
  for (const svg of document.querySelectorAll('svg.chart')) {
    const box = svg.getBoundingClientRect();
    for (const t of svg.querySelectorAll('text')) {
      const r = t.getBoundingClientRect();
      if (r.right > box.right + 0.5 || r.left < box.left - 0.5) out.push('outside ' + t.textContent);
      if (t.textContent.includes('\u2026')) out.push('cut ' + t.textContent);
    }
  }
  // What is drawn in the colours of a difference: text (an SVG text's fill)
  // or a cell's background.
  const marked = (el) => {
    const s = getComputedStyle(el);
    return (el.closest('svg') ? s.fill : s.color) === 'rgb(168, 0, 28)' ||
           s.backgroundColor === 'rgb(252, 232, 236)';
  };
  for (const table of document.querySelectorAll('table.compare, table.register-differences')) {
    for (const row of table.rows) {
      if (row.cells[1].tagName === 'TD') {
        out.push('row ' + table.classList[0] + ' ' + Array.from(row.cells, (c) =>
            (marked(c) ? '1' : '0') + c.textContent.replace(/\s+/g, ' ').trim()).join('\t'));
      }
    }
  }
  for (const t of document.querySelectorAll('svg.chart g.row g.step > text')) {
    out.push('label ' + (marked(t) ? '1' : '0') + ' ' + t.closest('g.row').dataset.step + '\t' +
             t.closest('g.step').dataset.side + '\t' + t.textContent);
  }
  const pre = document.createElement('pre');
  pre.id = 'probe';
  pre.textContent = out.join('\n');
  document.body.appendChild(pre);
})();</script>)";

std::vector<std::string> Split(const std::string &text, char at) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, at)) {
    parts.push_back(part);
  }
  return parts;
}

// The compare page on a 1200-pixel window: nothing runs past the page or
// its box, no label is cut, and the colours that mark a difference sit on
// the values that differ and nowhere else (not on a row's heading, not on
// a register's name, not on the half of a register that agrees, not on a
// chart label that reads the same on both sides).
TEST_F(Browser, ComparisonFitsItsPageAndColoursOnlyWhatDiffers) {
  const std::vector<std::vector<std::string>> pairs = {{"default", "early-revision"},
                                                       {"pmc-bit31-stuck", "no-root-port"},
                                                       {"nested-bridges", "no-smram-hob"}};
  for (const std::vector<std::string> &pair : pairs) {
    SCOPED_TRACE(pair[0] + " vs " + pair[1]);
    std::string html = Slurp(Report(pair, "compare.html"));
    const size_t end = html.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    html.insert(end, LayoutProbe);
    const std::string probed = Path("probed.html");
    std::ofstream(probed) << html;
    const std::string out = Path("dom.html");
    ASSERT_EQ(Run(Chromium({"--window-size=1200,1400", "--dump-dom", "file://" + probed}), out), 0)
        << Log();
    const Document d = ParseHtml(Slurp(out));
    ASSERT_TRUE(d) << d.error;
    const auto probe = Select(d, "//" + E("pre") + "[@id='probe']");
    ASSERT_EQ(probe.size(), 1u) << "the probe did not run:\n" << Log();
    std::map<std::string, std::map<std::string, std::pair<bool, std::string>>> labels;
    size_t rows = 0;
    for (const std::string &line : Split(Text(probe[0]), '\n')) {
      const std::string kind = line.substr(0, line.find(' '));
      const std::string rest = line.substr(kind.size() + 1);
      if (kind == "page") {
        EXPECT_LE(std::stoi(rest), 1200) << "the page scrolls sideways";
      } else if (kind == "overflow" || kind == "outside" || kind == "cut") {
        ADD_FAILURE() << line;
      } else if (kind == "label") {
        const std::vector<std::string> f = Split(rest.substr(2), '\t');
        ASSERT_EQ(f.size(), 3u) << line;
        auto &lane = labels[f[0]][f[1]];
        lane.first = lane.first || rest[0] == '1';
        lane.second += f[2];
      } else if (kind == "row") {
        ++rows;
        const std::string table = rest.substr(0, rest.find(' '));
        std::vector<std::string> cells = Split(rest.substr(table.size() + 1), '\t');
        std::vector<bool> marks;
        for (std::string &c : cells) {
          marks.push_back(c[0] == '1');
          c.erase(0, 1);
        }
        if (table == "summary") {  // what | A | B | mark
          ASSERT_EQ(cells.size(), 4u) << line;
          const bool differs = cells[1] != cells[2];
          EXPECT_FALSE(marks[0]) << "a row's heading is not marked: " << line;
          EXPECT_EQ(marks[1], differs) << line;
          EXPECT_EQ(marks[2], differs) << line;
          EXPECT_EQ(marks[3], differs) << line;
        } else {  // register | name | before | after
          ASSERT_EQ(cells.size(), 4u) << line;
          EXPECT_FALSE(marks[0] || marks[1]) << "a register's name is not marked: " << line;
          for (size_t i : {size_t{2}, size_t{3}}) {
            EXPECT_EQ(marks[i], cells[i].rfind("\u2260 A ", 0) == 0) << line;
          }
        }
      }
    }
    EXPECT_GT(rows, 10u);
    ASSERT_FALSE(labels.empty());
    for (const auto &[step, lanes] : labels) {
      if (lanes.size() != 2) {
        continue;
      }
      const auto &a = lanes.at("a"), &b = lanes.at("b");
      const bool differs = a.second != b.second;
      EXPECT_EQ(a.first, differs) << step << ": " << a.second << " / " << b.second;
      EXPECT_EQ(b.first, differs) << step << ": " << a.second << " / " << b.second;
    }
  }
}

}  // namespace
