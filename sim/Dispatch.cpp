// The dependency expression as a PEI dispatcher evaluates it.
#include "sim/Dispatch.h"

#include <cstring>

#include "module/Dependency.h"
#include "sim/Text.h"

namespace sim {

namespace {

// Runs a dependency expression as a program on a small stack of booleans, with each pushed GUID
// answered by whether the foundation has that PPI installed. EvaluateDependency first runs
// Evaluate for the value alone; when that is false it runs it again to collect the words. A false
// value and an expression that cannot be evaluated both come back as false, so only the error
// string tells them apart. NotDispatchedText puts the resulting text into a sentence.
constexpr size_t MaxValues = 64;  // values on the stack at once

// One pass over the expression: its value, or where it cannot be evaluated
// (`error` set). With `text`, the words of the expression as it goes.
bool Evaluate(const uint8_t *expression, size_t size, const Foundation &foundation,
              std::string *error, std::string *text) {
  bool stack[MaxValues];
  size_t depth = 0;
  auto say = [text](const std::string &word) {
    if (text != nullptr) {
      *text += (text->empty() ? "" : ", ") + word;
    }
  };
  auto fail = [error](const std::string &what) {
    *error = what;
    return false;
  };
  for (size_t at = 0; at < size; ++at) {
    const uint8_t op = expression[at];
    switch (op) {
      case sip::DepexPush: {
        Guid guid{};
        // The loop keeps at below size, so the subtraction cannot wrap. A PUSH at byte 0 needs a
        // size of at least 17: the opcode and 16 GUID bytes.
        if (size - at - 1 < guid.size()) {
          return fail("PUSH at byte " + std::to_string(at) + " is cut short");
        }
        if (depth == MaxValues) {
          return fail("more than " + std::to_string(MaxValues) + " values");
        }
        std::memcpy(guid.data(), expression + at + 1, guid.size());
        // Stops on the last GUID byte, since the loop's own step moves on to the next opcode.
        at += guid.size();
        stack[depth++] = foundation.ppiInstalled(guid);
        if (text != nullptr) {
          say("PUSH " + GuidName(guid));
        }
        break;
      }
      case sip::DepexAnd:
      case sip::DepexOr:
        if (depth < 2) {
          return fail(std::string("too few values for ") + (op == sip::DepexAnd ? "AND" : "OR"));
        }
        // The top value is the right operand; the result overwrites the left one below it.
        --depth;
        stack[depth - 1] = op == sip::DepexAnd ? stack[depth - 1] && stack[depth]
                                               : stack[depth - 1] || stack[depth];
        say(op == sip::DepexAnd ? "AND" : "OR");
        break;
      case sip::DepexNot:
        if (depth < 1) {
          return fail("no value for NOT");
        }
        stack[depth - 1] = !stack[depth - 1];
        say("NOT");
        break;
      case sip::DepexTrue:
      case sip::DepexFalse:
        if (depth == MaxValues) {
          return fail("more than " + std::to_string(MaxValues) + " values");
        }
        stack[depth++] = op == sip::DepexTrue;
        say(op == sip::DepexTrue ? "TRUE" : "FALSE");
        break;
      case sip::DepexEnd:
        // This also rules out an empty stack, so the return below reads a value that was set.
        if (depth != 1) {
          return fail(std::to_string(depth) + " values at END");
        }
        if (at + 1 != size) {
          return fail("bytes after END");
        }
        say("END");
        return stack[0];
      default:
        return fail("opcode " + Hex(op, 2) + " at byte " + std::to_string(at));
    }
  }
  return fail("no END");
}

}  // namespace

DependencyVerdict EvaluateDependency(const uint8_t *expression, size_t size,
                                     const Foundation &foundation) {
  DependencyVerdict verdict;
  // Settled before Evaluate, which would fail an empty expression with "no END".
  if (size == 0) {
    verdict.met = true;
    return verdict;
  }
  std::string error;
  verdict.met = Evaluate(expression, size, foundation, &error, nullptr);
  if (!verdict.met) {
    // Only an expression that is not met is worth the words.
    std::string text;
    Evaluate(expression, size, foundation, &error, &text);
    // After an error the text holds just the words before the bad step, so the reason replaces it.
    verdict.text = error.empty() ? text : "not an expression a dispatcher can evaluate: " + error;
  }
  return verdict;
}

std::string NotDispatchedText(const std::string &foundation, const DependencyVerdict &verdict) {
  return "the " + foundation + " ended its dispatch without calling the module: its dependency (" +
         verdict.text + ") is not met";
}

}  // namespace sim
