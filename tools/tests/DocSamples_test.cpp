// The sample outputs of the README and docs/ are what the built siliconinit
// prints: a step that changes a count, a time or a line makes them fail, and
// the failure prints the sample as it should read.
//
// A sample is a code block (fenced, or indented four spaces) whose first line
// is `$ siliconinit ARGS`, or one that follows a comment naming the command:
// `<!-- output of: siliconinit ARGS -->` (a block showing part of an output,
// or whose `$` line abbreviates the command). Its other lines are lines the
// command prints, in order; a line `...` (at any indent) stands for any lines left out, and
// the lines between two such are consecutive in the output. Commands run in
// a scratch folder where boards/ is the source tree's, with NO_COLOR set.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Sample {
  int line = 0;         // of the block's first line in the file
  std::string command;  // "siliconinit boot --tree"
  int firstShown = 0;   // file line of shown[0]
  std::vector<std::string> shown;
  std::string indent;  // as the file has the block
};

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

size_t IndentOf(const std::string &s) {
  return s.find_first_not_of(' ');
}

const std::regex &OutputOf() {
  static const std::regex re(R"(^\s*<!-- output of: (siliconinit .*) -->\s*$)");
  return re;
}

// The samples of one markdown file.
std::vector<Sample> Samples(const std::vector<std::string> &lines) {
  std::vector<Sample> samples;
  auto add = [&](size_t opener, size_t first, std::vector<std::string> block,
                 const std::string &indent) {
    std::string marker;
    for (size_t k = opener; k-- > 0;) {
      if (Trimmed(lines[k]).empty()) {
        continue;
      }
      std::smatch m;
      if (std::regex_match(lines[k], m, OutputOf())) {
        marker = m[1];
      }
      break;
    }
    while (!block.empty() && Trimmed(block.back()).empty()) {
      block.pop_back();
    }
    Sample s;
    s.line = static_cast<int>(first) + 1;
    s.indent = indent;
    size_t from = 0;
    if (!block.empty() && block[0].rfind("$ ", 0) == 0) {
      s.command = block[0].substr(2);
      from = 1;
    }
    if (!marker.empty()) {
      s.command = marker;
    }
    if (s.command.rfind("siliconinit ", 0) != 0) {
      return;
    }
    for (size_t k = from; k < block.size(); ++k) {
      if (block[k].rfind("$ ", 0) == 0) {
        return;  // a session of several commands: not a sample
      }
    }
    s.firstShown = s.line + static_cast<int>(from);
    s.shown.assign(block.begin() + static_cast<long>(from), block.end());
    samples.push_back(std::move(s));
  };
  for (size_t i = 0; i < lines.size();) {
    const std::string &line = lines[i];
    const size_t indent = IndentOf(line);
    if (indent != std::string::npos && line.compare(indent, 3, "```") == 0) {
      const std::string fence = line.substr(0, indent) + "```";
      std::vector<std::string> block;
      size_t j = i + 1;
      for (; j < lines.size() && Trimmed(lines[j]) != fence; ++j) {
        block.push_back(lines[j].substr(std::min(indent, IndentOf(lines[j] + "x"))));
      }
      add(i, i + 1, block, line.substr(0, indent));
      i = j + 1;
      continue;
    }
    const bool startsBlock = i == 0 || Trimmed(lines[i - 1]).empty();
    if (startsBlock && line.rfind("    ", 0) == 0 && indent != std::string::npos) {
      std::vector<std::string> block;
      size_t j = i;
      for (; j < lines.size() && (lines[j].rfind("    ", 0) == 0 || Trimmed(lines[j]).empty());
           ++j) {
        block.push_back(Trimmed(lines[j]).empty() ? "" : lines[j].substr(4));
      }
      add(i, i, block, "    ");
      i = j;
      continue;
    }
    ++i;
  }
  return samples;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(Trimmed(line));
  }
  return lines;
}

