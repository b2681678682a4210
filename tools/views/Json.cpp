// JSON form of a boot. Numbers that are register values are hexadecimal
// strings so that 64-bit values survive readers with double-only numbers.
#include "tools/views/Json.h"

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>

#include "tools/views/BootModel.h"
#include "tools/views/OpText.h"
#include "tools/views/Outcome.h"
#include "tools/views/Wording.h"

namespace views {
namespace {

using json = nlohmann::ordered_json;

// Converts a boot to JSON text and back. BootToJson decodes the trace, writes each entry with the
// text of the operation starting there, then adds the final state and a time estimate;
// BootFromJson rebuilds the trace and state and skips the decoded lines, PPI names and times. Most
// writing helpers have a reading partner, so a change of format has to be made on both sides. The
// name tables are indexed by enum value, so their order must follow the enums. Reading helpers
// throw JsonError without a position, and BootFromJson adds the file and place.
const char *const ServiceNames[] = {"None",      "InstallPpi",  "LocatePpi",        "GetHobList",
                                    "CreateHob", "GetVariable", "NextVariableName", "Unexpected"};

// Where the entry point's file handle came from (sim::EntryCall::From).
const char *const EntryFromNames[] = {"board", "foundation", "unknown", "not called"};

// The position found is the enum value, so the caller can cast it straight back: "GetHobList" in
// ServiceNames gives 3. The match is exact, including case, and `what` only serves the error
// message.
template <size_t N>
uint8_t IndexOf(const char *const (&names)[N], const std::string &name, const char *what) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) {
      return static_cast<uint8_t>(i);
    }
  }
  throw JsonError(std::string("unknown ") + what + " \"" + name + "\"");
}

// Tries KindName on each kind in turn, so the names live in one table, in OpText.cpp: "MsrRead"
// matches at 4. The loop ends at StepEnter, which must stay the last kind or those after it could
// not be read.
sim::Kind KindFromName(const std::string &name) {
  for (uint8_t k = 0; k <= static_cast<uint8_t>(sim::Kind::StepEnter); ++k) {
    if (name == KindName(static_cast<sim::Kind>(k))) {
      return static_cast<sim::Kind>(k);
    }
  }
  throw JsonError("unknown kind \"" + name + "\"");
}

// Takes a JSON integer or a numeric string. Only a missing key gives the fallback; a key that is
// present but null, fractional or not numeric throws.
uint64_t Number(const json &j, const char *key, uint64_t fallback = 0) {
  const auto it = j.find(key);
  if (it == j.end()) {
    return fallback;
  }
  if (it->is_number_unsigned() || it->is_number_integer()) {
    return it->get<uint64_t>();
  }
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    char *end = nullptr;
    // Base 0 lets the prefix choose: "0x1F" and "31" both give 31, while a leading zero means
    // octal, so "010" gives 8.
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    // An empty string also leaves `end` at the terminator, so it needs its own test or it would
    // read as 0. The other test rejects trailing characters, as in "12x".
    if (!s.empty() && *end == '\0') {
      return v;
    }
  }
  throw JsonError(std::string("\"") + key + "\" is not a number: " + it->dump());
}

// Two digits per byte, high half first and without separators: the bytes 0x0F 0xA0 become "0FA0".
std::string HexBytes(const std::vector<uint8_t> &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Reverses HexBytes and also takes lower-case digits. An empty string gives no bytes, which the
// reader relies on when "data" or "hob_list" is absent.
std::vector<uint8_t> BytesFromHex(const std::string &s) {
  if (s.size() % 2) {
    throw JsonError("hex byte string of odd length");
  }
  // The casts to unsigned char matter because the ctype functions are undefined for negative char
  // values. A letter goes through upper case: 'b' becomes 'B' - 'A' + 10 = 11.
  const auto digit = [&](char c) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      throw JsonError(std::string("hex byte string holds '") + c + "'");
    }
    return static_cast<uint8_t>(std::isdigit(static_cast<unsigned char>(c))
                                    ? c - '0'
                                    : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
  };
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < s.size(); i += 2) {
    // The even length checked above keeps s[i + 1] inside the string. "A5" gives 10 << 4 | 5 =
    // 0xA5.
    bytes.push_back(static_cast<uint8_t>(digit(s[i]) << 4 | digit(s[i + 1])));
  }
  return bytes;
}

