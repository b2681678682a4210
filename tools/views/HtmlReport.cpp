// The boot report as one self-contained page, rendered from the boot model.
// Every element is closed and every attribute quoted, so the page also reads
// as XML; meaning is carried by text and patterns, colour only repeats it.
#include "tools/views/HtmlReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "services/S3Smram.h"
#include "tools/views/BootModel.h"
#include "tools/views/Compare.h"
#include "tools/views/OpText.h"
#include "tools/views/Outcome.h"
#include "tools/views/Wording.h"

namespace views {
namespace {

// ---- Colours ----

constexpr uint32_t Paper = 0xFFFFFF;
constexpr uint32_t Ink = 0x1A1A1A;
constexpr uint32_t Muted = 0x595959;
constexpr uint32_t Rule = 0x8A8A8A;
// Fills and inks are 0xRRGGBB values. ReportColours at the end of the file pairs these constants
// with the backgrounds they appear on, so a new combination of colours has to be added there by
// hand to be listed.
constexpr uint32_t AccessFill = 0x1F4E79;
constexpr uint32_t WaitInk = 0xB34700;
constexpr uint32_t PollInk = 0x6A1B9A;
constexpr uint32_t BlockFill = 0x00695C;
constexpr uint32_t DroppedInk = 0x6B6B6B;
constexpr uint32_t Highlight = 0xFFF0A8;
constexpr uint32_t HeadFill = 0xE6ECF2;
constexpr uint32_t Alert = 0xA8001C;
constexpr uint32_t AlertFill = 0xFCE8EC;

// Formats as a hash and six hex digits with leading zeros, so 0x00695C gives "#00695C". The mask
// caps the digits at six, and those seven characters plus the terminating zero fill the buffer
// exactly.
std::string Rgb(uint32_t c) {
  char b[8];
  std::snprintf(b, sizeof b, "#%06X", c & 0xFFFFFF);
  return b;
}

// ---- Markup ----

// The length of the UTF-8 sequence at `s[i]`, 0 when it is not one (a
// stray byte, an overlong form, a surrogate, or beyond U+10FFFF).
size_t Utf8Length(const std::string &s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned c = byte(i);
  // The lead byte gives the length: 110xxxxx shifted by 5 is 6 (two bytes), 1110xxxx shifted by 4
  // is 14 (three), 11110xxx shifted by 3 is 30 (four). A continuation byte in lead position
  // matches none of these and yields 0.
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the string counts as invalid too, which also keeps the loop
  // below from reading past the end.
  if (n == 0 || i + n > s.size()) {
    return 0;
  }
  // The mask strips the length bits from the lead byte: 0x7F >> n leaves 0x1F, 0x0F or 0x07 for
  // two, three or four bytes.
  unsigned code = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits. For the bytes C2 B5 the code starts at 2 and becomes 2
    // << 6 | 0x35 = 0xB5, the micro sign.
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  // The smallest code point that needs n bytes, indexed by n. A smaller code is an overlong form:
  // C0 80 decodes to 0, below the 0x80 that two bytes must reach. The test also refuses U+FFFE and
  // U+FFFF, which are well-formed UTF-8 but not characters XML admits.
  const unsigned least[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
      code == 0xFFFF) {
    return 0;
  }
  return n;
}

// Text as XML character data or an attribute value. XML admits no control
// characters but tab and line feed; bytes that are not UTF-8 (a file name
// can hold any) become U+FFFD.
std::string Esc(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t n = Utf8Length(s, i);
    if (n == 0) {
      // Each bad byte becomes one replacement character and the scan moves on by a single byte, so
      // it picks up again at the next valid sequence instead of swallowing the good text behind a
      // broken one.
      out += "\uFFFD";
      ++i;
      continue;
    }
    const char c = s[i];
    // A multi-byte sequence is copied whole. The characters with a meaning in markup are all
    // single bytes, so only those need the tests that follow.
    if (n > 1) {
      out.append(s, i, n);
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&#39;";
    } else if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') {
      // Control characters other than line feed and tab reach no branch and vanish, a carriage
      // return among them. Keeping the line feed matters to the chart's tooltips, which are built
      // from several lines.
      out += c;
    }
    i += n;
  }
  return out;
}

// The SVG coordinates computed as doubles are printed through this with one decimal, so anything
// under 0.05 px comes out as "0.0".
std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

// The result starts with a space, so calls can be chained directly after a tag name or after
// another attribute. The value is escaped here; the name goes in as it stands.
std::string Attr(const char *name, const std::string &value) {
  return std::string(" ") + name + "=\"" + Esc(value) + "\"";
}

// The text is escaped, but attrs is inserted unchanged: it must be ready markup with its own
// leading space, either a literal such as " class=\"sub\"" or the result of Attr. Markup passed as
// text would show up on the page as characters, so elements with nested content are concatenated
// by hand instead.
std::string Tag(const char *tag, const std::string &text, const std::string &attrs = "") {
  return std::string("<") + tag + attrs + ">" + Esc(text) + "</" + tag + ">";
}

// Page puts this text into the style element without escaping. The child selectors use '>', which
// XML allows in character data, but a '<' or '&' in a new rule would stop the page from reading as
// XML.
std::string Css() {
  std::string c;
  c += "@page{size:A4;margin:12mm}";
  c += "*{box-sizing:border-box}";
  // Browsers tend to leave out backgrounds when printing; the two print-color-adjust properties
  // ask them to keep the fills that carry highlights and headings.
  c += "body{margin:0 auto;max-width:1120px;padding:16px 20px;background:" + Rgb(Paper) +
       ";color:" + Rgb(Ink) +
       ";font:14px/1.45 sans-serif;-webkit-print-color-adjust:exact;print-color-adjust:exact}";
  c += "h1{font-size:22px;margin:0 0 4px}";
  c += "h2{font-size:18px;margin:28px 0 8px;border-bottom:2px solid " + Rgb(Ink) + "}";
  c += "h3{font-size:15px;margin:14px 0 4px}";
  c += ".sub,.absent{color:" + Rgb(Muted) + "}";
  c += ".absent{font-style:italic}";
  c += ".mono{font-family:monospace}";
  c += "table{border-collapse:collapse;margin:4px 0 12px}";
  c += "th,td{border:1px solid " + Rgb(Rule) +
       ";padding:2px 6px;text-align:left;vertical-align:top}";
  c += "th{background:" + Rgb(HeadFill) + "}";
  c += "td.mono,th.mono{white-space:nowrap}";
  c += "svg{max-width:100%;height:auto}";
  // The 12px monospace font is what GlyphWidth is measured for. Changing the size or the family
  // here without changing that constant makes the label placement in the chart and the map go
  // wrong.
  c += "svg text{font-family:monospace;font-size:12px;fill:" + Rgb(Ink) + "}";
  c += "svg text.muted{fill:" + Rgb(Muted) + ";font-style:italic}";
  // Labels keep a margin of paper around them where they cross the grid.
  c += "g.step text{paint-order:stroke;stroke:" + Rgb(Paper) +
       ";stroke-width:3px;stroke-linejoin:round}";
  c += "svg text.on-fill{fill:" + Rgb(Paper) + "}";
  // This rule has the same specificity as the muted one and comes later, so a label with both
  // classes takes the alert colour and stays italic.
  c += "svg text.differs{fill:" + Rgb(Alert) + ";font-weight:bold}";
  c += ".legend span{margin-right:18px;white-space:nowrap}";
  c += ".legend svg{vertical-align:middle;margin-right:4px}";
  c += "ul.tree,ul.tree ul{list-style:none;margin:0;padding-left:24px}";
  c += "ul.tree{padding-left:0}";
  c += "ul.tree li{margin:2px 0}";
  c += "ul.tree ul>li{border-left:1px solid " + Rgb(Rule) + ";padding-left:8px}";
  c += ".node>.label{font-family:monospace}";
  c += ".fold>.label{color:" + Rgb(Muted) + "}";
  c += "p.vga{overflow-wrap:anywhere}";  // a path 254 bridges deep is one word
  c += ".vga-path>.label{background:" + Rgb(Highlight) +
       ";font-weight:bold;border-left:4px solid " + Rgb(Ink) + ";padding:0 4px}";
  c += ".tag{font-size:12px;border:1px solid " + Rgb(Ink) +
       ";border-radius:3px;padding:0 4px;margin-left:6px;white-space:nowrap}";
  c += ".tag.warn{border-style:dashed}";
  // Chart puts the class "differs" on the whole row group as well. Font weight is inherited, so
  // without the reset for g every text of a differing row would turn bold, and the labels that
  // really differ would no longer stand out.
  c += ".differs{color:" + Rgb(Alert) + ";font-weight:bold}g.differs{font-weight:normal}";
  // A comparison colours the values that differ, nothing around them.
  c += "td.differs{background:" + Rgb(AlertFill) + "}";
  c += "td.mark{white-space:nowrap}";
  // With a fixed layout the column widths come from the col elements or the first row, not from
  // the contents. Together with the wrapping rule that follows, this keeps a long value from
  // pushing the table wider than the page.
  c += "table.compare,table.differences,table.step-differences,table.register-differences{"
       "width:100%;table-layout:fixed}";
  c += "table.compare td,table.differences th,table.differences td,table.step-differences td,"
       "table.register-differences td{overflow-wrap:anywhere}";
  c += "table.compare th:first-child{width:150px}table.compare td.mark{width:80px}";
  c += "table.differences th:first-child{width:210px}";
  c += "col.name{width:230px}col.run{width:160px}col.id{width:200px}";
  // More specific than the plain col.name rule, so it wins for this table: 190px here instead of
  // 230px.
  c += "table.register-differences col.name{width:190px}";
  c += ".value,.op{font-family:monospace}.op{font-size:12px}";
  c += ".lane{font-weight:bold;margin-right:4px}";
  c += ".why{font-style:italic}";
  c += ".detail{color:" + Rgb(Alert) + ";font-weight:bold}";
  c += ".note{color:" + Rgb(Muted) + ";font-family:sans-serif;font-size:12px;font-weight:normal}";
  // The map and the HOB list sit side by side while there is room and wrap below each other
  // otherwise. Their basis widths and the gap need 520 + 420 + 20 = 960px, which fits the 1080px
  // left inside the body's padding at full width.
  c += ".side{display:flex;flex-wrap:wrap;gap:20px;align-items:flex-start}";
  c += ".side>.map{flex:0 0 520px;max-width:100%}.side>.list{flex:1 1 420px}";
  // The element that holds the patterns is shrunk to nothing rather than given display:none,
  // because fills that refer to a pattern inside an undisplayed svg can fail to render.
  c += ".defs{position:absolute;width:0;height:0;overflow:hidden}";
  c += "@media print{body{max-width:none;padding:0}h2{break-after:avoid}svg{break-inside:avoid}}";
  return c;
}

