// The shipped image's code as its debug companion describes it: every
// instruction of .text with its source line, the function it comes from
// (inlined or not) and where control can go after it. The companion's DWARF
// is read with LLVM's DebugInfo library and the code disassembled with LLVM's
// MC disassembler; the companion is first held against the image
// (img::MatchCompanion), so a companion of another build is refused, never
// mapped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coverage/Tracefile.h"

namespace cov {

// A function of the module's sources: its name qualified, without its
// parameters or template arguments ("sip::ApplyPunitProfile",
// "sip::(anonymous namespace)::SettlePmc"), and the line it is declared on.
struct SourceFunction {
  std::string name;
  std::string file;  // absolute path
  uint32_t line = 0;
};

// A copy of a function in the image: its out-of-line body, or one place it
// was inlined into.
struct FunctionCopy {
  uint32_t function = 0;  // index into ImageCode::functions
  uint32_t entry = 0;     // RVA of its first instruction (the lowest address it covers)
  int32_t caller = -1;    // the copy it was inlined into; -1 out of line
  // Inlined: where it was called, in the caller (a module source, or -1).
  int32_t callFile = -1;  // index into ImageCode::files
  uint32_t callLine = 0;
};

enum class Flow : uint8_t {
  Next,         // on to the next instruction
  Conditional,  // a conditional jump: to `target` or the next instruction
  Jump,         // unconditional, to `target` (0 when indirect)
  Call,         // to `target` (0 when indirect), then the next instruction
  Return,
  Stop,  // hlt, ud2, int3: nothing follows
};

struct Instruction {
  uint32_t rva = 0;
  uint8_t size = 0;
  Flow flow = Flow::Next;
  uint32_t target = 0;
  // Where it comes from: the innermost frame that lies in the module's
  // sources. line 0: the line table gives none (code the compiler made); a
  // conditional jump it gives none takes the line of the code before it in
  // its copy.
  int32_t file = -1;  // index into ImageCode::files
  uint32_t line = 0;
  uint32_t column = 0;
  uint32_t copy = 0;  // index into ImageCode::copies: the innermost copy holding it
};

class ImageCode {
 public:
  // Reads the PE32 or TE at `imagePath`, its linker map and its debug
  // companion; `sourceRoot` is the tree whose module folders count (base/,
  // platform/ with platform/ia32/, services/, silicon/, module/).
  // Throws CoverageError: a file that cannot be read, a companion that does
  // not show the image's bytes (another build), DWARF or code that cannot be
  // read.
  static ImageCode Load(const std::string &imagePath, const std::string &mapPath,
                        const std::string &companionPath, const std::string &sourceRoot);

  std::vector<std::string> files;  // absolute paths of the module's sources with code
  std::vector<SourceFunction> functions;
  std::vector<FunctionCopy> copies;
  std::vector<Instruction> instructions;  // in address order, every byte of .text's functions
  uint32_t textStart = 0;                 // .text's RVA range in the shipped image
  uint32_t textEnd = 0;

  // The instruction starting at `rva`, or null.
  const Instruction *at(uint32_t rva) const;
  // The index of the instruction starting at `rva` in `instructions`, or -1.
  long indexOf(uint32_t rva) const;
  // The out-of-line copy holding `copy` (itself when it is one).
  uint32_t outermost(uint32_t copy) const;
};

// Whether `path` is one of the module's sources under `sourceRoot`.
bool IsModuleSource(const std::string &path, const std::string &sourceRoot);

// "sip::ApplyPunitProfile" from "_ZN3sip17ApplyPunitProfileEPKNS_14PlatformConfigE"
// (a C name stays as it is); the instances of a template get the template's
// name ("sip::ApplyPunitRows").
std::string QualifiedName(const std::string &linkageName);

}  // namespace cov