sim::Guid GuidFromHex(const std::string &s) {
  const std::vector<uint8_t> bytes = BytesFromHex(s);
  // Checked before the copy, which has no bound of its own on what it writes into `g`.
  if (bytes.size() != 16) {
    throw JsonError("a GUID is 16 bytes");
  }
  sim::Guid g{};
  std::copy(bytes.begin(), bytes.end(), g.begin());
  return g;
}

// Writes the bytes in stored order, with no dashes and no swapping of fields, so GuidFromHex gets
// the same GUID back.
std::string GuidHex(const sim::Guid &g) {
  return HexBytes(std::vector<uint8_t>(g.begin(), g.end()));
}

json Snapshot(const sim::RegisterSnapshot &s) {
  // Starting from an object makes an empty snapshot print as {} instead of null.
  json j = json::object();
  for (const auto &[name, value] : s) {
    j[name] = Hex(value);
  }
  return j;
}

sim::RegisterSnapshot SnapshotFrom(const json &j) {
  std::map<std::string, uint64_t> s;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // Number looks values up by key, so each one is wrapped in a one-member object. Register
    // values may thus be hexadecimal strings or plain integers.
    json one = {{"v", it.value()}};
    s[it.key()] = Number(one, "v");
  }
  return sim::RegisterSnapshot(s);
}

}  // namespace

std::string BootToJson(const SavedBoot &boot) {
  const sim::BootResult &r = boot.result;
  json trace = json::array();
  const std::vector<sim::Op> ops = sim::Decode(r.trace);
  // One slot per trace entry, filled only at the first entry of an operation. If an operation
  // covers entries 4 to 6, entry 4 carries the line and 5 and 6 have none.
  std::vector<std::string> lineOf(r.trace.size());
  DecodeContext context;
  for (const sim::Op &op : ops) {
    if (op.first < lineOf.size()) {
      // The operations must be described in trace order with one shared context, because
      // DescribeOp learns from each one what later lines need, such as the PMC base.
      lineOf[op.first] = DescribeOp(op, r.trace, context);
    }
  }
  for (size_t i = 0; i < r.trace.size(); ++i) {
    const sim::Access &a = r.trace[i];
    json e = {{"kind", KindName(a.kind)},
              {"width", a.width},
              {"address", Hex(a.address)},
              {"value", Hex(a.value)}};
    // Zero flags are left out; on reading, Number's fallback of 0 restores them.
    if (a.flags) {
      e["flags"] = a.flags;
    }
    // Only service calls carry these fields, and the reader looks for them only under the same
    // condition.
    if (a.kind == sim::Kind::PeiCall) {
      e["service"] = ServiceNames[static_cast<size_t>(a.service)];
      e["status"] = Hex(a.status);
      e["arg0"] = Hex(a.arg0);
      e["arg1"] = Hex(a.arg1);
      e["result"] = Hex(a.result);
      e["guid"] = GuidHex(a.guid);
      e["text"] = a.text;
      if (!a.data.empty()) {
        e["data"] = HexBytes(a.data);
      }
    }
    if (!lineOf[i].empty()) {
      e["line"] = lineOf[i];
    }
    trace.push_back(std::move(e));
  }
  const sim::FinalState &s = r.state;
  // The host engine's descriptors and interfaces are pointers into the bench
  // process, different on every run: a saved host boot writes them as null
  // (a null interface stays 0x0), so that two boots of one board save the
  // same bytes. The image engine's are addresses of the emulated machine.
  const bool machineAddresses = boot.engine != "host";
  json ppis = json::array();
  for (const sim::InstalledPpi &p : s.ppis) {
    ppis.push_back({{"flags", Hex(p.flags)},
                    {"guid", GuidHex(p.guid)},
                    {"name", GuidName(p.guid)},
                    {"descriptor", machineAddresses ? json(Hex(p.descriptor)) : json(nullptr)},
                    {"ppi", machineAddresses || p.ppi == 0 ? json(Hex(p.ppi)) : json(nullptr)}});
  }
  json time = json::array();
  const BootModel model = BuildBootModel(r);
  for (const StepSummary &st : model.steps) {
    // A step the boot never entered gets no row, so a reader must not expect a fixed number of
    // steps.
    if (!st.entered) {
      continue;
    }
    time.push_back({{"step", st.name},
                    {"operations", st.operations},
                    {"access_us", st.time.accessUs},
                    {"wait_us", st.time.waitUs},
                    {"wait_ticks", st.time.waitTicks},
                    {"poll_us", st.time.pollUs},
                    {"polls", st.time.polls}});
  }
  // Taken from the model's own total, not added up from the rows above.
  const double total = model.total.totalUs();
  // The ordered JSON type keeps the keys in the order written here, so equal boots give equal
  // text. A status of null means that the module returned none, which differs from a returned 0x0.
  json doc = {
      {"format", "siliconinit-boot"},
      {"version", 2},
      {"board", boot.board},
      {"engine", boot.engine},
      {"outcome", OutcomeName(r.outcome)},
      {"error", r.error},
      {"file_handle", Hex(r.entry.fileHandle)},
      {"file_handle_from", EntryFromNames[static_cast<size_t>(r.entry.from)]},
      {"instructions", r.instructions},
      {"peak_stack", r.peakStack},
      {"trace", trace},
      {"state",
       {{"status", s.status ? json(Hex(*s.status)) : json(nullptr)},
        {"ppis", ppis},
        {"hob_list", HexBytes(s.hobList)},
        {"hob_list_address", Hex(s.hobListAddress)},
        {"cmos54", Hex(s.cmos54)},
        {"msr610", Hex(s.msr610)},
        {"interrupts_enabled", s.interruptsEnabled},
        {"before", Snapshot(s.before)},
        {"after", Snapshot(s.after)}}},
      {"time", {{"steps", time}, {"total_us", total}}},
  };
  // Left out when not known; the reader then gives back an empty string.
  if (!boot.boardFile.empty()) {
    doc["board_file"] = boot.boardFile;
  }
  return doc.dump(1) + "\n";
}

