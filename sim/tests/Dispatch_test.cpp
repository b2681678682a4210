// The simulated foundation's dispatcher: dependency expressions evaluated as
// a PEI dispatcher does, against the PPIs the foundation holds, and the host
// engine that calls the module only when the module's own expression is met.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/Dependency.h"
#include "sim/Dispatch.h"
#include "sim/Foundation.h"
#include "sim/HostEngine.h"
#include "sim/Scenarios.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks dependency expressions in two ways. The parameterized cases build byte strings from PUSH
// instructions and opcodes, evaluate them against a foundation made from the default board, and
// compare both the verdict and its text. The last test boots through the host engine and checks
// that the module runs only when its own expression is met. A PUSH is one opcode byte and the 16
// GUID bytes in storage order, 17 in all.
Bytes Push(const sim::Guid &guid) {
  Bytes b(1 + guid.size());
  b[0] = sip::DepexPush;
  std::copy(guid.begin(), guid.end(), b.begin() + 1);
  return b;
}

// Joins two pieces into a new expression and leaves both inputs unchanged, so the shared constants
// below can be used in many cases.
Bytes Then(const Bytes &a, const Bytes &b) {
  Bytes both(a.size() + b.size());
  std::copy(a.begin(), a.end(), both.begin());
  std::copy(b.begin(), b.end(), both.begin() + static_cast<long>(a.size()));
  return both;
}

const sim::Guid Missing = sim::SiliconInitDonePpiGuid;  // installed by nobody before the module

struct DependencyCase {
  const char *name;
  Bytes expression;
  bool met;
  const char *text;  // when not met: how the verdict reads
};

class Dependency : public testing::TestWithParam<DependencyCase> {};

TEST_P(Dependency, EvaluatesAsAPeiDispatcher) {
  const DependencyCase &c = GetParam();
  const sim::Board board = sim::DefaultBoard();  // configuration and variable PPIs installed
  sim::Trace trace;
  // The foundation gets its own empty trace, so that the check below can tell whether evaluation
  // recorded anything.
  const sim::Foundation foundation(board, trace);
  const sim::DependencyVerdict verdict = sim::EvaluateDependency(c.expression, foundation);
  EXPECT_EQ(verdict.met, c.met);
  // Compared for met cases too, where the text must be empty.
  EXPECT_EQ(verdict.text, c.text);
  EXPECT_TRUE(trace.empty()) << "the dispatcher's look is no call of the module's";
}

const Bytes End{sip::DepexEnd};
const Bytes Config = Push(sim::PlatformConfigPpiGuid);
const Bytes Variable = Push(sim::ReadOnlyVariable2PpiGuid);

// The cases cover met, unmet and malformed expressions; unmet ones read back as the instructions,
// malformed ones as a reason. Byte positions count from 0, so the unknown opcode after one 17-byte
// PUSH is at byte 17. The cut-short PUSH keeps 9 bytes: the opcode and half of its GUID. An empty
// expression counts as met, but a non-empty one must close with END, with one value left and
// nothing after it.
INSTANTIATE_TEST_SUITE_P(
    Expressions, Dependency,
    testing::Values(
        DependencyCase{"InstalledPpi", Then(Config, End), true, ""},
        DependencyCase{"MissingPpi", Then(Push(Missing), End), false,
                       "PUSH SiliconInitDonePpi, END"},
        DependencyCase{"AndNeedsBoth",
                       Then(Then(Config, Push(Missing)), {sip::DepexAnd, sip::DepexEnd}), false,
                       "PUSH PlatformConfigPpi, PUSH SiliconInitDonePpi, AND, END"},
        DependencyCase{"AndOfTwoInstalled",
                       Then(Then(Config, Variable), {sip::DepexAnd, sip::DepexEnd}), true, ""},
        DependencyCase{"OrNeedsOne",
                       Then(Then(Push(Missing), Config), {sip::DepexOr, sip::DepexEnd}), true, ""},
        DependencyCase{"NotOfInstalled", Then(Config, {sip::DepexNot, sip::DepexEnd}), false,
                       "PUSH PlatformConfigPpi, NOT, END"},
        DependencyCase{"TrueAndFalse",
                       {sip::DepexTrue, sip::DepexFalse, sip::DepexOr, sip::DepexEnd},
                       true,
                       ""},
        DependencyCase{"NoExpressionIsMet", {}, true, ""},
        DependencyCase{"PushCutShort", Bytes(Config.begin(), Config.begin() + 9), false,
                       "not an expression a dispatcher can evaluate: PUSH at byte 0 is cut short"},
        DependencyCase{"NoEnd", Config, false,
                       "not an expression a dispatcher can evaluate: no END"},
        DependencyCase{"AndOfOneValue", Then(Config, {sip::DepexAnd, sip::DepexEnd}), false,
                       "not an expression a dispatcher can evaluate: too few values for AND"},
        DependencyCase{"TwoValuesAtEnd", Then(Then(Config, Variable), End), false,
                       "not an expression a dispatcher can evaluate: 2 values at END"},
        DependencyCase{"BytesAfterEnd", Then(Then(Config, End), {sip::DepexTrue}), false,
                       "not an expression a dispatcher can evaluate: bytes after END"},
        DependencyCase{"UnknownOpcode", Then(Config, {0x09, sip::DepexEnd}), false,
                       "not an expression a dispatcher can evaluate: opcode 0x09 at byte 17"}),
    [](const testing::TestParamInfo<DependencyCase> &p) { return std::string(p.param.name); });

// The host engine, which has no firmware file, honours the module's own
// expression: without the configuration PPI nothing of the module runs.
TEST(HostDispatch, WithoutTheConfigurationPpiTheModuleIsNotDispatched) {
  const sim::Board board = sim::ScenarioBoard("platform-config-absent");
  const sim::BootResult r = sim::RunHost(board);
  EXPECT_EQ(r.outcome, sim::Outcome::NotDispatched);
  EXPECT_EQ(r.error,
            "the simulated foundation ended its dispatch without calling the module: its "
            "dependency (PUSH PlatformConfigPpi, END) is not met");
  // An empty trace shows that not even a step entry was recorded.
  EXPECT_TRUE(r.trace.empty());
  EXPECT_TRUE(r.state.ppis.empty());
  // The registers are the same before and after, since nothing ran that could change them.
  EXPECT_EQ(r.state.before, r.state.after);
  sim::Trace trace;
  // A second foundation built from the same board supplies the expected list, so the test need not
  // spell out its bytes.
  EXPECT_EQ(r.state.hobList, sim::Foundation(board, trace).hobListBytes()) << "the list untouched";

  // The PPI with no record meets the dependency: the module runs.
  const sim::BootResult noRecord = sim::RunHost(sim::ScenarioBoard("platform-config-no-record"));
  EXPECT_EQ(noRecord.outcome, sim::Outcome::Returned) << noRecord.error;
  // The list was empty in the undispatched boot; here it holds one PPI.
  EXPECT_EQ(noRecord.state.ppis.size(), 1u);
}

}  // namespace
