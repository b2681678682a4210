// Shards of a sweep: a part as JSON, and the whole sweep merged from its
// parts, which then gives the table and CSV the unsharded sweep gives.
#include <algorithm>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>

#include "tools/sweep/Sweep.h"
#include "tools/sweep/SweepState.h"

namespace sweep {

// Both digests go into a part under "module build" and "bench build". The merge compares them with
// those of the first part, so results of different builds are never put together into one table.
extern const char *const ModuleBuildDigest;
extern const char *const BenchBuildDigest;

namespace {

using nlohmann::json;
using state::Outcome;
using state::RegisterSet;
using state::Role;

// Format and Version stand at the top of a part, and the merge checks them before it reads any
// other field. A change to the fields or their meaning needs a new Version, or older parts would
// be read by the new rules.
constexpr const char *Format = "siliconinit sweep part";
constexpr int Version = 1;

// MergeSweepParts compares the "list" text with these same words and takes anything but "covering
// array" and "sample" for the full product. A word changed here must change there too.
const char *KindName(SweepPlan::Kind kind) {
  switch (kind) {
    case SweepPlan::Kind::CoveringArray:
      return "covering array";
    case SweepPlan::Kind::Sample:
      return "sample";
    case SweepPlan::Kind::Product:
      break;
  }
  return "full product";
}

// What names the sweep a part belongs to, in the order a difference is told.
json SweepOf(const SweepResult &result, const std::string &boardLabel) {
  const SweepResult::State &s = *result.s;
  json settings = json::array();
  for (const SweepParameter &p : s.parameters) {
    // The typed text is enough to store: the merge runs it through ParseSetting again to get the
    // values back.
    settings.push_back(p.setting);
  }
  json plan = {{"list", KindName(s.plan.kind)}};
  // A plan holds just the numbers its kind uses; the merge reads an absent one as 0.
  if (s.plan.kind == SweepPlan::Kind::CoveringArray) {
    plan["strength"] = s.plan.strength;
  } else if (s.plan.kind == SweepPlan::Kind::Sample) {
    plan["sample"] = s.plan.sample;
    plan["seed"] = s.plan.seed;
  }
  // These fields must be equal in all parts of one sweep, since the merge refuses any difference.
  // What differs from part to part, such as the shard's number and its range, is therefore written
  // outside this object.
  return json{{"module build", ModuleBuildDigest},
              {"bench build", BenchBuildDigest},
              {"board", boardLabel},
              {"board digest", s.boardDigest},
              {"settings", settings},
              {"plan", plan},
              {"shards", s.plan.shards}};
}

// Callers rely on this not returning: they go on to use the value they have just checked.
[[noreturn]] void Bad(const std::string &file, const std::string &why) {
  throw SweepError(file + ": " + why);
}

}  // namespace

// References inside a part are positions in its own arrays: an outcome names its register set by
// index into "sets", and the map names outcomes by index into "outcomes". These numbers mean
// nothing in another part, so the merge translates them.
void WriteSweepPart(std::ostream &out, const SweepResult &result, const std::string &boardLabel) {
  const SweepResult::State &s = *result.s;
  json part;
  part["format"] = Format;
  part["version"] = Version;
  part["sweep"] = SweepOf(result, boardLabel);
  part["shard"] = s.plan.shard;
  part["combinations"] = s.combinations;
  part["first"] = s.first;
  part["last"] = s.last;
  json reference = json::object();
  for (const auto &entry : s.reference) {
    reference[entry.first] = entry.second;
  }
  part["reference"] = reference;
  json sets = json::array();
  for (const RegisterSet &set : s.sets) {
    std::string roles;
    for (Role r : set.roles) {
      // One letter per register, in the order of the names: two outputs followed by an input give
      // "ooi".
      roles += r == Role::Output ? 'o' : r == Role::Message ? 'm' : 'i';
    }
    sets.push_back({{"names", set.names}, {"roles", roles}});
  }
  part["sets"] = sets;
  json outcomes = json::array();
  for (const Outcome &o : s.outcomes) {
    // The kind of outcome is stored as its enumerator's number, so renumbering sim::Outcome
    // changes what existing parts say.
    outcomes.push_back({{"set", o.set},
                        {"values", o.values},
                        {"written", o.written},
                        {"inputs", o.inputs},
                        {"status", o.status ? json(*o.status) : json(nullptr)},
                        {"outcome", static_cast<int>(o.outcome)},
                        {"flagged", o.flagged},
                        {"HOB bytes", o.hobBytes},
                        {"PPIs", o.ppis}});
  }
  part["outcomes"] = outcomes;
  // Which combination ended in which outcome: runs of [outcome, count] over [first, last).
  json map = json::array();
  // n counts positions in the whole list, not within the shard. Combinations ending in 0, 0, 0, 2,
  // 2 are written as [[0,3],[2,2]].
  for (size_t n = s.first; n < s.last; ++n) {
    const uint32_t o = static_cast<uint32_t>(result.outcomeOf(n));
    if (!map.empty() && map.back()[0] == o) {
      map.back()[1] = map.back()[1].get<size_t>() + 1;
    } else {
      map.push_back({o, 1});
    }
  }
  part["map"] = map;
  out << part.dump() << "\n";
}

// Works in stages: parse each text, check that the parts belong together and are complete, rebuild
// the list from the settings and plan, translate each part's sets and outcomes into shared
// numbers, then renumber the outcomes and feed them to the result. `boardLabel` must not be null,
// and it may already be set when a later check throws.
SweepResult MergeSweepParts(const std::vector<std::pair<std::string, std::string>> &parts,
                            std::string *boardLabel) {
  if (parts.empty()) {
    throw SweepError("sweep merge: name the parts (PART.json ...)");
  }
  struct Read {
    std::string file;
    json part;
  };
  std::vector<Read> read;
  for (const auto &[file, text] : parts) {
    json part;
    try {
      part = json::parse(text);
    } catch (const json::parse_error &e) {
      Bad(file, std::string("not JSON (") + e.what() + ")");
    }
    // The object test comes first because value() throws on JSON that is not an object.
    if (!part.is_object() || part.value("format", "") != Format) {
      Bad(file, "not a sweep part (sweep --shard K/N writes them)");
    }
    if (part.value("version", 0) != Version) {
      Bad(file, "a sweep part of another version of siliconinit");
    }
    read.push_back({file, std::move(part)});
  }
  SweepResult result;
  SweepResult::State &s = *result.s;
  try {
    // The same sweep: every part names it as the first does.
    const json &sweep = read[0].part.at("sweep");
    for (const Read &r : read) {
      for (const auto &[key, value] : sweep.items()) {
        const json &other = r.part.at("sweep").at(key);
        if (other != value) {
          const std::string what =
              key == "module build"  ? "another build of the module"
              : key == "bench build" ? "another build of the bench (simulator, board files, views)"
                                     : "another sweep";
          Bad(r.file, what + ": " + key + " " + other.dump() + " here, " + value.dump() + " in " +
                          read[0].file);
        }
      }
    }
    // Every shard once.
    const unsigned shards = sweep.at("shards").get<unsigned>();
    // Sorted by shard number, so the parts may be given in any order and are still walked from the
    // start of the list to its end. The pointers refer into `read`, which must not grow from here
    // on.
    std::map<unsigned, const Read *> byShard;
    for (const Read &r : read) {
      const unsigned k = r.part.at("shard").get<unsigned>();
      // emplace leaves an existing entry alone, so on a duplicate `at` still points to the file
      // given first.
      const auto [at, added] = byShard.emplace(k, &r);
      if (!added) {
        throw SweepError("shard " + std::to_string(k) + "/" + std::to_string(shards) +
                         " is given twice: " + at->second->file + " and " + r.file);
      }
    }
    std::string missing;
    // With 3 shards and parts 1 and 3 given, this collects "2/3".
    for (unsigned k = 1; k <= shards; ++k) {
      if (byShard.count(k) == 0) {
        missing += (missing.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(shards);
      }
    }
    if (!missing.empty()) {
      throw SweepError("sweep merge: shard" +
                       std::string(missing.find(',') == std::string::npos ? " " : "s ") + missing +
                       " missing (given: " + std::to_string(read.size()) + " of " +
                       std::to_string(shards) + ")");
    }

    // The sweep as its settings and plan make it; then what the parts booted.
    std::vector<SweepParameter> parameters;
    for (const json &setting : sweep.at("settings")) {
      parameters.push_back(ParseSetting(setting.get<std::string>()));
    }
    const json &plan = sweep.at("plan");
    SweepPlan p;
    const std::string list = plan.at("list").get<std::string>();
    p.kind = list == "covering array" ? SweepPlan::Kind::CoveringArray
             : list == "sample"       ? SweepPlan::Kind::Sample
                                      : SweepPlan::Kind::Product;
    p.strength = plan.value("strength", 0u);
    p.sample = plan.value("sample", uint64_t{0});
    p.seed = plan.value("seed", uint64_t{0});
    MakeList(result, parameters, p);  // the same list the shards cut
    *boardLabel = sweep.at("board").get<std::string>();
    s.boardDigest = sweep.at("board digest").get<std::string>();

    std::map<std::string, uint64_t> reference;
    for (const auto &[name, value] : read[0].part.at("reference").items()) {
      reference[name] = value.get<uint64_t>();
    }
    s.reference = sim::RegisterSnapshot(reference);
    // One entry per combination of the list. It holds merged outcome ids while the parts are read,
    // and the final numbers after the renumbering below.
    std::vector<uint32_t> outcomeOf(s.combinations, 0);
    size_t expected = 0;  // where the next shard begins
    std::vector<uint64_t> counts;
    for (const auto &[k, r] : byShard) {
      const json &part = r->part;
      const size_t first = part.at("first").get<size_t>(), last = part.at("last").get<size_t>();
      // The parts must join without gap or overlap: if shard 1 ends at 4, shard 2 must begin at 4.
      // An empty part, with first equal to last, is accepted.
      if (part.at("combinations").get<size_t>() != s.combinations || first != expected ||
          last < first || last > s.combinations) {
        Bad(r->file, "its combinations are not shard " + std::to_string(k) + " of this sweep");
      }
      expected = last;
      // Its register sets and outcomes, as those of the merged sweep.
      std::vector<uint32_t> setOf;
      for (const json &set : part.at("sets")) {
        RegisterSet rs;
        rs.names = set.at("names").get<std::vector<std::string>>();
        const std::string roles = set.at("roles").get<std::string>();
        // Checked before the loop below indexes `roles` by the position of a name.
        if (roles.size() != rs.names.size()) {
          Bad(r->file, "a register set whose roles do not match its names");
        }
        uint32_t id = 0;
        // Sets are matched by their names, in order; a set already known keeps the roles it was
        // first read with. setOf then maps the part's index to the merged id.
        while (id < s.sets.size() && s.sets[id].names != rs.names) {
          ++id;
        }
        if (id == s.sets.size()) {
          for (uint32_t i = 0; i < rs.names.size(); ++i) {
            rs.setRole(i, roles[i] == 'o'   ? Role::Output
                          : roles[i] == 'm' ? Role::Message
                                            : Role::Input);
          }
          s.sets.push_back(std::move(rs));
        }
        setOf.push_back(id);
      }
      std::vector<uint32_t> idOf;
      for (const json &o : part.at("outcomes")) {
        Outcome out;
        // From here on the outcome carries the merged set id, so it can be compared with outcomes
        // from other parts.
        out.set = setOf.at(o.at("set").get<size_t>());
        out.values = o.at("values").get<std::vector<uint64_t>>();
        out.written = o.at("written").get<std::vector<uint64_t>>();
        out.inputs = o.at("inputs").get<std::vector<uint64_t>>();
        if (!o.at("status").is_null()) {  // null: the module did not return
          out.status = o.at("status").get<uint32_t>();
        }
        const int kind = o.at("outcome").get<int>();
        // Guards the cast below. NotDispatched is the upper bound, so an enumerator with a higher
        // number would be refused until this test is changed.
        if (kind < 0 || kind > static_cast<int>(sim::Outcome::NotDispatched)) {
          Bad(r->file, "an outcome of no kind a boot ends in");
        }
        out.outcome = static_cast<sim::Outcome>(kind);
        out.flagged = o.at("flagged").get<bool>();
        out.hobBytes = o.at("HOB bytes").get<uint32_t>();
        out.ppis = o.at("PPIs").get<uint32_t>();
        const RegisterSet &set = s.sets[out.set];
        // An outcome needs one value per name, one `written` word per word of outputBits, and two
        // `inputs` numbers per input register: 3 inputs need 6.
        if (out.values.size() != set.names.size() || out.written.size() != set.outputBits.size() ||
            out.inputs.size() != 2 * set.inputs.size()) {
          Bad(r->file, "an outcome whose values do not match its register set");
        }
        uint32_t id = 0;
        // An outcome that several shards met gets a single id, so its combinations are counted
        // together.
        while (id < s.outcomes.size() && !(s.outcomes[id] == out)) {
          ++id;
        }
        if (id == s.outcomes.size()) {
          s.outcomes.push_back(std::move(out));
        }
        idOf.push_back(id);
      }
      size_t n = first;
      for (const json &run : part.at("map")) {
        const uint32_t o = idOf.at(run.at(0).get<size_t>());
        const size_t count = run.at(1).get<size_t>();
        // n never passes last, so the subtraction cannot wrap, and comparing this way avoids
        // overflow in n + count. With first 4 and last 10, a run of 4 leaves room for 2, and a
        // following run of 3 is refused.
        if (count > last - n) {
          Bad(r->file, "its map runs past its combinations");
        }
        std::fill(outcomeOf.begin() + static_cast<long>(n),
                  outcomeOf.begin() + static_cast<long>(n + count), o);
        n += count;
      }
      if (n != last) {
        Bad(r->file, "its map does not cover its combinations");
      }
    }
    // Without this, combinations after the last part would keep the initial 0 and be counted under
    // outcome 0.
    if (expected != s.combinations) {
      throw SweepError("sweep merge: the parts do not cover the sweep's combinations");
    }
    // Outcomes in the order the combinations first meet them, as one run would.
    std::vector<uint32_t> order(s.outcomes.size(), UINT32_MAX);
    std::deque<Outcome> ordered;
    for (uint32_t &o : outcomeOf) {
      // UINT32_MAX marks an id not met yet. Ids 2, 0, 2, 1 become 0, 1, 0, 2, and `ordered` holds
      // the old outcomes 2, 0, 1. An outcome no combination refers to is dropped.
      if (order[o] == UINT32_MAX) {
        order[o] = static_cast<uint32_t>(ordered.size());
        ordered.push_back(s.outcomes[o]);
      }
      o = order[o];
    }
    s.outcomes = std::move(ordered);
    // Counted after the renumbering, so that the counts line up with the reordered outcomes.
    s.counts.assign(s.outcomes.size(), 0);
    for (uint32_t o : outcomeOf) {
      ++s.counts[o];
      if (s.hasDiagram) {
        // Fed one outcome per combination, in list order; the plain list is filled in the same
        // order when there is no diagram.
        s.diagram.feed(o);
      } else {
        s.listed.push_back(o);
      }
    }
  } catch (const json::exception &e) {
    // Missing keys and values of the wrong type end here. The SweepErrors thrown above match
    // neither handler and reach the caller with their own text.
    throw SweepError(std::string("sweep merge: a part lacks what a part holds (") + e.what() + ")");
  } catch (const std::out_of_range &) {
    // The library's own out_of_range derives from json::exception, so this handler is for the
    // vectors' at(), as in setOf.at and idOf.at.
    throw SweepError("sweep merge: a part names a register set or an outcome it does not hold");
  }
  // Runs once the outcomes have their final order and numbers.
  FindVarying(result);
  return result;
}

}  // namespace sweep