// Patterns shared by every chart and map on the page.
std::string Defs() {
  // Other svg elements on the page use these patterns by id, as url(#wait-hatch), url(#poll-dots)
  // and url(#dropped-hatch). The ids therefore have to match the strings in StepBar, MapSvg and
  // the legends, and Page emits this block once so that each id stays unique.
  return "<svg class=\"defs\" xmlns=\"http://www.w3.org/2000/svg\" width=\"0\" height=\"0\" "
         "aria-hidden=\"true\"><defs>"
         "<pattern id=\"wait-hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
         "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"" +
         Rgb(Paper) + "\"/><rect width=\"3\" height=\"6\" fill=\"" + Rgb(WaitInk) +
         "\"/></pattern>"
         "<pattern id=\"poll-dots\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\">"
         "<rect width=\"5\" height=\"5\" fill=\"" +
         Rgb(Paper) + "\"/><circle cx=\"2.5\" cy=\"2.5\" r=\"1.6\" fill=\"" + Rgb(PollInk) +
         "\"/></pattern>"
         "<pattern id=\"dropped-hatch\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\">"
         "<rect width=\"8\" height=\"8\" fill=\"" +
         Rgb(Paper) + "\"/><path d=\"M0 8L8 0M0 0L8 8\" stroke=\"" + Rgb(DroppedInk) +
         "\" stroke-width=\"1.5\"/></pattern>"
         "</defs></svg>";
}

// The title is plain text and is escaped here, while the body must already be markup. The XHTML
// namespace and the self-closed meta elements let the same bytes parse as HTML and as XML.
std::string Page(const std::string &title, const std::string &body) {
  return "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\"><head>"
         "<meta charset=\"utf-8\"/><meta name=\"viewport\" content=\"width=device-width\"/>"
         "<title>" +
         Esc(title) + "</title><style>" + Css() + "</style></head><body>" + Defs() + body +
         "</body></html>\n";
}

// Monospace glyphs of the SVG text are about 7.3 px wide at 12 px.
constexpr double GlyphWidth = 7.3;

// Counts the bytes that are not UTF-8 continuation bytes, which is the number of code points in
// valid text: the micro sign followed by "s" takes three bytes but counts as 2. The label widths
// are estimated from this number.
size_t Glyphs(const std::string &text) {
  size_t n = 0;
  for (const char c : text) {
    n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return n;
}

// Cuts `text` to `glyphs` code points, the last one an ellipsis.
std::string Fit(const std::string &text, size_t glyphs) {
  // A limit of 0 means no limit, and text that already fits comes back without an ellipsis.
  if (Glyphs(text) <= glyphs || glyphs == 0) {
    return text;
  }
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool start = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // The count rises at the first byte of a code point and the loop stops before copying the last
    // one allowed, which leaves its place to the ellipsis: "abcdef" cut to 4 gives "abc" and the
    // ellipsis. Stopping only at a first byte keeps a multi-byte character in one piece.
    if (start && ++n == glyphs) {
      break;
    }
    out += text[i];
  }
  return out + "\u2026";
}

// `text` broken between words into lines of at most `glyphs` code points
// (a word longer than that gets a line of its own).
std::vector<std::string> Wrap(const std::string &text, size_t glyphs) {
  std::vector<std::string> lines;
  std::string line, word;
  // Extraction splits at any whitespace, so runs of spaces shrink to one and blank text gives no
  // lines at all.
  std::istringstream words(text);
  while (words >> word) {
    // The 1 stands for the joining space. An empty line takes its word whatever its length, so an
    // overlong word neither gets cut nor leaves an empty line before it.
    if (!line.empty() && Glyphs(line) + 1 + Glyphs(word) > glyphs) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

// ---- What both reports need of a boot ----

struct Boot {
  // Borrowed: the ReportBoot must outlive this struct. Both entry points keep theirs as a
  // reference parameter for the whole call. The result and its trace are read through this
  // pointer, not copied.
  const ReportBoot *input = nullptr;
  BootModel model;
  // Parallel to model.ops, so the firstOp and endOp of a step index it directly, as Tooltip does.
  std::vector<std::string> described;  // every operation as the decoded view says it
  std::vector<double> startUs;         // by step: when it starts on the time axis
};

// A boot with its model and every operation described, built here or taken
// from a comparison that built them.
Boot Prepare(const ReportBoot &input, BootModel model, std::vector<std::string> described) {
  Boot b;
  b.input = &input;
  b.model = std::move(model);
  b.described = std::move(described);
  // Steps are laid end to end, each starting at the sum of the totals before it: steps of 10, 0
  // and 5 µs start at 0, 10 and 10. The result has one entry per step, so the index of a step also
  // finds its start.
  double at = 0;
  for (const StepSummary &s : b.model.steps) {
    b.startUs.push_back(at);
    at += s.time.totalUs();
  }
  return b;
}

Boot Prepare(const ReportBoot &input, const AccessCosts &costs) {
  // The model comes first because the descriptions are made from its operations; only when both
  // exist are they moved into the other overload, which adds the start times.
  BootModel model = BuildBootModel(input.result, input.board, costs);
  DescribedOps described = DescribeAll(model.ops, input.result.trace);
  return Prepare(input, std::move(model), std::move(described.text));
}

size_t FlaggedOps(const Boot &b) {
  size_t n = 0;
  for (const sim::Op &op : b.model.ops) {
    // Adds 0 or 1 per operation, so one that carries several flags still counts once.
    n += !FlagNames(op, b.input->result.trace).empty();
  }
  return n;
}

std::string PpiText(const sim::FinalState &s) {
  if (s.ppis.empty()) {
    return "none";
  }
  std::string text;
  for (const sim::InstalledPpi &p : s.ppis) {
    text += (text.empty() ? "" : "; ") + GuidName(p.guid) + " " + GuidText(p.guid) + " flags " +
            Hex(p.flags, 8);
  }
  return text;
}

std::string WithNote(const std::string &value, const std::string &note) {
  return note.empty() ? value : value + " \u2014 " + note;
}

// Fills in only the id, for looking up the note of a value that comes straight from the final
// state rather than from a register change with its own label.
RegisterLabel Label(const char *id) {
  RegisterLabel l;
  l.id = id;
  return l;
}

// "rebuilt: 2 regions before, 2 after, the S3 block at 0x7B000000".
std::string SmramSummary(const SmramMap &m) {
  if (!m.found) {
    return "none in the HOB list";
  }
  if (!m.rebuilt) {
    return "not rebuilt: " + Counted(m.before.size(), "region") + " as found";
  }
  std::string text = "rebuilt: " + Counted(m.before.size(), "region") + " before, " +
                     std::to_string(m.after.size()) + " after";
  // A negative s3Block means that no block was carved. Otherwise it is an index into the regions
  // after the rebuild, not into those before.
  if (m.s3Block >= 0) {
    text += ", the S3 block at " + Hex(m.after[static_cast<size_t>(m.s3Block)].start, 8);
  }
  return text + (m.published ? "" : "; no S3SmramDescriptorHob");
}

// The final state at a glance, as rows of (what, value).
std::vector<std::pair<std::string, std::string>> Summary(const Boot &b) {
  // The rows serve two readers: SummaryTable prints them as they are, and CompareSummary pairs the
  // rows of two boots by position and compares their values as text. Their order and number must
  // therefore not depend on the boot, apart from a row at the very end.
  const sim::BootResult &r = b.input->result;
  const sim::FinalState &s = r.state;
  const size_t flagged = FlaggedOps(b);
  size_t skipped = 0;
  for (const StepSummary &st : b.model.steps) {
    // Counts the steps that give a reason for doing nothing, whether they were never entered or
    // were entered and then had no effect. This is why the trace row words it both ways.
    skipped += !st.skipped.empty();
  }
  std::vector<std::pair<std::string, std::string>> rows = {
      {"outcome", OutcomeWithWaits(r, b.model) + (BootFlagged(r) ? " \u2014 flagged" : "")},
      {"status", StatusValue(r)},
      {"PPIs installed", PpiText(s)},
      {"CMOS bank 2 0x54", WithNote(Hex(s.cmos54, 2), RegisterNote(Label("cmos2:0x54"), s.cmos54))},
      {"MSR 0x610", WithNote(Hex(s.msr610, 16), RegisterNote(Label("msr:0x610"), s.msr610))},
      {"estimated time",
       Micros(b.model.total.totalUs()) + " (accesses " + Micros(b.model.total.accessUs) + ", " +
           Counted(b.model.total.waits, "PM-timer wait") + " " + Micros(b.model.total.waitUs) +
           ", " + Counted(b.model.total.polls, "poll") + " " + Micros(b.model.total.pollUs) + ")"},
      {"trace", Counted(r.trace.size(), "entry", "entries") + ", " +
                    Counted(b.model.operations, "operation") + ", " +
                    Counted(b.model.steps.size(), "step") + " (" + std::to_string(skipped) +
                    " skipped or without effect)"},
      {"flagged operations", std::to_string(flagged)},
      {"registers changed", std::to_string(b.model.changedRegisters)},
      {"legacy VGA", b.model.bus.vga.text},
      {"SMRAM reservation", SmramSummary(b.model.smram)},
  };
  // Present only for a run that counted instructions. It has to stay last: put further up, it
  // would shift the rows below it on one side only, and the comparison would pair unrelated
  // values.
  if (r.instructions) {
    rows.push_back({"image", std::to_string(r.instructions) + " instructions, peak stack " +
                                 std::to_string(r.peakStack) + " bytes"});
  }
  return rows;
}

std::string Title(const ReportBoot &b) {
  return b.label + " (" + b.engine + " engine)";
}

// ---- The boot chart ----

struct ChartSide {
  // Not owned; the Boot has to live until Chart returns.
  const Boot *boot = nullptr;
  const char *tag = "";  // "A", "B", or "" for a single chart
  // Becomes the data-side attribute of each bar, which is left out when this is empty. It is
  // separate from the tag, which readers see in front of the lane and in the tooltip.
  const char *side = "";
};

// The step vector needs one entry for each ChartSide given to Chart, in the same order, because
// lane i of the row reads entry i.
struct ChartRow {
  std::string name;
  std::vector<int> step;  // by side: index into model.steps, -1 when the side has no such step
  bool differs = false;
  std::string why;
};

constexpr double ChartWidth = 1080;
constexpr double Lane = 20;
// A bar of 14 in a lane of 20 leaves 3 px free above and below; StepBar derives the top of the bar
// from these two values.
constexpr double BarHeight = 14;
constexpr double AxisHeight = 30;
constexpr double LabelLine = 15;  // a label's lines under its lane

// Picks a grid step of 1, 2 or 5 times a power of ten that splits the range into at most about six
// parts. For 700 µs the raw step is 116.7 and the power 100, so 1 × 100 is too small and 2 × 100
// gives 200. The range must be positive, since a logarithm is taken; Chart sees to that.
double NiceStep(double range) {
  const double raw = range / 6;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) {
      return m * power;
    }
  }
  // Reached only if rounding in the logarithm leaves ten times the power just below the raw step.
  return 10 * power;
}

