// What a report page must show of a boot, checked on a document tree: the
// page as written (read as XML) or the DOM a browser built from it.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "tools/tests/report/Dom.h"
#include "tools/views/BootModel.h"
#include "tools/views/Wording.h"

namespace report_test {

inline bool Has(const std::string &text, const std::string &piece) {
  return text.find(piece) != std::string::npos;
}

// One bar per step of the side ("" on a single page, "a" or "b" on a
// comparison), named, with its operation count and, where it has them, its
// waits and the reason it was skipped written out.
inline void CheckBars(const Document &d, const views::BootModel &m, const std::string &side) {
  const std::string sideTest = side.empty() ? "[not(@data-side)]" : "[@data-side='" + side + "']";
  const std::string bars = "//" + E("g") + Class("step") + sideTest;
  EXPECT_EQ(Select(d, bars).size(), m.steps.size()) << side;
  for (const views::StepSummary &s : m.steps) {
    const auto found = Select(d, bars + "[@data-step=" + Literal(s.name) + "]");
    ASSERT_EQ(found.size(), 1u) << side << " " << s.name;
    xmlNodePtr g = found[0];
    EXPECT_EQ(Select(d, E("rect") + Class("bar"), g).size(), 1u) << s.name;
    const auto title = Select(d, E("title"), g);
    ASSERT_EQ(title.size(), 1u) << s.name;
    EXPECT_TRUE(Has(Text(title[0]), s.name)) << Text(title[0]);
    std::string label;
    for (xmlNodePtr t : Select(d, E("text"), g)) {
      label += Text(t);
    }
    if (!s.entered) {
      EXPECT_TRUE(Has(label, "skipped: ")) << s.name << ": " << label;
      continue;
    }
    EXPECT_EQ(label.rfind(std::to_string(s.operations) + " op", 0), 0u) << s.name << ": " << label;
    // The first operation is in the tooltip.
    if (s.operations) {
      EXPECT_TRUE(Has(Text(title[0]), "first operations:")) << s.name;
    }
    if (s.time.waits) {
      EXPECT_TRUE(Has(label, "waits ")) << s.name << ": " << label;
    }
    if (!s.skipped.empty()) {
      EXPECT_TRUE(Has(Text(title[0]), "skipped: " + s.skipped)) << s.name;
    }
  }
  // The waits are hatched (a bar too short to split takes its largest part's look).
  if (m.total.waits) {
    EXPECT_FALSE(Select(d, bars + "/" + E("rect") + Class("wait")).empty()) << side;
  }
}

// Every function of the walk's tree as the views draw it (a long chain of
// like bridges folded into one item that counts them), each named by its own
// device.function with its IDs and bus numbers or why it has none, and the
// VGA path marked in words.
inline void CheckTree(const Document &d, const views::BootModel &m) {
  std::function<void(const views::TreeItem &)> visit = [&](const views::TreeItem &item) {
    if (item.node == nullptr) {
      const auto found = Select(
          d, "//" + E("li") + Class("fold") + "[" + E("span") + "=" + Literal(item.fold) + "]");
      EXPECT_EQ(found.size(), 1u) << item.fold;
      EXPECT_TRUE(Has(item.fold, std::to_string(item.folded) + " more level")) << item.fold;
      for (const views::TreeItem &c : item.children) {
        visit(c);
      }
      return;
    }
    const views::BusNode &n = *item.node;
    const auto found = Select(d, "//" + E("li") + "[@data-path=" + Literal(n.path) + "]");
    ASSERT_EQ(found.size(), 1u) << n.path;
    xmlNodePtr li = found[0];
    std::string own;  // the node's own line, without its children
    for (xmlNodePtr span : Select(d, E("span"), li)) {
      own += Text(span) + " ";
    }
    EXPECT_TRUE(Has(own, views::BusNodeName(n) + " ")) << n.path << ": " << own;
    EXPECT_TRUE(Has(own, views::BusNodeIds(n))) << n.path << ": " << own;
    if (n.numbered) {
      EXPECT_TRUE(Has(own, "bus " + std::to_string(n.secondary))) << n.path << ": " << own;
    }
    if (n.unnumbered) {
      EXPECT_TRUE(Has(own, "unnumbered: " + n.unnumberedWhy)) << n.path << ": " << own;
    }
    EXPECT_EQ(Has(own, n.vga ? "decided legacy VGA" : "on the VGA path"), n.onVgaPath) << n.path;
    EXPECT_EQ(Has(AttrOf(li, "class"), "vga-path"), n.onVgaPath) << n.path;
    if (item.slots && !n.absentDevices.empty()) {
      const std::string summary = std::to_string(n.absentDevices.size()) + " empty slot";
      bool said = false;
      for (xmlNodePtr child : Select(d, E("ul") + "/" + E("li") + Class("absent"), li)) {
        said |= Has(Text(child), summary);
      }
      EXPECT_TRUE(said) << n.path << " should say " << summary;
    }
    for (const views::TreeItem &c : item.children) {
      visit(c);
    }
  };
  for (const views::TreeItem &port : views::TreeItems(m.bus)) {
    visit(port);
  }
}

// The SMRAM regions before and after, each with its address written on it,
// and what became of it in words.
inline void CheckMap(const Document &d, const views::BootModel &m) {
  const views::SmramMap &s = m.smram;
  struct Row {
    const char *name;
    const std::vector<views::SmramRegion> *regions;
  };
  std::vector<Row> rows;
  if (s.rebuilt) {
    rows = {{"before", &s.before}, {"after", &s.after}};
  } else if (s.found) {
    rows = {{"as found", &s.before}};
  }
  EXPECT_EQ(Select(d, "//" + E("g") + Class("region")).size(),
            s.rebuilt ? s.before.size() + s.after.size() : s.before.size());
  for (const Row &row : rows) {
    for (size_t i = 0; i < row.regions->size(); ++i) {
      const views::SmramRegion &r = (*row.regions)[i];
      const std::string start = views::Hex(r.start, 8);
      const auto found = Select(d, "//" + E("g") + Class("region") + "[@data-row='" + row.name +
                                       "'][@data-start='" + start + "']");
      ASSERT_EQ(found.size(), 1u) << row.name << " " << start;
      std::string label;
      for (xmlNodePtr t : Select(d, E("text"), found[0])) {
        label += Text(t) + " ";
      }
      EXPECT_TRUE(Has(label, start)) << label;
      const bool dropped =
          row.regions == &s.before && s.rebuilt && s.fates[i] == views::SmramMap::Fate::Dropped;
      EXPECT_EQ(Has(label, "dropped"), dropped) << label;
      const bool block = row.regions == &s.after && static_cast<int>(i) == s.s3Block;
      EXPECT_EQ(Has(label, "S3 block"), block) << label;
    }
  }
  EXPECT_EQ(Select(d, "//" + E("table") + Class("hobs") + "//" + E("tr") + "[@data-kind]").size(),
            s.hobs.size());
}

}  // namespace report_test
