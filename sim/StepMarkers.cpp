// Step markers of the host engine. The module's host objects are built with
// -finstrument-functions; each function entry lands here, and the entries of
// the functions of the module's step list are recorded.
#include <array>
#include <cstdint>

#include "base/StepList.h"
#include "sim/HostContext.h"
#include "sim/Trace.h"

namespace {

struct StepFunction {
  void *function;
  sim::Step step;
};

template <typename F>
void *Address(F *f) {
  return reinterpret_cast<void *>(f);
}

// One marker per row of the module's step list.
const StepFunction StepFunctions[] = {
#define SIM_STEP_FUNCTION(name, result, parameters) {Address(&sip::name), sim::Step::name},
    SIP_STEP_LIST(SIM_STEP_FUNCTION)
#undef SIM_STEP_FUNCTION
};
static_assert(sizeof(StepFunctions) / sizeof(StepFunctions[0]) ==
                  static_cast<size_t>(sim::Step::Count) - 1,
              "every step has its function");

// Every module function entry asks whether it is a step: an open-addressed
// table answers most of them with one empty slot.
class StepTable {
 public:
  StepTable() {
    for (const StepFunction &s : StepFunctions) {
      size_t i = Slot(s.function);
      while (slots_[i] != nullptr) {
        i = (i + 1) % Slots;
      }
      slots_[i] = &s;
    }
  }

  __attribute__((no_instrument_function)) const StepFunction *find(void *function) const {
    for (size_t i = Slot(function);; i = (i + 1) % Slots) {
      const StepFunction *s = slots_[i];
      if (s == nullptr || s->function == function) {
        return s;
      }
    }
  }

 private:
  static constexpr size_t Slots = 128;  // a power of two, well above the number of steps
  __attribute__((no_instrument_function)) static size_t Slot(void *function) {
    const uint64_t a = reinterpret_cast<uintptr_t>(function);
    return static_cast<size_t>(((a >> 2) * 0x9E3779B97F4A7C15ull) >> 57);
  }
  std::array<const StepFunction *, Slots> slots_{};
};
static_assert(sizeof(StepFunctions) / sizeof(StepFunctions[0]) < 64, "the step table stays sparse");

const StepTable Steps;

}  // namespace

extern "C" {

__attribute__((no_instrument_function)) void __cyg_profile_func_enter(void *function, void *) {
  sim::Context *c = sim::Bound;
  if (c == nullptr) {
    return;
  }
  if (const StepFunction *s = Steps.find(function)) {
    c->platform->recordStep(static_cast<uint32_t>(s->step));
  }
}

__attribute__((no_instrument_function)) void __cyg_profile_func_exit(void *, void *) {}

}  // extern "C"