// The caller chooses the unit once for the whole axis, so ticks do not mix the two. The %g format
// drops trailing zeros: 1500 µs in milliseconds reads "1.5 ms". Zero is written without a unit.
std::string TickText(double us, bool ms) {
  char b[32];
  if (ms) {
    std::snprintf(b, sizeof b, "%g ms", us / 1000.0);
  } else {
    std::snprintf(b, sizeof b, "%g \u00b5s", us);
  }
  return us == 0 ? std::string("0") : std::string(b);
}

// The wording matters beyond display: Chart and DifferenceTable compare the labels of both sides
// as strings to decide what to mark. Anything added here that varies between equal steps would
// mark them as different.
std::string StepLabel(const StepSummary &s) {
  if (!s.entered) {
    return "skipped: " + s.skipped;
  }
  std::string text = std::to_string(s.operations) + " op" + (s.operations == 1 ? "" : "s") +
                     " \u00b7 " + Micros(s.time.totalUs());
  if (s.time.waits) {
    text += " \u00b7 waits " + Micros(s.time.waitUs) + " (" + std::to_string(s.time.waits) + ")";
  }
  if (s.time.polls) {
    text += " \u00b7 polls " + Micros(s.time.pollUs) + " (" + std::to_string(s.time.polls) + ")";
  }
  // A step can have been entered and still give a reason for having had no effect; that reason
  // takes the place of the ordinary note, so a label shows one or the other.
  if (!s.skipped.empty()) {
    text += " \u00b7 skipped: " + s.skipped;
  } else if (!s.note.empty()) {
    text += " \u00b7 " + s.note;
  }
  return text;
}

constexpr size_t TooltipOps = 6;

// Returns plain text with line feeds. StepBar escapes it through Tag, which keeps the line feeds,
// so the operations stay on separate lines in the title.
std::string Tooltip(const Boot &b, const StepSummary &s, const char *tag) {
  std::string text = std::string(tag) + (tag[0] ? " " : "") + s.name + " \u2014 ";
  if (!s.entered) {
    return text + "skipped: " + s.skipped;
  }
  text += Counted(s.operations, "operation") + ", est. " + Micros(s.time.totalUs());
  if (s.time.waits) {
    text += ", PM-timer waits " + Micros(s.time.waitUs) + " (" + Counted(s.time.waitTicks, "tick") +
            ")";
  }
  if (s.time.polls) {
    text += ", " + Counted(s.time.polls, "poll read") + " " + Micros(s.time.pollUs);
  }
  if (!s.skipped.empty()) {
    text += "\nskipped: " + s.skipped;
  } else if (!s.note.empty()) {
    text += "\n" + s.note;
  }
  if (s.operations) {
    text += "\nfirst operations:";
  }
  // The operations of a step are the half-open range from firstOp to endOp, and at most TooltipOps
  // of them are listed. A step with 9 operations shows 6 and then "and 3 more".
  for (size_t i = s.firstOp; i < s.endOp && i < s.firstOp + TooltipOps; ++i) {
    text += "\n  " + b.described[i];
  }
  if (s.operations > TooltipOps) {
    text += "\n  \u2026 and " + std::to_string(s.operations - TooltipOps) + " more";
  }
  return text;
}

// One step's bar on one lane at `y`; `labelDiffers` marks its label as
// differing from the other side's. A label that fits on neither side of the
// bar takes lines under the lane: `extraLines` says how many.
std::string StepBar(const ChartSide &cs, const StepSummary &s, double start, double y,
                    double chartX, double scale, bool labelDiffers, size_t *extraLines) {
  *extraLines = 0;
  const Boot &b = *cs.boot;
  std::string out = "<g class=\"step" + std::string(s.entered ? "" : " not-entered") + "\"" +
                    Attr("data-step", s.name) + Attr("data-ops", std::to_string(s.operations)) +
                    Attr("data-time", Micros(s.time.totalUs()));
  if (cs.side[0]) {
    out += Attr("data-side", cs.side);
  }
  if (!s.skipped.empty()) {
    out += Attr("data-skipped", s.skipped);
  }
  // The title is the first child of the group, so hovering over the bar or its label shows the
  // same tooltip.
  out += ">" + Tag("title", Tooltip(b, s, cs.tag));
  // Times become pixels here: start is in µs on the shared axis and scale is in pixels per µs.
  const double x = chartX + start * scale;
  double width = s.time.totalUs() * scale;
  const double top = y + (Lane - BarHeight) / 2;
  // A step that was not entered gets a dashed box of fixed size that stands for no time. Its width
  // is still recorded, so that the label placement below starts clear of it.
  if (!s.entered) {
    out += "<rect class=\"bar\" x=\"" + Num(x) + "\" y=\"" + Num(top) + "\" width=\"6\" height=\"" +
           Num(BarHeight) + "\" fill=\"none\" stroke=\"" + Rgb(Muted) +
           "\" stroke-dasharray=\"2 2\"/>";
    width = 6;
  } else {
    const double parts[3] = {s.time.accessUs * scale, s.time.waitUs * scale, s.time.pollUs * scale};
    const char *fills[3] = {"", "url(#wait-hatch)", "url(#poll-dots)"};
    const std::string access = Rgb(AccessFill);
    const char *names[3] = {"access", "wait", "poll"};
    // Under 2 px the bar is widened to 2 so that it stays visible. The first of equal parts wins,
    // so a step that took no time at all gets the solid access fill.
    if (width < 2) {
      // Too short to split: the bar takes the look of its largest part.
      const int most = static_cast<int>(std::max_element(parts, parts + 3) - parts);
      width = 2;
      out += std::string("<rect class=\"seg ") + names[most] + "\" x=\"" + Num(x) + "\" y=\"" +
             Num(top) + "\" width=\"2\" height=\"" + Num(BarHeight) + "\" fill=\"" +
             (most == 0 ? access : std::string(fills[most])) + "\"/>";
    } else {
      double at = x;
      // The segments show sums, accesses first, then waits, then polls, and not the order in which
      // these happened within the step. Empty parts are left out rather than drawn with zero
      // width.
      for (int i = 0; i < 3; ++i) {
        if (parts[i] <= 0) {
          continue;
        }
        out += std::string("<rect class=\"seg ") + names[i] + "\" x=\"" + Num(at) + "\" y=\"" +
               Num(top) + "\" width=\"" + Num(parts[i]) + "\" height=\"" + Num(BarHeight) +
               "\" fill=\"" + (i == 0 ? access : std::string(fills[i])) + "\"/>";
        at += parts[i];
      }
    }
    // Drawn after the segments, and so on top of them, to give the patterned parts a clear edge as
    // well.
    out += "<rect class=\"bar\" x=\"" + Num(x) + "\" y=\"" + Num(top) + "\" width=\"" + Num(width) +
           "\" height=\"" + Num(BarHeight) + "\" fill=\"none\" stroke=\"" + access + "\"/>";
  }
  // The label beside the bar: after it when there is room, else before it,
  // else on lines of its own under the lane, broken between words: never cut.
  const std::string label = StepLabel(s);
  // An estimate from the glyph count, since the text cannot be measured here. A label of 30 glyphs
  // needs 219 px, so it goes after its bar when the bar ends at 855 or earlier: 855 + 6 + 219 =
  // 1080.
  const double need = Glyphs(label) * GlyphWidth;
  const double after = x + width + 6;
  const double baseline = y + Lane / 2 + 4;
  // The two classes combine, with the space supplied only when "muted" comes first; a plain label
  // gets no class attribute at all.
  const std::string classes = std::string(s.entered ? "" : "muted") +
                              (labelDiffers ? (s.entered ? "differs" : " differs") : "");
  const std::string cls = classes.empty() ? "" : " class=\"" + classes + "\"";
  if (after + need <= ChartWidth) {
    out += "<text x=\"" + Num(after) + "\" y=\"" + Num(baseline) + "\"" + cls + ">" + Esc(label) +
           "</text>";
  } else if (x - 6 - need >= chartX) {
    // With text-anchor "end" the x coordinate is the right edge of the text, so the label ends 6
    // px before the bar.
    out += "<text x=\"" + Num(x - 6) + "\" y=\"" + Num(baseline) + "\" text-anchor=\"end\"" + cls +
           ">" + Esc(label) + "</text>";
  } else {
    // These lines may use the whole width from the start of the axis to the right edge. In a
    // comparison chartX is 306, which leaves 774 px or 106 glyphs per line.
    const std::vector<std::string> lines =
        Wrap(label, static_cast<size_t>((ChartWidth - chartX) / GlyphWidth));
    for (size_t i = 0; i < lines.size(); ++i) {
      // The first line sits one LabelLine below the baseline of the lane. The caller has to add
      // the reported lines to the lane's height, or the next lane would be drawn over them.
      out += "<text x=\"" + Num(chartX) + "\" y=\"" +
             Num(baseline + LabelLine * static_cast<double>(i + 1)) + "\"" + cls + ">" +
             Esc(lines[i]) + "</text>";
    }
    *extraLines = lines.size();
  }
  return out + "</g>";
}