// Reads in two stages: the text is parsed first, with errors placed by line and column, then the
// fields are taken one by one while `where` follows the position. Fields read through value() or
// Number may be missing and get a default; those read through at() must be present.
SavedBoot BootFromJson(const std::string &text, const std::string &fileName) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::parse_error &e) {
    // e.byte counts from 1 and points just past the byte that failed.
    size_t line = 1, column = 1;
    for (size_t i = 0; i + 1 < e.byte && i < text.size(); ++i) {
      column = text[i] == '\n' ? 1 : column + 1;
      line += text[i] == '\n';
    }
    throw JsonError(fileName + ":" + std::to_string(line) + ":" + std::to_string(column) +
                    ": not JSON: " + e.what());
  }
  // Where the reading is, for errors in a document that parsed: "trace[12]".
  std::string where = "top level";
  try {
    // On a document that is not an object, such as an array, value() itself throws, and the last
    // handler below reports a malformed saved boot.
    if (doc.value("format", "") != "siliconinit-boot") {
      throw JsonError("not a saved boot (\"format\" is not \"siliconinit-boot\")");
    }
    // Version 1 did not record what the service calls handed the module,
    // nor the entry point's file handle: it reads, and compares without them.
    const json version = doc.value("version", json());
    // A missing version was read as null, which equals neither number and is rejected here too.
    if (version != 1 && version != 2) {
      throw JsonError("unsupported version " + version.dump());
    }
    SavedBoot boot;
    boot.board = doc.value("board", "");
    boot.engine = doc.value("engine", "");
    boot.boardFile = doc.value("board_file", "");
    sim::BootResult &r = boot.result;
    const std::string outcome = doc.value("outcome", "returned");
    // The outcome is saved as text and found again by comparing with OutcomeName. A new outcome
    // must be added to this list, or boots that end in it can be saved but not read.
    const sim::Outcome outcomes[] = {sim::Outcome::Returned,      sim::Outcome::Hang,
                                     sim::Outcome::Fault,         sim::Outcome::AccessLimit,
                                     sim::Outcome::NotDispatched, sim::Outcome::Detached};
    bool knownOutcome = false;
    for (sim::Outcome o : outcomes) {
      if (outcome == OutcomeName(o)) {
        r.outcome = o;
        knownOutcome = true;
      }
    }
    if (!knownOutcome) {
      throw JsonError("unknown outcome \"" + outcome + "\"");
    }
    r.error = doc.value("error", "");
    r.handedRecorded = version == 2;
    r.entry.from = sim::EntryCall::From::Unknown;
    // For version 1 the origin stays Unknown and the handle keeps its initial value. In version 2
    // a missing origin reads as "board".
    if (version == 2) {
      r.entry.fileHandle = static_cast<uint32_t>(Number(doc, "file_handle"));
      r.entry.from = static_cast<sim::EntryCall::From>(
          IndexOf(EntryFromNames, doc.value("file_handle_from", "board"), "file_handle_from"));
    }
    r.instructions = Number(doc, "instructions");
    r.peakStack = static_cast<uint32_t>(Number(doc, "peak_stack"));
    for (const json &e : doc.at("trace")) {
      where = "trace[" + std::to_string(r.trace.size()) + "]";
      sim::Access a;
      a.kind = KindFromName(e.at("kind").get<std::string>());
      a.width = static_cast<uint8_t>(Number(e, "width"));
      a.flags = static_cast<uint8_t>(Number(e, "flags"));
      a.address = static_cast<uint32_t>(Number(e, "address"));
      a.value = Number(e, "value");
      if (a.kind == sim::Kind::PeiCall) {
        a.service =
            static_cast<sim::Service>(IndexOf(ServiceNames, e.value("service", "None"), "service"));
        a.status = static_cast<uint32_t>(Number(e, "status"));
        a.arg0 = static_cast<uint32_t>(Number(e, "arg0"));
        a.arg1 = static_cast<uint32_t>(Number(e, "arg1"));
        a.result = static_cast<uint32_t>(Number(e, "result"));
        // The default has 32 digits because GuidFromHex throws on any other length.
        a.guid = GuidFromHex(e.value("guid", std::string(32, '0')));
        a.text = e.value("text", "");
        a.data = BytesFromHex(e.value("data", ""));
      }
      r.trace.push_back(std::move(a));
    }
    where = "state";
    const json &s = doc.at("state");
    // null: the module did not return (a file from before status could be
    // null holds 0x0 there, read as it is).
    if (s.contains("status") && s.at("status").is_null()) {
      r.state.status.reset();
    } else {
      // A missing status also comes here and reads as 0 through Number's fallback; only an
      // explicit null means no status.
      r.state.status = static_cast<uint32_t>(Number(s, "status"));
    }
    for (const json &p : s.at("ppis")) {
      where = "state.ppis[" + std::to_string(r.state.ppis.size()) + "]";
      sim::InstalledPpi ppi;
      ppi.flags = static_cast<uint32_t>(Number(p, "flags"));
      ppi.guid = GuidFromHex(p.at("guid").get<std::string>());
      // Null has to be caught before Number, which throws on it. The contains() test comes first
      // because at() throws on a missing key.
      const auto isNull = [&](const char *key) { return p.contains(key) && p.at(key).is_null(); };
      ppi.descriptor = isNull("descriptor") ? 0 : Number(p, "descriptor");
      // A host interface saved as null was not 0: only that is compared.
      ppi.ppi = isNull("ppi") ? 1 : Number(p, "ppi");
      r.state.ppis.push_back(ppi);
    }
    where = "state";
    r.state.hobList = BytesFromHex(s.value("hob_list", ""));
    // A file without this address gets the standard HobListAddress, not the 0 that Number would
    // give.
    r.state.hobListAddress = s.contains("hob_list_address")
                                 ? static_cast<uint32_t>(Number(s, "hob_list_address"))
                                 : sim::HobListAddress;
    r.state.cmos54 = static_cast<uint8_t>(Number(s, "cmos54"));
    r.state.msr610 = Number(s, "msr610");
    r.state.interruptsEnabled = s.value("interrupts_enabled", false);
    r.state.before = SnapshotFrom(s.at("before"));
    r.state.after = SnapshotFrom(s.at("after"));
    return boot;
  } catch (const JsonError &e) {
    // Puts file and place before the helper's message, as in: boot.json: trace[12]: unknown kind
    // "X".
    throw JsonError(fileName + ": " + where + ": " + e.what());
  } catch (const json::exception &e) {
    // Reached when a required key is missing or a value has the wrong JSON type.
    throw JsonError(fileName + ": " + where + ": malformed saved boot: " + e.what());
  }
}

}  // namespace views
