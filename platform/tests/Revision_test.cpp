// The revision ordinal over the whole revision ID table.
#include <gtest/gtest.h>

#include "platform/Revision.h"
#include "platform/Sideband.h"
#include "sim/Board.h"
#include "sim/HostEngine.h"

namespace {

void OpenWindow() {
  sip::SidebandWriteLegacy(sip::SidebandPortWindow, 0x27, 0xE0000001);
}

struct RevisionCase {
  uint8_t revisionId;
  uint32_t ordinal;
};

class Revision : public testing::TestWithParam<RevisionCase> {};

// The raw ID is checked beside the ordinal to show that folding leaves the byte alone: 0xBF gives
// ordinal 31, yet ReadRevisionId must still return 0xBF with its low bits.
TEST_P(Revision, FoldsIdIntoOrdinal) {
  sim::Board board;
  board.revisionId = GetParam().revisionId;
  sim::HostSession session(board);
  OpenWindow();
  EXPECT_EQ(sip::RevisionOrdinal(), GetParam().ordinal);
  EXPECT_EQ(sip::ReadRevisionId(), GetParam().revisionId);
}

// Bits 1:0 never count; bit 6 makes any ID unrecognized.
INSTANTIATE_TEST_SUITE_P(
    Table, Revision,
    testing::Values(RevisionCase{0x00, 0}, RevisionCase{0x03, 0}, RevisionCase{0x0C, 3},
                    RevisionCase{0x80, 4}, RevisionCase{0x10, 8}, RevisionCase{0x9C, 15},
                    RevisionCase{0x20, 16}, RevisionCase{0xA4, 21}, RevisionCase{0x30, 24},
                    RevisionCase{0xBC, 31}, RevisionCase{0xBF, 31}, RevisionCase{0x40, 32},
                    RevisionCase{0x7F, 32}, RevisionCase{0xC0, 32}, RevisionCase{0xFF, 32}));

// Every one of the 256 IDs against the row/column layout of the table.
TEST(RevisionTable, EveryIdMapsToItsRowAndColumn) {
  // Entries stand in ordinal order, not numeric order: bit 7 adds 4 to the ordinal, bit 4 adds 8
  // and bit 5 adds 16. Sorting the array would break the expectations.
  const uint8_t rows[8] = {0x00, 0x80, 0x10, 0x90, 0x20, 0xA0, 0x30, 0xB0};
  uint32_t expected[256];
  // Starting from 32 covers the 128 IDs with bit 6 set, which the row loops below never reach.
  for (uint32_t id = 0; id < 256; ++id) {
    expected[id] = 32;
  }
  for (uint32_t row = 0; row < 8; ++row) {
    for (uint32_t column = 0; column < 4; ++column) {
      for (uint32_t low = 0; low < 4; ++low) {
        // Bits 3:2 select the column, and the four values of low share one ordinal. ID 0x9C is row
        // 3 (0x90) plus column 3, so 3 * 4 + 3 = 15.
        expected[rows[row] + column * 4 + low] = row * 4 + column;
      }
    }
  }
  for (uint32_t id = 0; id < 256; ++id) {
    // The ID is set on the board before the session is built from it, so each pass gets its own
    // board and session and must open the window again.
    sim::Board board;
    board.revisionId = static_cast<uint8_t>(id);
    sim::HostSession session(board);
    OpenWindow();
    EXPECT_EQ(sip::RevisionOrdinal(), expected[id]) << "revision ID 0x" << std::hex << id;
  }
}

// Nothing is cached: a changed register gives the new ordinal.
TEST(RevisionTable, ReadsTheIdAfreshOnEveryCall) {
  sim::Board board;
  board.revisionId = 0x9C;
  sim::HostSession session(board);
  OpenWindow();
  EXPECT_EQ(sip::RevisionOrdinal(), 15u);
  session.platform().readFilter = [](const sim::Access &a, uint64_t model) -> uint64_t {
    // The address is 0xE0000000 + (31 << 15) + 8, the memory-mapped form of 0:31.0 offset 0x08.
    // Other reads keep the model's value, so the change from 15 to 16 comes from this register
    // alone.
    return a.address == 0xE00F8008u ? 0x20 : model;
  };
  EXPECT_EQ(sip::RevisionOrdinal(), 16u);
}

}  // namespace