std::string Chart(const std::vector<ChartSide> &sides, const std::vector<ChartRow> &rows) {
  const bool compare = sides.size() > 1;
  const double markWidth = compare ? 84 : 0;
  const double nameX = markWidth + 4;
  const double tagWidth = compare ? 18 : 0;
  // The bars start at 204 in a single chart and at 306 in a comparison, which needs room for the
  // "differs" mark and the lane letters.
  const double chartX = nameX + 200 + tagWidth;
  // The axis stops well short of the right edge so that most labels fit after their bars: 376 px
  // remain in a single chart and 334 px in a comparison.
  const double chartW = compare ? 440 : 500;
  double range = 0;
  for (const ChartSide &cs : sides) {
    // All sides share the scale of the longest boot, so equal lengths mean equal times in both
    // lanes.
    range = std::max(range, cs.boot->model.total.totalUs());
  }
  // A boot without any estimated time would otherwise lead to the logarithm of 0 in NiceStep and
  // to a division by zero in the scale.
  range = range > 0 ? range : 1;
  const double step = NiceStep(range);
  // Rounds the axis up to a whole number of grid steps. The small subtraction keeps a range that
  // is an exact multiple from gaining an empty step through rounding: 600 at a step of 100 ends at
  // 600, not 700.
  const double axisEnd = std::ceil(range / step - 1e-9) * step;
  const double scale = chartW / axisEnd;
  const bool ms = step >= 1000;

  // The rows first, each as tall as its lanes and their labels need.
  std::string body;
  double y = AxisHeight;
  for (const ChartRow &row : rows) {
    std::string lanes;
    double laneY = y;
    // The labels of all sides are collected before any bar is drawn, because each lane has to know
    // whether its label matches the others.
    std::vector<std::string> labels;
    for (size_t i = 0; i < sides.size(); ++i) {
      const int index = row.step[i];
      // A missing step leaves an empty label here. StepLabel gives some text for every real step,
      // so a step that only one side has is marked as differing.
      labels.push_back(index < 0
                           ? std::string()
                           : StepLabel(sides[i].boot->model.steps[static_cast<size_t>(index)]));
    }
    for (size_t i = 0; i < sides.size(); ++i) {
      if (compare) {
        lanes += "<text x=\"" + Num(chartX - tagWidth + 2) + "\" y=\"" + Num(laneY + Lane / 2 + 4) +
                 "\" class=\"muted\">" + sides[i].tag + "</text>";
      }
      const int index = row.step[i];
      if (index < 0) {
        lanes += "<text x=\"" + Num(chartX) + "\" y=\"" + Num(laneY + Lane / 2 + 4) +
                 "\" class=\"differs\">no such step</text>";
        // The lane keeps its height when the step is missing, so the letters A and B stay at the
        // same places in every row.
        laneY += Lane;
        continue;
      }
      const Boot &b = *sides[i].boot;
      const auto at = static_cast<size_t>(index);
      // Only a label that reads otherwise than the other side's is marked.
      bool labelDiffers = false;
      for (size_t k = 0; k < labels.size(); ++k) {
        labelDiffers |= compare && k != i && labels[k] != labels[i];
      }
      size_t extra = 0;
      lanes += StepBar(sides[i], b.model.steps[at], b.startUs[at], laneY, chartX, scale,
                       labelDiffers, &extra);
      // The lane grows by the label lines StepBar had to put below it, 15 px each, which pushes
      // down the following lane and with it the next row.
      laneY += Lane + LabelLine * static_cast<double>(extra);
    }
    body += "<g class=\"row" + std::string(row.differs ? " differs" : "") + "\"" +
            Attr("data-step", row.name) + ">";
    if (row.differs) {
      body += "<text x=\"2\" y=\"" + Num(y + Lane / 2 + 4) +
              "\" class=\"differs\">\u2260 differs</text>";
    }
    // The name is cut to 27 glyphs, about 197 px, to stay inside the 200 px reserved for it. The
    // full name remains in the data-step attribute and in the tooltips.
    body += "<text x=\"" + Num(nameX) + "\" y=\"" + Num(y + Lane / 2 + 4) + "\">" +
            Esc(Fit(row.name, 27)) + "</text>" + lanes + "</g>";
    y = laneY + 6;
  }
  const double height = y + 8;

  std::string out = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    Num(ChartWidth) + "\" height=\"" + Num(height) + "\" viewBox=\"0 0 " +
                    Num(ChartWidth) + " " + Num(height) + "\" role=\"img\">";
  out += Tag("title", std::string("Boot chart: one bar per step on the estimated silicon-time "
                                  "axis"));
  // Axis and grid.
  for (double t = 0; t <= axisEnd + 1e-9; t += step) {
    // The position is accumulated by adding the step, so the tolerance in the loop condition keeps
    // a tiny rounding error from losing the last grid line.
    const double x = chartX + t * scale;
    out += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(AxisHeight - 6) + "\" x2=\"" + Num(x) +
           "\" y2=\"" + Num(height - 8) + "\" stroke=\"" + Rgb(Rule) +
           "\" stroke-width=\"0.5\" stroke-dasharray=\"2 3\"/>";
    out += "<text x=\"" + Num(x) + "\" y=\"" + Num(AxisHeight - 10) + "\" text-anchor=\"middle\">" +
           Esc(TickText(t, ms)) + "</text>";
  }
  out += "<text x=\"" + Num(nameX) + "\" y=\"" + Num(AxisHeight - 10) +
         "\" class=\"muted\">step</text>";
  // SVG paints in document order, so the grid goes first and the bars cover it. The rows still had
  // to be laid out before it, because the grid lines run down to the final height.
  return out + body + "</svg>";
}

// The half-pixel offset centres the 1 px stroke on whole pixels and keeps it inside the 26 by 14
// box. Fill and stroke are inserted unescaped and must be finished values, from Rgb or a pattern
// reference.
std::string Swatch(const std::string &fill, const std::string &stroke, bool dashed) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"26\" height=\"14\" "
         "aria-hidden=\"true\"><rect x=\"0.5\" y=\"0.5\" width=\"25\" height=\"13\" fill=\"" +
         fill + "\" stroke=\"" + stroke + "\"" + (dashed ? " stroke-dasharray=\"2 2\"" : "") +
         "/></svg>";
}

std::string ChartLegend() {
  const std::string access = Rgb(AccessFill);
  // Repeats by hand the fills that StepBar uses, and names each pattern in words so that the
  // legend also works without colour. A change to the look of a bar has to be made in both places.
  return "<p class=\"legend\"><span>" + Swatch(access, access, false) +
         "accesses (solid)</span><span>" + Swatch("url(#wait-hatch)", access, false) +
         "PM-timer waits (hatched)</span><span>" + Swatch("url(#poll-dots)", access, false) +
         "poll reads (dotted)</span><span>" + Swatch("none", Rgb(Muted), true) +
         "step not run (dashed outline)</span></p>";
}

std::string ChartSection(const Boot &b) {
  std::vector<ChartRow> rows;
  for (size_t i = 0; i < b.model.steps.size(); ++i) {
    // Row i is simply step i, with a single lane and nothing marked as differing.
    rows.push_back({b.model.steps[i].name, {static_cast<int>(i)}, false, ""});
  }
  const StepTime &t = b.model.total;
  return "<section id=\"chart\"><h2>Boot chart</h2><p>One bar per step on the estimated "
         "silicon-time axis (docs/time-model.md), with its operation count and time beside it. "
         "Hover a bar for the step's first operations.</p>" +
         ChartLegend() + Chart({{&b, "", ""}}, rows) +
         Tag("p", "total " + Micros(t.totalUs()) + ": accesses " + Micros(t.accessUs) + ", " +
                      Counted(t.waits, "PM-timer wait") + " " + Micros(t.waitUs) + ", " +
                      Counted(t.polls, "poll read") + " " + Micros(t.pollUs)) +
         "</section>";
}

// ---- The bus tree ----

