// boardfile_fuzz: the board-file parser on arbitrary text. It must not crash;
// every text it rejects must be rejected with a BoardError whose message
// names the file; every board it accepts must survive being written and read
// again unchanged (the writer's text is a fixed point).
// Non-ASCII text is fed too: outside comments the reader refuses it before
// the TOML parser sees it (that parser's non-ASCII whitespace test is not
// sound), and inside comments it reaches the parser as spaces. A `base` that
// names a file is read from the working directory; an error in it is
// reported through the fuzzed file's `base` key, so this file is named first.
#include <string>
#include <string_view>

#include "fuzz/FuzzInput.h"
#include "tools/boardfile/BoardFile.h"

namespace {

constexpr const char *FileName = "fuzz.toml";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  sim::Board board;
  try {
    board = boardfile::ParseBoard(text, FileName);
  } catch (const boardfile::BoardError &e) {
    const std::string message = e.what();
    fuzz::Check(message.rfind(FileName, 0) == 0, "a rejection names the board file first");
    fuzz::Check(message.size() > std::string(FileName).size() + 2,
                "a rejection says what is wrong");
    return 0;
  } catch (...) {
    fuzz::Fail("the parser rejects bad text only with a BoardError");
  }

  const std::string written = boardfile::WriteBoard(board);
  std::string again;
  try {
    again = boardfile::WriteBoard(boardfile::ParseBoard(written, "written.toml"));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n--- written board ---\n%s\n", e.what(), written.c_str());
    fuzz::Fail("a board the parser accepted is written as a board it accepts");
  }
  fuzz::Check(again == written, "writing and reading a board gives the same board");
  return 0;
}