// What the command prints, stdout and stderr together.
std::string Output(const std::string &command, const fs::path &dir) {
  const std::string line =
      std::regex_replace(command, std::regex(R"((^|&& )siliconinit )"), "$1" SIP_SILICONINIT " ");
  const fs::path out = dir / "output";
  fs::remove(out);
  const std::string shell =
      "cd '" + dir.string() + "' && (NO_COLOR=1 " + line + ") >'" + out.string() + "' 2>&1";
  const int status = std::system(shell.c_str());
  EXPECT_TRUE(WIFEXITED(status)) << shell;
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Digits as one mark: a line whose counts or times changed still pairs with
// its sample line.
std::string Shape(const std::string &s) {
  return std::regex_replace(s, std::regex("[0-9]+(\\.[0-9]+)?"), "#");
}

size_t CommonPrefix(const std::string &a, const std::string &b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) {
    ++n;
  }
  return n;
}

// Where `segment` appears as consecutive lines of `output` at or after
// `from`, or npos.
size_t Find(const std::vector<std::string> &output, const std::vector<std::string> &segment,
            size_t from) {
  for (size_t p = from; p + segment.size() <= output.size(); ++p) {
    if (std::equal(segment.begin(), segment.end(), output.begin() + static_cast<long>(p))) {
      return p;
    }
  }
  return std::string::npos;
}

// The output line a sample line most likely became, at or after `from`: the
// line itself, else the first of its shape, else the one sharing the longest
// start with it; npos when none shares anything.
size_t Nearest(const std::vector<std::string> &output, const std::string &line, size_t from) {
  for (size_t p = from; p < output.size(); ++p) {
    if (output[p] == line) {
      return p;
    }
  }
  const std::string shape = Shape(line);
  for (size_t p = from; p < output.size(); ++p) {
    if (Shape(output[p]) == shape) {
      return p;
    }
  }
  size_t best = std::string::npos, bestLength = 0;
  for (size_t p = from; p < output.size(); ++p) {
    const size_t n = CommonPrefix(output[p], line);
    if (n > bestLength) {
      best = p;
      bestLength = n;
    }
  }
  return best;
}

// "...", at any indent: lines left out.
bool IsGap(const std::string &line) {
  const std::string t = Trimmed(line);
  return t.size() >= 3 && t.compare(t.size() - 3, 3, "...") == 0 &&
         t.find_first_not_of(' ') == t.size() - 3;
}

// Whether the sample shows what the command printed; `fixed` is the sample
// as it should read: each line that differs replaced by the output line it
// became, a `...` added where the output has lines the sample runs over.
bool Check(const Sample &sample, const std::vector<std::string> &output,
           std::vector<std::string> *fixed) {
  std::vector<std::vector<std::string>> segments(1);
  std::vector<std::string> gaps;
  for (const std::string &line : sample.shown) {
    if (IsGap(line)) {
      gaps.push_back(line);
      segments.emplace_back();
    } else {
      segments.back().push_back(Trimmed(line));
    }
  }
  fixed->clear();
  bool ok = true;
  size_t cursor = 0;
  for (size_t k = 0; k < segments.size(); ++k) {
    if (k > 0) {
      fixed->push_back(gaps[k - 1]);
    }
    const std::vector<std::string> &lines = segments[k];
    const size_t at = Find(output, lines, cursor);
    if (at != std::string::npos) {
      fixed->insert(fixed->end(), lines.begin(), lines.end());
      cursor = at + lines.size();
      continue;
    }
    ok = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      const size_t near = Nearest(output, lines[i], cursor);
      if (near == std::string::npos) {
        fixed->push_back(lines[i] + "    <- printed nowhere after the line above");
        continue;
      }
      if (i > 0 && near != cursor) {
        fixed->push_back("...");
      }
      fixed->push_back(output[near]);
      cursor = near + 1;
    }
  }
  return ok;
}