std::string NodeItem(const TreeItem &item) {
  // Builds one list item and everything below it, calling itself for the children, so the nesting
  // of the lists follows the nesting of the bridges.
  std::string out;
  const BusNode *n = item.node;
  // An item without a node is a fold line that carries only its text; the code after this branch
  // must check the pointer before it reads a node.
  if (n == nullptr) {
    out = "<li class=\"node fold\">" + Tag("span", item.fold, " class=\"label\"");
  } else {
    std::string kind = "endpoint";
    if (n->kind == BusNode::Kind::RootPort) {
      kind = "root-port";
    } else if (n->kind == BusNode::Kind::Bridge) {
      kind = "bridge";
    }
    out = "<li class=\"node " + kind + (n->onVgaPath ? " vga-path" : "") +
          (n->unnumbered ? " unnumbered" : "") + "\"" + Attr("data-path", n->path) + ">";
    // Name, ids and buses are separate spans, and the last two appear only when they have text, so
    // an endpoint without bus numbers gets no empty element.
    out += Tag("span", BusNodeName(*n), " class=\"label\"");
    const std::string ids = BusNodeIds(*n), buses = BusNodeBuses(*n);
    if (!ids.empty()) {
      out += " " + Tag("span", ids, " class=\"sub\"");
    }
    if (!buses.empty()) {
      out += " " + Tag("span", buses, " class=\"buses\"");
    }
    if (n->unnumbered) {
      out += Tag("span", "unnumbered: " + n->unnumberedWhy, " class=\"tag warn\"");
    }
    if (n->onVgaPath) {
      // Every node on the path is tagged, but only the controller at which the decision fell is
      // named as the one that decided.
      out += Tag("span", n->vga ? "decided legacy VGA" : "on the VGA path", " class=\"tag\"");
    }
  }
  // The empty slots are listed only where the tree item asks for it and the node has some. They
  // share the inner list with the children, which is why either one is enough to open it.
  const bool slots = item.slots && n != nullptr && !n->absentDevices.empty();
  if (!item.children.empty() || slots) {
    out += "<ul>";
    for (const TreeItem &c : item.children) {
      out += NodeItem(c);
    }
    if (slots) {
      out += Tag("li",
                 "bus " + std::to_string(n->secondary) + ": " +
                     Counted(n->absentDevices.size(), "empty slot") + " (device " +
                     Ranges(n->absentDevices) + ")",
                 " class=\"absent\"");
    }
    out += "</ul>";
  }
  return out + "</li>";
}

std::string BusSection(const BootModel &m) {
  const BusTree &t = m.bus;
  std::string out = "<section id=\"bus\"><h2>Bus tree</h2>";
  out += "<p class=\"vga\"><strong>VGA:</strong> " + Esc(t.vga.text) + "</p>";
  if (!t.vga.path.empty()) {
    out += "<p><strong>Path to the controller that decided:</strong> " +
           Tag("span", VgaPathText(t.vga), " class=\"mono\"") +
           " (marked bold and tagged below)</p>";
  }
  out +=
      "<ul class=\"tree\"><li class=\"root\">" + Tag("span", "0:28 root ports", " class=\"mono\"");
  out += "<ul>";
  // The tree is drawn from TreeItems rather than from the nodes themselves, because the items
  // carry the fold lines and the choice of where empty slots are shown.
  for (const TreeItem &port : TreeItems(t)) {
    out += NodeItem(port);
  }
  if (!t.absentRootPorts.empty()) {
    out += Tag("li",
               "root port" + std::string(t.absentRootPorts.size() == 1 ? " " : "s ") +
                   Ranges(t.absentRootPorts) + " absent",
               " class=\"absent\"");
  }
  // With neither present nor absent root ports the list would be empty; the text tells a walk that
  // found nothing from one that did not take place.
  if (t.rootPorts.empty() && t.absentRootPorts.empty()) {
    out += Tag("li", t.vga.walked ? "no root port answered" : "the walk did not run",
               " class=\"absent\"");
  }
  return out + "</ul></li></ul></section>";
}

// ---- The SMRAM map ----

enum class Mark : uint8_t { Kept, Split, Dropped, Block, Remainder };

// The regions and marks run in parallel: mark i belongs to region i, and MapRows cuts both to the
// same length.
struct MapRow {
  std::string name;
  std::vector<SmramRegion> regions;
  std::vector<Mark> marks;
  size_t hidden = 0;  // regions past the drawing limit
};

// Limits what is drawn for each row, not what is known: the row reports the number left out, and
// the HOB table beside the map is not cut by this limit.
constexpr size_t MaxDrawnRegions = 48;
constexpr double MapWidth = 500;
constexpr double MapNameWidth = 56;
constexpr double GapWidth = 26;

// An ordinary region has no text, and the callers test for the empty string to leave out the
// separator. The address of the region matters only for a dropped one, where it tells whether the
// 1 MiB limit explains the drop.
std::string MarkText(Mark mark, const SmramRegion &r) {
  switch (mark) {
    case Mark::Split:
      return "split: its first 4 KiB became the S3 block";
    case Mark::Dropped:
      return r.start < sip::LowMemoryLimit ? "dropped (below 1 MiB)" : "dropped";
    case Mark::Block:
      return "S3 block";
    case Mark::Remainder:
      return "remainder";
    case Mark::Kept:
      break;
  }
  return "";
}

std::string RegionText(const SmramRegion &r) {
  std::string text = "start " + Hex(r.start, 8) + " cpu " + Hex(r.cpuStart, 8) + " size " +
                     Hex(r.size) + " (" + SizeText(r.size) + ") state " + Hex(r.state);
  const std::string state = SmramStateText(r.state);
  // The state in words is added in brackets only when there is any; a state of 0 has none.
  return state.empty() ? text : text + " (" + state + ")";
}

std::vector<MapRow> MapRows(const SmramMap &m) {
  std::vector<MapRow> rows;
  auto add = [&rows](const std::string &name, const std::vector<SmramRegion> &regions,
                     const std::vector<Mark> &marks) {
    MapRow row;
    row.name = name;
    // Cuts the row to the drawing limit: 50 regions give 48 drawn and 2 hidden. The marks must be
    // at least as many as the regions kept, since both are copied up to n.
    const size_t n = std::min(regions.size(), MaxDrawnRegions);
    row.regions.assign(regions.begin(), regions.begin() + static_cast<long>(n));
    row.marks.assign(marks.begin(), marks.begin() + static_cast<long>(n));
    row.hidden = regions.size() - n;
    rows.push_back(std::move(row));
  };
  // Without a rebuild there is nothing to compare, so the map has a single row in which every
  // region counts as kept.
  if (!m.rebuilt) {
    add("as found", m.before, std::vector<Mark>(m.before.size(), Mark::Kept));
    return rows;
  }
  std::vector<Mark> before;
  // Relies on the model giving one fate for each region before the rebuild, in the same order.
  for (const SmramMap::Fate f : m.fates) {
    before.push_back(f == SmramMap::Fate::Split     ? Mark::Split
                     : f == SmramMap::Fate::Dropped ? Mark::Dropped
                                                    : Mark::Kept);
  }
  std::vector<Mark> after(m.after.size(), Mark::Kept);
  if (m.s3Block >= 0) {
    // The carved block and the rest of the region it was taken from are neighbours in the list,
    // block first, so the remainder is found at the next index.
    after[static_cast<size_t>(m.s3Block)] = Mark::Block;
    after[static_cast<size_t>(m.s3Block) + 1] = Mark::Remainder;
  }
  add("before", m.before, before);
  add("after", m.after, after);
  return rows;
}

// The ranges are half-open, so labels that only touch do not collide: 60 to 150 and 150 to 200
// count as free of each other.
bool Overlaps(const std::vector<std::pair<double, double>> &taken, double from, double to) {
  for (const auto &[a, b] : taken) {
    if (from < b && a < to) {
      return true;
    }
  }
  return false;
}

