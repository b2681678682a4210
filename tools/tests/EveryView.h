// Every view of one boot as text, for the tests that scan what the views
// print: the decoded trace folded and unfolded, the bus tree, the register
// changes, a diff against another boot and the report page.
#pragma once

#include <string>

#include "sim/HostEngine.h"
#include "tools/views/Diff.h"
#include "tools/views/HtmlReport.h"
#include "tools/views/TextView.h"

namespace viewstest {

inline std::string EveryView(const std::string &name, const sim::Board &board,
                             const sim::BootResult &r, const sim::BootResult &other) {
  views::RenderOptions options;
  options.boardInputs = &board;
  std::string text = views::RenderBoot(r, options);
  options.all = true;
  text += views::RenderBoot(r, options);
  options.all = false;
  options.tree = true;
  text += views::RenderBoot(r, options);
  options.tree = false;
  options.changedOnly = true;
  text += views::RenderBoot(r, options);
  text += views::DiffBoots({"a", other}, {"b", r}).text;
  views::ReportBoot boot;
  boot.label = name;
  boot.engine = "host";
  boot.board = &board;
  boot.result = r;
  return text + views::HtmlReport(boot);
}

}  // namespace viewstest