std::vector<std::string> MarkdownFiles() {
  std::vector<std::string> files{SIP_DOCS_DIR "/../README.md"};
  std::vector<std::string> docs;
  for (const fs::directory_entry &e : fs::directory_iterator(SIP_DOCS_DIR)) {
    if (e.path().extension() == ".md") {
      docs.push_back(e.path().string());
    }
  }
  std::sort(docs.begin(), docs.end());
  files.insert(files.end(), docs.begin(), docs.end());
  return files;
}

std::string Shown(const std::string &path) {
  const fs::path p = fs::weakly_canonical(path);
  const fs::path root = fs::weakly_canonical(fs::path(SIP_DOCS_DIR).parent_path());
  return p.lexically_relative(root).string();
}

#ifndef SIP_HAVE_IMAGE_ENGINE
// Coverage (coverage, sweep --coverage, report --coverage) is read from boots
// of the image, so a build without it prints none of those samples.
bool NeedsImageEngine(const std::string &command) {
  return std::regex_search(command,
                           std::regex(R"(--engine(-[ab])? image|--foundation|inspect|coverage)"));
}
#endif

class DocSamples : public ::testing::TestWithParam<std::string> {};

TEST_P(DocSamples, ShowWhatTheCommandPrints) {
  const std::string path = GetParam();
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  const fs::path dir =
      fs::temp_directory_path() /
      ("siliconinit-samples-" + std::to_string(::getpid()) + "-" + fs::path(path).stem().string());
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_directory_symlink(SIP_BOARDS_DIR, dir / "boards");
  for (const Sample &sample : Samples(lines)) {
#ifndef SIP_HAVE_IMAGE_ENGINE
    if (NeedsImageEngine(sample.command)) {
      continue;
    }
#endif
    const std::vector<std::string> output = Lines(Output(sample.command, dir));
    std::vector<std::string> fixed;
    if (!Check(sample, output, &fixed)) {
      std::string text;
      for (const std::string &line : fixed) {
        text += line.empty() ? "\n" : sample.indent + line + "\n";
      }
      ADD_FAILURE() << Shown(path) << ":" << sample.firstShown << ": the sample of `"
                    << sample.command << "` is not what it prints; it should read (lines "
                    << sample.firstShown << "-"
                    << sample.firstShown + static_cast<int>(sample.shown.size()) - 1 << "):\n"
                    << text;
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Docs, DocSamples, ::testing::ValuesIn(MarkdownFiles()),
                         [](const ::testing::TestParamInfo<std::string> &file) {
                           std::string name = fs::path(file.param).stem().string();
                           std::replace_if(
                               name.begin(), name.end(),
                               [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                               '_');
                           return name;
                         });

// The README and the command-line guide show samples, and the reader finds
// them (a change of the block syntax would otherwise check nothing).
TEST(DocSamples, AreFoundInTheReadmeAndTheGuide) {
  for (const char *path : {SIP_DOCS_DIR "/../README.md", SIP_DOCS_DIR "/cli.md"}) {
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    EXPECT_FALSE(Samples(lines).empty()) << path << ": no sample found";
  }
}

// The fix: a changed count replaced, a line the sample skipped marked with
// `...`, a line printed nowhere said so; lines out of order fail.
TEST(DocSamples, FailurePrintsTheSampleAsItShouldRead) {
  Sample s;
  s.shown = {"Outcome: 621 trace entries", "...", "total  446", "end", "gone"};
  const std::vector<std::string> output = {
      "header", "Outcome: 622 trace entries", "a", "total  447", "new", "end"};
  std::vector<std::string> fixed;
  EXPECT_FALSE(Check(s, output, &fixed));
  EXPECT_EQ(fixed,
            (std::vector<std::string>{"Outcome: 622 trace entries", "...", "total  447", "...",
                                      "end", "gone    <- printed nowhere after the line above"}));
  s.shown = {"Outcome: 622 trace entries", "...", "total  447", "new", "end"};
  EXPECT_TRUE(Check(s, output, &fixed));
  s.shown = {"a", "Outcome: 622 trace entries"};  // out of order
  EXPECT_FALSE(Check(s, output, &fixed));
}

}  // namespace