// Cuts the address axis at every region boundary, gives each piece between two neighbouring
// boundaries a width, and then looks up the x of each region's start and end. The logScale result
// is set on the way and is valid once the function returns.
std::string MapSvg(const std::vector<MapRow> &rows, bool &logScale) {
  // Every start and end on one axis, so the rows line up by address.
  std::set<uint64_t> edges;
  for (const MapRow &row : rows) {
    for (const SmramRegion &r : row.regions) {
      edges.insert(r.start);
      edges.insert(r.end());
    }
  }
  // The set has sorted the boundaries and removed duplicates, so neighbours always differ and no
  // piece has size zero. Piece i runs from b[i] to b[i + 1].
  const std::vector<uint64_t> b(edges.begin(), edges.end());
  std::vector<bool> covered(b.size() > 1 ? b.size() - 1 : 0, false);
  uint64_t smallest = ~0ull, largest = 0;
  for (size_t i = 0; i < covered.size(); ++i) {
    for (const MapRow &row : rows) {
      for (const SmramRegion &r : row.regions) {
        // Since each start and end is a boundary, a piece lies either wholly inside a region or
        // wholly outside it. One region in one row is enough to cover the piece, so the space a
        // dropped region left in the second row still has its proper width.
        covered[i] = covered[i] || (r.start <= b[i] && r.end() >= b[i + 1]);
      }
    }
    if (covered[i]) {
      smallest = std::min(smallest, b[i + 1] - b[i]);
      largest = std::max(largest, b[i + 1] - b[i]);
    }
  }
  // Widths to scale; by the logarithm of the size when sizes differ by
  // more than 64 times, so a 4 KiB block beside 4 MiB stays visible.
  logScale = smallest != ~0ull && largest / smallest > 64;
  // Pieces that no region covers keep the weight 0 and are only counted; they get a fixed width
  // further down, so a huge hole between two regions does not squeeze the regions.
  std::vector<double> weight(covered.size(), 0);
  double total = 0;
  size_t gaps = 0;
  for (size_t i = 0; i < covered.size(); ++i) {
    if (!covered[i]) {
      ++gaps;
      continue;
    }
    const double size = static_cast<double>(b[i + 1] - b[i]);
    // On the logarithmic scale the smallest piece weighs 1 and each doubling adds 1: with 4 KiB as
    // the smallest, 4 MiB is 1024 times larger and weighs 1 + 10 = 11. On the plain scale the
    // weight is the size itself.
    weight[i] = logScale ? 1 + std::log2(size / static_cast<double>(smallest)) : size;
    total += weight[i];
  }
  // What remains for the pieces after the row names, the margins and the gaps. Without gaps it is
  // 500 - 56 - 8 = 436 px; with one gap 410 px, which weights of 1 and 11 share as about 34 and
  // 376.
  const double drawWidth = MapWidth - MapNameWidth - 8 - GapWidth * static_cast<double>(gaps);
  std::vector<double> x(b.size(), MapNameWidth + 4);
  for (size_t i = 0; i < covered.size(); ++i) {
    // Running sum of the widths, so x[i] is the position of boundary b[i]. The test on the total
    // avoids a division by zero.
    x[i + 1] = x[i] + (covered[i] ? weight[i] / (total > 0 ? total : 1) * drawWidth : GapWidth);
  }
  // Meant for addresses that are boundaries themselves, as each drawn start and end is. Another
  // address would land on the next boundary above it.
  auto xOf = [&](uint64_t address) {
    return x[static_cast<size_t>(std::lower_bound(b.begin(), b.end(), address) - b.begin())];
  };

  std::string body;
  double y = 8, widest = MapWidth;
  for (const MapRow &row : rows) {
    const double barTop = y;
    body += "<text x=\"0\" y=\"" + Num(barTop + 15) + "\">" + Esc(row.name) + "</text>";
    // The gap signs are repeated in each row at the same x, because the axis and its gaps are
    // common to all rows.
    for (size_t i = 0; i < covered.size(); ++i) {
      if (!covered[i]) {
        body += "<text x=\"" + Num((x[i] + x[i + 1]) / 2) + "\" y=\"" + Num(barTop + 15) +
                "\" text-anchor=\"middle\" class=\"muted\">\u2248<title>" +
                Esc("gap of " + SizeText(b[i + 1] - b[i]) + ", not to scale") + "</title></text>";
      }
    }
    // Labels under the bar, each on the first line where it does not run
    // into the label before it.
    std::vector<std::vector<std::pair<double, double>>> lines;  // the labels on each line
    for (size_t i = 0; i < row.regions.size(); ++i) {
      const SmramRegion &r = row.regions[i];
      const Mark mark = row.marks[i];
      const double x0 = xOf(r.start);
      // A region of size zero, or one too thin to see, is still drawn 3 px wide.
      const double w = std::max(xOf(r.end()) - x0, 3.0);
      std::string fill = Rgb(AccessFill), stroke = Rgb(AccessFill);
      if (mark == Mark::Dropped) {
        fill = "url(#dropped-hatch)";
        stroke = Rgb(DroppedInk);
      } else if (mark == Mark::Block) {
        fill = stroke = Rgb(BlockFill);
      }
      const std::string markText = MarkText(mark, r);
      const std::string fate = mark == Mark::Dropped     ? "dropped"
                               : mark == Mark::Split     ? "split"
                               : mark == Mark::Block     ? "s3-block"
                               : mark == Mark::Remainder ? "remainder"
                                                         : "kept";
      body +=
          "<g class=\"region\"" + Attr("data-row", row.name) + Attr("data-start", Hex(r.start, 8)) +
          Attr("data-size", Hex(r.size)) + Attr("data-fate", fate) + ">" +
          Tag("title",
              row.name + ": " + RegionText(r) + (markText.empty() ? "" : " \u2014 " + markText)) +
          "<rect x=\"" + Num(x0) + "\" y=\"" + Num(barTop) + "\" width=\"" + Num(w) +
          "\" height=\"22\" fill=\"" + fill + "\" stroke=\"" + stroke + "\"/>";
      // The letters go inside the block only if it is at least three glyphs wide, about 22 px. The
      // label under the bar names the block in any case.
      if (mark == Mark::Block && w >= 3 * GlyphWidth) {
        body += "<text x=\"" + Num(x0 + w / 2) + "\" y=\"" + Num(barTop + 15) +
                "\" text-anchor=\"middle\" class=\"on-fill\">S3</text>";
      }
      // The text of a split region is long and is kept for the tooltip; the other marks are short
      // enough to stand in the label.
      const std::string label = Hex(r.start, 8) + " " + SizeText(r.size) +
                                (markText.empty() || mark == Mark::Split ? "" : " " + markText);
      // Under its region, moved left where it would run off the map.
      const double need = Glyphs(label) * GlyphWidth;
      // Holds the label between the names and the right margin. A label of 200 px starts at 296 at
      // the latest; one wider than the map starts at the left margin, and the picture grows to
      // hold it.
      const double lx = std::max(MapNameWidth + 4, std::min(x0, MapWidth - 4 - need));
      size_t line = 0;
      while (line < lines.size() && Overlaps(lines[line], lx, lx + need + 8)) {
        ++line;
      }
      if (line == lines.size()) {
        lines.emplace_back();
      }
      // Each label reserves 8 px more than its text needs, which becomes the space before a
      // neighbour on the same line.
      lines[line].push_back({lx, lx + need + 8});
      widest = std::max(widest, lx + need + 4);
      body += "<text x=\"" + Num(lx) + "\" y=\"" +
              Num(barTop + 38 + 15 * static_cast<double>(line)) + "\"" +
              (mark == Mark::Dropped ? " class=\"muted\"" : "") + ">" + Esc(label) + "</text></g>";
    }
    if (row.hidden) {
      // The note on hidden regions takes a line of its own below all the labels, and adding that
      // line also makes the row tall enough for it.
      lines.emplace_back();
      body +=
          "<text x=\"" + Num(MapNameWidth + 4) + "\" y=\"" +
          Num(barTop + 38 + 15 * static_cast<double>(lines.size() - 1)) + "\" class=\"muted\">" +
          Esc("and " + std::to_string(row.hidden) + " more regions (in the HOB list)") + "</text>";
    }
    // Room for the bar, for at least one line of labels and for the space before the next row: a
    // row with one label line is 30 + 15 + 14 = 59 px tall.
    y = barTop + 30 + 15 * static_cast<double>(std::max<size_t>(lines.size(), 1)) + 14;
  }
  // Uses the widest label's extent rather than MapWidth, so a label that runs past the map is not
  // clipped; the style sheet shrinks the whole picture if the column is narrower.
  return "<svg class=\"smram-map\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(widest) +
         "\" height=\"" + Num(y) + "\" viewBox=\"0 0 " + Num(widest) + " " + Num(y) +
         "\" role=\"img\">" + Tag("title", "SMRAM reservation before and after") + body + "</svg>";
}

std::string MapLegend() {
  const std::string access = Rgb(AccessFill);
  return "<p class=\"legend\"><span>" + Swatch(access, access, false) +
         "region (solid)</span><span>" + Swatch(Rgb(BlockFill), Rgb(BlockFill), false) +
         "S3 block (labelled S3)</span><span>" +
         Swatch("url(#dropped-hatch)", Rgb(DroppedInk), false) +
         "dropped (crossed, labelled)</span></p>";
}

// A descriptor on one line of the HOB table.
std::string Brief(const SmramRegion &r) {
  return Hex(r.start, 8) + " " + SizeText(r.size) + " " + Hex(r.state) + " " +
         SmramStateText(r.state);
}

std::string HobTable(const SmramMap &m) {
  std::string out =
      "<table class=\"hobs\"><tr><th>address</th><th>type</th><th>length</th><th>HOB</th></tr>";
  for (const HobRecord &h : m.hobs) {
    // Holds markup rather than text, because line breaks and spans are added to it. Each piece is
    // therefore escaped as it goes in, and the result is placed in its cell without Tag.
    std::string what = Esc(h.name);
    const SmramBlock &blk = h.block;
    if (h.hasBlock) {
      what += "<br/>" + Esc("NumberOfSmmReservedRegions " + std::to_string(blk.count));
      for (size_t i = 0; i < blk.regions.size(); ++i) {
        what += "<br/>" + Tag("span", "[" + std::to_string(i) + "] " + Brief(blk.regions[i]),
                              " class=\"mono\"");
      }
      // The count is what the HOB claims, while the regions listed are limited to what its length
      // can hold. A claim of 10 with room for 2 lists two regions and then this line.
      if (blk.count > blk.room) {
        what +=
            "<br/>" + Esc("(the count exceeds the HOB: room for " + std::to_string(blk.room) + ")");
      }
    }
    if (h.hasDescriptor) {
      what += "<br/>" + Tag("span", "block " + Brief(h.descriptor), " class=\"mono\"");
    }
    // The kind is written as the number of its enumerator, so reordering HobRecord::Kind changes
    // this attribute.
    out += "<tr" + Attr("data-kind", std::to_string(static_cast<int>(h.kind))) + ">" +
           Tag("td", Hex(h.address, 8), " class=\"mono\"") +
           Tag("td", Hex(h.type, 4), " class=\"mono\"") +
           Tag("td", Hex(h.length, 2), " class=\"mono\"") + "<td>" + what + "</td></tr>";
  }
  if (m.hobs.empty()) {
    out += "<tr><td colspan=\"4\">the list is empty</td></tr>";
  }
  return out + "</table>";
}

// The stepNote is the reason the reservation step gave for doing nothing; it is used only when a
// reservation was found but not rebuilt, and may be empty.
std::string SmramSection(const BootModel &model, const std::string &stepNote) {
  const SmramMap &m = model.smram;
  std::string out = "<section id=\"smram\"><h2>SMRAM reservation</h2>";
  std::string map;
  if (!m.found) {
    map = Tag("p", "The HOB list holds no SMRAM reservation.");
  } else {
    bool logScale = false;
    // Has to run before the caption is put together, since the caption reads the logScale that
    // MapSvg sets.
    const std::string svg = MapSvg(MapRows(m), logScale);
    std::string intro;
    if (m.rebuilt) {
      intro =
          "Before: the regions of the retired HOB; after: the rebuilt reservation. The module "
          "drops regions below 1 MiB and splits a 4 KiB block for S3 resume off the start of the "
          "last region.";
    } else {
      intro = "The reservation was not rebuilt" + (stepNote.empty() ? "" : ": " + stepNote) + ".";
    }
    map = Tag("p", intro) + MapLegend() + svg +
          Tag("p",
              std::string("Widths to scale") +
                  (logScale ? " by the logarithm of the size (the sizes differ by more than "
                              "64 times; each doubling adds the same width)"
                            : "") +
                  "; gaps between regions (\u2248) are not to scale.",
              " class=\"sub\"");
    if (m.published) {
      std::string text = "S3SmramDescriptorHob: " + RegionText(m.publishedBlock);
      text += m.publishedMatches ? " \u2014 the block carved out of the reservation"
                                 : " \u2014 does not match a 4 KiB block of the reservation";
      // The descriptor is marked only when it does not match the reservation; the wording says the
      // same, so the colour is not needed to notice it.
      map += Tag("p", text, m.publishedMatches ? "" : " class=\"differs\"");
    } else {
      map += Tag("p", "No S3SmramDescriptorHob was published.");
    }
  }
  // The HOB list is shown even without a reservation, so the reader can see what the list held
  // instead.
  out += "<div class=\"side\"><div class=\"map\">" + map +
         "</div><div class=\"list\"><h3>HOB list</h3>" + HobTable(m) + "</div></div>";
  return out + "</section>";
}

// ---- Registers ----

std::string ValueText(const RegisterChange &c, bool after) {
  // Only the earlier value can be missing: a register that the boot set for the first time reads
  // "unset" before and has a value after.
  if (!after && !c.hadBefore) {
    return "unset";
  }
  return Hex(after ? c.after : c.before, c.label.digits);
}

std::string RegistersSection(const BootModel &m) {
  std::string out = "<section id=\"registers\"><h2>Registers the boot changed</h2>";
  out += Tag("p", std::to_string(m.changedRegisters) +
                      " registers, old \u2192 new, grouped by unit; the host-bridge message "
                      "registers, which only carry sideband messages, are left out.");
  for (const RegisterGroup &g : m.registers) {
    out += Tag("h3", g.unit) +
           "<table class=\"registers\"><tr><th>register</th><th>name</th><th>before</th>"
           "<th>after</th><th>fields</th></tr>";
    for (const RegisterChange &c : g.changes) {
      out += "<tr" + Attr("data-register", c.label.id) + ">" +
             Tag("td", c.label.id, " class=\"mono\"") + Tag("td", c.label.name) +
             Tag("td", ValueText(c, false), " class=\"mono\"") +
             Tag("td", "\u2192 " + ValueText(c, true), " class=\"mono\"") + Tag("td", c.note) +
             "</tr>";
    }
    out += "</table>";
  }
  if (m.registers.empty()) {
    out += Tag("p", "none");
  }
  return out + "</section>";
}

std::string SummaryTable(const Boot &b) {
  std::string out = "<table class=\"summary\">";
  for (const auto &[what, value] : Summary(b)) {
    out += "<tr>" + Tag("th", what) + Tag("td", value) + "</tr>";
  }
  return out + "</table>";
}

std::string Heading(const std::string &title, const std::string &sub) {
  return "<header>" + Tag("h1", title) + Tag("p", sub, " class=\"sub\"") + "</header>";
}

// ---- Comparing two boots ----

// The final state of both at a glance, row by row; only the values of a row
// that reads otherwise on the two sides are marked.
std::string CompareSummary(const Boot &a, const Boot &b) {
  // Pairs the rows by index, which works because Summary builds them in a fixed order. When only
  // one boot has the final image row, the other side gets an empty value and the row counts as
  // differing.
  const auto ra = Summary(a), rb = Summary(b);
  std::string out =
      "<table class=\"summary compare\"><tr><th></th><th>A</th><th>B</th><th></th></tr>";
  for (size_t i = 0; i < ra.size() || i < rb.size(); ++i) {
    const std::string what = i < ra.size() ? ra[i].first : rb[i].first;
    const std::string va = i < ra.size() ? ra[i].second : "";
    const std::string vb = i < rb.size() ? rb[i].second : "";
    const bool differs = va != vb;
    const std::string cell = differs ? " class=\"differs\"" : "";
    out += "<tr" + Attr("data-what", what) + ">" + Tag("th", what) + Tag("td", va, cell) +
           Tag("td", vb, cell) +
           Tag("td", differs ? "\u2260 differs" : "same",
               differs ? " class=\"mark differs\"" : " class=\"mark\"") +
           "</tr>";
  }
  return out + "</table>";
}

// What the comparison found beside the steps: the board inputs (always,
// even between equal boots) and the final state by the rule both views use.
std::string OtherDifferences(const BootComparison &c) {
  std::string out = Tag("h3", "Board inputs and final state that differ");
  std::vector<Difference> rows;
  for (const Difference &d : c.inputs) {
    rows.push_back({"board: " + d.what, d.a, d.b});
  }
  for (const Difference &d : c.state) {
    // An empty second value means that the first already describes both sides. It is copied to the
    // second, so the equality test below prints it once across both columns.
    rows.push_back(d.b.empty() ? Difference{d.what, d.a, d.a} : d);
  }
  if (!c.inputsKnown) {
    out += Tag("p", "Board inputs not known: " + c.inputsUnknown + " carries no board file.");
  }
  if (rows.empty()) {
    return out + Tag("p", "none");
  }
  out += "<table class=\"differences\"><tr><th>what</th><th>A</th><th>B</th></tr>";
  for (const Difference &d : rows) {
    out +=
        "<tr" + Attr("data-what", d.what) + ">" + Tag("th", d.what) +
        (d.a == d.b ? "<td colspan=\"2\" class=\"differs\">" + Esc(d.a) + "</td>"
                    : Tag("td", d.a, " class=\"differs\"") + Tag("td", d.b, " class=\"differs\"")) +
        "</tr>";
  }
  return out + "</table>";
}

// The rows of the chart, aligned as the comparison aligned the steps.
std::vector<ChartRow> ChartRows(const BootComparison &c) {
  std::vector<ChartRow> rows;
  for (const StepComparison &s : c.steps) {
    // The two indices go in as A, then B, the order in which HtmlCompare lists the sides for
    // Chart.
    rows.push_back({s.name, {s.a, s.b}, s.differs, s.why});
  }
  return rows;
}

std::string Lines(const std::string &a, const std::string &b, const std::string &detail) {
  return "<div class=\"op\"><span class=\"lane\">A</span>" + Esc(a) +
         "</div><div class=\"op\"><span class=\"lane\">B</span>" + Esc(b) + "</div>" +
         (detail.empty() ? "" : "<div class=\"detail\">\u2260 " + Esc(detail) + "</div>");
}

// What a differing step did otherwise: its first differing effect (a write
// or a call that makes something), else the decision, else the first read.
std::string WhatDiffers(const BootComparison &c, const StepComparison &s) {
  const std::string why = "<div class=\"why\">" + Esc(s.why) + "</div>";
  // With the step missing on one side there are no operations to set against each other, so the
  // reason is all there is to show.
  if (s.a < 0 || s.b < 0) {
    return why;
  }
  // The cases run from the strongest difference to the weakest, and the later texts rely on it:
  // they say that the writes were the same, which holds only because a differing effect has
  // already returned here.
  if (s.effect) {
    return why + "<div>first differing effect:</div>" +
           Lines(s.effectA.line, s.effectB.line, s.effectDetail);
  }
  if (s.decided) {
    return why + "<div>the same writes; the decision differs:</div>" +
           Lines(s.decisionA, s.decisionB, "");
  }
  (void)c;
  return why + "<div>the same writes; the first difference, operation " +
         std::to_string(s.first + 1) + ", a read:</div>" +
         Lines(s.firstA.line, s.firstB.line, s.detail);
}

std::string DifferenceTable(const BootComparison &c) {
  if (c.differingSteps == 0) {
    return Tag("p", "Every step did the same on both sides.");
  }
  std::string out =
      "<table class=\"step-differences\"><colgroup><col class=\"name\"/><col class=\"run\"/>"
      "<col class=\"run\"/><col/></colgroup><tr><th>step</th><th>A</th><th>B</th><th>what "
      "differs</th></tr>";
  for (const StepComparison &s : c.steps) {
    if (!s.differs) {
      continue;
    }
    const std::string la =
        s.a < 0 ? "no such step" : StepLabel(c.modelA.steps[static_cast<size_t>(s.a)]);
    const std::string lb =
        s.b < 0 ? "no such step" : StepLabel(c.modelB.steps[static_cast<size_t>(s.b)]);
    // Steps can differ while their labels agree, for instance in a written value with equal counts
    // and times. The label cells are then left unmarked and the last column alone explains the
    // difference.
    const std::string cell = la != lb ? " class=\"differs\"" : "";
    out += "<tr" + Attr("data-step", s.name) + ">" + Tag("td", s.name, " class=\"value\"") +
           Tag("td", la, cell) + Tag("td", lb, cell) + "<td class=\"what\">" + WhatDiffers(c, s) +
           "</td></tr>";
  }
  return out + "</table>";
}

std::string RegisterValue(bool present, uint64_t v, const RegisterLabel &label) {
  return present ? Hex(v, label.digits) : "unset";
}

// One moment of a register (before or after) on both sides: once when they
// agree, else both, marked.
std::string Moment(bool hadA, uint64_t a, bool hadB, uint64_t b, bool differs,
                   const RegisterLabel &label, bool notes) {
  // A note needs both permission from the caller and a value to describe. RegisterDifferences asks
  // for notes on the later values only, so the explanation is not given twice in a row.
  const auto note = [&](bool had, uint64_t v) {
    const std::string n = notes && had ? RegisterNote(label, v) : "";
    return n.empty() ? std::string() : "<div class=\"note\">" + Esc(n) + "</div>";
  };
  // When the sides agree, only A's value and note are printed; B's arguments are not looked at.
  if (!differs) {
    return "<td class=\"value\">" + Esc(RegisterValue(hadA, a, label)) + note(hadA, a) + "</td>";
  }
  return "<td class=\"value differs\"><div>\u2260 A " + Esc(RegisterValue(hadA, a, label)) +
         "</div>" + note(hadA, a) + "<div>\u2260 B " + Esc(RegisterValue(hadB, b, label)) +
         "</div>" + note(hadB, b) + "</td>";
}

std::string RegisterDifferences(const BootComparison &c) {
  std::string out = Tag("p", Counted(c.registerCount, "register") +
                                 (c.registerCount == 1 ? " differs" : " differ") +
                                 " before or after the boot (the host-bridge message registers "
                                 "left out); where A and B agree the value is given once.");
  for (const RegisterUnitDifferences &u : c.registers) {
    out += Tag("h3", u.unit) +
           "<table class=\"register-differences\"><colgroup><col class=\"id\"/><col "
           "class=\"name\"/><col class=\"value\"/><col class=\"value\"/></colgroup><tr><th>"
           "register</th><th>name</th><th>before</th><th>after</th></tr>";
    for (const RegisterDifference &r : u.registers) {
      out += "<tr" + Attr("data-register", r.label.id) + ">" +
             Tag("td", r.label.id, " class=\"value\"") + Tag("td", r.label.name) +
             Moment(r.hadBeforeA, r.beforeA, r.hadBeforeB, r.beforeB, r.beforeDiffers(), r.label,
                    false) +
             Moment(r.hadAfterA, r.afterA, r.hadAfterB, r.afterB, r.afterDiffers(), r.label, true) +
             "</tr>";
    }
    out += "</table>";
  }
  return out;
}

std::string Share(const CoverageSection::Count &c) {
  std::string text = std::to_string(c.hit) + " of " + std::to_string(c.all);
  // Leaves out the percentage when there is nothing to count, which also avoids dividing by zero:
  // the text is then "0 of 0".
  if (c.all != 0) {
    char percent[16];
    // Full coverage reads "100%" and everything else has one decimal, so 2 of 3 gives "66.7%" and
    // 9999 of 10000 gives "100.0%", which still differs from full. The first format has no
    // conversion, and printf ignores the extra argument.
    std::snprintf(percent, sizeof percent, c.hit == c.all ? " (100%%)" : " (%.1f%%)",
                  100.0 * static_cast<double>(c.hit) / static_cast<double>(c.all));
    text += percent;
  }
  return text;
}

// The coverage summary: totals, a row per step, each step's unreached lines
// and branches.
std::string CoverageSectionHtml(const CoverageSection &c, const std::string &id) {
  // The caller supplies the id, because a comparison can hold two of these sections and each needs
  // its own.
  std::string out = "<section" + Attr("id", id) + "><h2>Coverage</h2>" + Tag("p", c.heading) +
                    Tag("p", "Lines " + Share(c.lines) + ", branches " + Share(c.branches) +
                                 ", functions " + Share(c.functions) + ".");
  out += "<table class=\"coverage\"><tr><th>step</th><th>lines</th><th>branches</th></tr>";
  for (const CoverageSection::Step &s : c.steps) {
    // Decided from lines and branches, the two columns of the table; the function count appears
    // only in the totals.
    const bool whole = s.lines.hit == s.lines.all && s.branches.hit == s.branches.all;
    out += "<tr" + Attr("data-step", s.name) + (whole ? "" : " class=\"unreached\"") + ">" +
           Tag("td", s.name) + Tag("td", Share(s.lines), " class=\"value\"") +
           Tag("td", Share(s.branches), " class=\"value\"") + "</tr>";
  }
  out += "</table>";
  for (const CoverageSection::Step &s : c.steps) {
    if (s.unreached.empty()) {
      continue;
    }
    out += Tag("h3", "Unreached in " + s.name) + "<ul class=\"unreached\">";
    for (const std::string &u : s.unreached) {
      out += Tag("li", u);
    }
    out += "</ul>";
  }
  return out + "</section>";
}

}  // namespace

std::string HtmlReport(const ReportBoot &input, const AccessCosts &costs) {
  const Boot b = Prepare(input, costs);
  std::string reservation;
  for (const StepSummary &s : b.model.steps) {
    if (s.step == static_cast<uint32_t>(sim::Step::ReserveS3Smram)) {
      // Stays empty if the step did its work or is not in the model; SmramSection then leaves the
      // reason out.
      reservation = s.skipped;
    }
  }
  const std::string body =
      Heading("Boot report: " + input.label, input.engine + " engine \u00b7 " +
                                                 OutcomeText(input.result) + " \u00b7 est. " +
                                                 Micros(b.model.total.totalUs())) +
      "<section id=\"state\"><h2>Final state</h2>" + SummaryTable(b) + "</section>" +
      ChartSection(b) + BusSection(b.model) + SmramSection(b.model, reservation) +
      RegistersSection(b.model) +
      (input.coverage != nullptr ? CoverageSectionHtml(*input.coverage, "coverage")
                                 : std::string());
  return Page("Boot report: " + Title(input), body);
}

std::string HtmlCompare(const ReportBoot &ia, const ReportBoot &ib, const AccessCosts &costs) {
  CompareOptions options;
  options.costs = costs;
  BootComparison c =
      CompareBoots({ia.label, &ia.result, ia.board}, {ib.label, &ib.result, ib.board}, options);
  // The models and texts are copied, not moved, because the tables further down still read the
  // step labels out of the comparison itself.
  const Boot a = Prepare(ia, c.modelA, c.describedA.text);
  const Boot b = Prepare(ib, c.modelB, c.describedB.text);
  std::string verdict = std::to_string(c.differingSteps) + " of " +
                        Counted(c.steps.size(), "step") +
                        (c.differingSteps == 1 ? " differs" : " differ");
  // Replaces the count of steps when the boots are equal. Differing board inputs are still added
  // afterwards, since two boards can differ and yet boot alike.
  if (c.bootsEqual) {
    verdict = "the boots are the same";
  }
  if (!c.inputs.empty()) {
    verdict += " \u00b7 " + Counted(c.inputs.size(), "board input") +
               (c.inputs.size() == 1 ? " differs" : " differ");
  }
  std::string body = Heading("Boot comparison",
                             "A: " + Title(ia) + " \u00b7 B: " + Title(ib) + " \u00b7 " + verdict);
  body += "<section id=\"state\"><h2>Final state</h2>" + CompareSummary(a, b) +
          OtherDifferences(c) + "</section>";
  body += "<section id=\"chart\"><h2>Boot charts, step by step</h2>" +
          Tag("p",
              "Each step as A ran it (upper bar) and as B ran it (lower bar) on one "
              "estimated silicon-time axis; steps that differ are marked \u2260, and a label "
              "that reads otherwise on the other side is in bold.") +
          ChartLegend() + Chart({{&a, "A", "a"}, {&b, "B", "b"}}, ChartRows(c)) +
          Tag("h3", "Steps that differ") + DifferenceTable(c) + "</section>";
  body += "<section id=\"registers\"><h2>Register differences</h2>" + RegisterDifferences(c) +
          "</section>";
  for (const auto &[side, id] :
       {std::pair<const ReportBoot *, const char *>{&ia, "coverage-a"}, {&ib, "coverage-b"}}) {
    // Coverage is optional for each side, so the page may end with two sections, one or none.
    if (side->coverage != nullptr) {
      body += CoverageSectionHtml(*side->coverage, id);
    }
  }
  return Page("Boot comparison: " + Title(ia) + " vs " + Title(ib), body);
}

std::vector<ColourPair> ReportColours() {
  // The last value of a row is true for pairs that carry text and false for bars, patterns and
  // lines. The rows use the same constants as the page, so a changed colour shows up here by
  // itself, but a new pairing does not.
  return {
      {"text", Ink, Paper, true},
      {"secondary text", Muted, Paper, true},
      {"table headings", Ink, HeadFill, true},
      {"a node on the VGA path", Ink, Highlight, true},
      {"differences", Alert, Paper, true},
      {"differences on their marked rows", Alert, AlertFill, true},
      {"text on marked rows", Ink, AlertFill, true},
      {"secondary text on marked rows", Muted, AlertFill, true},
      {"the S3 label on its block", Paper, BlockFill, true},
      {"access bars and regions", AccessFill, Paper, false},
      {"PM-timer wait hatching", WaitInk, Paper, false},
      {"poll dots", PollInk, Paper, false},
      {"the S3 block", BlockFill, Paper, false},
      {"dropped-region crossing", DroppedInk, Paper, false},
      {"outlines of steps not run", Muted, Paper, false},
      {"table rules and the time grid", Rule, Paper, false},
      {"bars on marked rows", AccessFill, AlertFill, false},
  };
}

}  // namespace views
