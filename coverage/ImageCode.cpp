// The image's code from its debug companion (ImageCode.h), through LLVM's
// DWARF reader and MC disassembler.
#include "coverage/ImageCode.h"
#include "coverage/LlvmError.h"

#include <llvm/ADT/SmallVector.h>
#include <llvm/DebugInfo/DIContext.h>
#include <llvm/DebugInfo/DWARF/DWARFCompileUnit.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/Demangle/Demangle.h>
#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCDisassembler/MCDisassembler.h>
#include <llvm/MC/MCInst.h>
#include <llvm/MC/MCInstrAnalysis.h>
#include <llvm/MC/MCInstrInfo.h>
#include <llvm/MC/MCRegisterInfo.h>
#include <llvm/MC/MCSubtargetInfo.h>
#include <llvm/MC/MCTargetOptions.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Object/ObjectFile.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "image/Companion.h"
#include "image/LinkMap.h"
#include "image/PeImage.h"

namespace cov {
namespace {

// Reads a whole file or throws; `what` names the file's role at the head of the message.
std::vector<uint8_t> Read(const std::string &path, const std::string &what) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!img::ReadFile(path, &bytes, &error)) {
    throw CoverageError(what + " " + path + ": " + error);
  }
  return bytes;
}

// LLVM's disassembler for 32-bit x86 code, set up once per process.
class Disassembler {
 public:
  Disassembler() {
    // LLVM's target registry is global to the process, and lookupTarget below finds only targets
    // registered in it, so this has to come first.
    static std::once_flag once;
    std::call_once(once, [] {
      LLVMInitializeX86TargetInfo();
      LLVMInitializeX86TargetMC();
      LLVMInitializeX86Disassembler();
    });
    const std::string triple = "i386-unknown-unknown";
    std::string error;
    const llvm::Target *target = llvm::TargetRegistry::lookupTarget(triple, error);
    if (target == nullptr) {
      throw CoverageError("LLVM has no IA-32 disassembler: " + error);
    }
    registers_.reset(target->createMCRegInfo(triple));
    llvm::MCTargetOptions options;
    asmInfo_.reset(target->createMCAsmInfo(*registers_, triple, options));
    subtarget_.reset(target->createMCSubtargetInfo(triple, "i486", ""));
    instrInfo_.reset(target->createMCInstrInfo());
    if (!registers_ || !asmInfo_ || !subtarget_ || !instrInfo_) {
      throw CoverageError("LLVM's IA-32 target cannot be set up");
    }
    // The context keeps plain pointers to the three objects made above, and the disassembler keeps
    // references to the subtarget and the context. None of them may be replaced once this has run.
    context_ = std::make_unique<llvm::MCContext>(llvm::Triple(triple), asmInfo_.get(),
                                                 registers_.get(), subtarget_.get());
    disassembler_.reset(target->createMCDisassembler(*subtarget_, *context_));
    analysis_.reset(target->createMCInstrAnalysis(instrInfo_.get()));
    if (!disassembler_ || !analysis_) {
      throw CoverageError("LLVM's IA-32 disassembler cannot be set up");
    }
  }

  // Decodes the instruction at `address` (its bytes at `code`); false when
  // they are not one.
  bool decode(const uint8_t *code, size_t available, uint32_t address, Instruction *out) const {
    llvm::MCInst inst;
    uint64_t size = 0;
    // Only a full Success counts: bytes LLVM decodes with doubts (SoftFail) are refused like bytes
    // it cannot decode. The text it would print goes to nulls().
    if (disassembler_->getInstruction(inst, size, llvm::ArrayRef<uint8_t>(code, available), address,
                                      llvm::nulls()) != llvm::MCDisassembler::Success ||
        size == 0) {
      return false;
    }
    out->rva = address;
    out->size = static_cast<uint8_t>(size);
    uint64_t target = 0;
    // False for an indirect branch, whose target is not in the instruction's bytes.
    const bool direct = analysis_->evaluateBranch(inst, address, size, target);
    const llvm::MCInstrDesc &desc = instrInfo_->get(inst.getOpcode());
    // The order of the tests matters. Jumps and returns also carry LLVM's barrier flag, so the
    // trap and barrier test comes after them; put first, it would class a plain jmp or ret as
    // Stop.
    if (analysis_->isConditionalBranch(inst)) {
      out->flow = Flow::Conditional;
    } else if (analysis_->isCall(inst)) {
      out->flow = Flow::Call;
    } else if (analysis_->isReturn(inst)) {
      out->flow = Flow::Return;
    } else if (analysis_->isUnconditionalBranch(inst) || analysis_->isIndirectBranch(inst)) {
      out->flow = Flow::Jump;
    } else if (desc.isTrap() || desc.isBarrier()) {
      out->flow = Flow::Stop;
    } else {
      out->flow = Flow::Next;
    }
    // A relative target counts from the end of the instruction: a two-byte jump at 0x100 with
    // displacement 5 goes to 0x107. Indirect flow and plain instructions get 0, which readers of
    // `target` take as "unknown".
    out->target = direct && out->flow != Flow::Next ? static_cast<uint32_t>(target) : 0;
    if (out->flow == Flow::Conditional && !direct) {
      return false;  // every conditional jump of IA-32 is direct
    }
    return true;
  }

 private:
  // Members are destroyed in reverse order, so each object goes before those it points to: the
  // disassembler before the context, the context before the subtarget, assembler info and
  // registers. Keep this order when adding one.
  std::unique_ptr<llvm::MCRegisterInfo> registers_;
  std::unique_ptr<llvm::MCAsmInfo> asmInfo_;
  std::unique_ptr<llvm::MCSubtargetInfo> subtarget_;
  std::unique_ptr<llvm::MCInstrInfo> instrInfo_;
  std::unique_ptr<llvm::MCContext> context_;
  std::unique_ptr<llvm::MCDisassembler> disassembler_;
  std::unique_ptr<llvm::MCInstrAnalysis> analysis_;
};

}  // namespace

namespace {

// "sip::ApplyPunitRows" from "sip::ApplyPunitRows<10u>": the instances of a
// template are one function of the source (and the host's instances, whose
// arguments are written for another target, get the same name).
std::string WithoutTemplateArguments(const std::string &name) {
  // In names such as operator< or operator-> the angle brackets are not template brackets, so
  // these names are left whole.
  if (name.find("operator") != std::string::npos) {
    return name;
  }
  std::string out;
  // Counts open brackets and keeps the characters at depth 0: "a<b<c>>::d" gives "a::d". If the
  // brackets do not balance, the name is returned as it came.
  int depth = 0;
  for (const char c : name) {
    if (c == '<') {
      ++depth;
    } else if (c == '>' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return depth == 0 ? out : name;
}

}  // namespace

std::string QualifiedName(const std::string &linkageName) {
  llvm::ItaniumPartialDemangler demangler;
  // partialDemangle returns true on failure. Names that are not mangled, and mangled names of
  // things other than functions, are returned untouched.
  if (demangler.partialDemangle(linkageName.c_str()) || !demangler.isFunction()) {
    return linkageName;
  }
  // Given no buffer, the demangler allocates one with malloc, so the caller has to release it with
  // free.
  char *name = demangler.getFunctionName(nullptr, nullptr);
  if (name == nullptr) {
    return linkageName;
  }
  std::string result = WithoutTemplateArguments(name);
  std::free(name);
  return result;
}

bool IsModuleSource(const std::string &path, const std::string &sourceRoot) {
  std::string root = sourceRoot;
  // The closing slash makes the prefix test stop at a folder boundary: with root "/src/sip", the
  // path "/src/sip2/base/a.cpp" does not match.
  if (root.empty() || root.back() != '/') {
    root += '/';
  }
  if (path.compare(0, root.size(), root) != 0) {
    return false;
  }
  const std::string relative = path.substr(root.size());
  // Drops test folders inside the module's folders, such as base/tests/a.cpp. A top-level tests/
  // folder has no leading slash here, but fails the list below.
  if (relative.find("/tests/") != std::string::npos) {
    return false;
  }
  for (const char *folder : {"base/", "platform/", "services/", "silicon/", "module/"}) {
    if (relative.rfind(folder, 0) == 0) {
      return true;
    }
  }
  return false;
}

// The pointer leads into `instructions` and is good only until that vector changes.
const Instruction *ImageCode::at(uint32_t rva) const {
  const long i = indexOf(rva);
  return i < 0 ? nullptr : &instructions[static_cast<size_t>(i)];
}

// Binary search, so `instructions` has to be sorted by RVA, as Load leaves it. An address in the
// middle of an instruction gives -1, like one outside the code.
long ImageCode::indexOf(uint32_t rva) const {
  const auto found =
      std::lower_bound(instructions.begin(), instructions.end(), rva,
                       [](const Instruction &i, uint32_t value) { return i.rva < value; });
  if (found == instructions.end() || found->rva != rva) {
    return -1;
  }
  return found - instructions.begin();
}

// Climbs from caller to caller. It ends because Load adds a caller before the copies inlined into
// it, so each step goes to a lower index.
uint32_t ImageCode::outermost(uint32_t copy) const {
  while (copies[copy].caller >= 0) {
    copy = static_cast<uint32_t>(copies[copy].caller);
  }
  return copy;
}

// Works in stages: match the companion to the image, set up the address translation, collect the
// functions' address ranges from DWARF, disassemble them in order while giving each instruction
// its line and copy, then fill in lines for conditional jumps that have none. Bytes are decoded
// from the shipped image; the companion supplies only the description.
ImageCode ImageCode::Load(const std::string &imagePath, const std::string &mapPath,
                          const std::string &companionPath, const std::string &sourceRoot) {
  const std::vector<uint8_t> shipped = Read(imagePath, "image");
  std::vector<uint8_t> companion;
  std::string readError;
  if (!img::ReadFile(companionPath, &companion, &readError)) {
    throw CoverageError(imagePath + " has no debug companion to map its code by (" + companionPath +
                        ": " + readError + ")");
  }
  img::LinkMap map;
  std::string error;
  if (!img::ReadLinkMap(mapPath, &map, &error)) {
    throw CoverageError("linker map " + mapPath + ": " + error);
  }
  img::CompanionMatch match;
  // Has to succeed before any address is translated: `match` supplies the placement of .text in
  // both files, on which toRva rests.
  if (!img::MatchCompanion(shipped, companion, map, &match, &error)) {
    throw CoverageError(companionPath + " is not the debug companion of " + imagePath +
                        " (another build?):\n" + error);
  }
  img::Image image;
  img::Image companionImage;
  if (!img::ParseImage(shipped, &image, &error) ||
      !img::ParseImage(companion, &companionImage, &error)) {
    throw CoverageError(error);
  }
  const img::SectionPlacement *text = match.section(".text");
  const img::Section *textSection = image.section(".text");
  uint32_t textOffset = 0;
  // The decoder reads straight from `shipped` at textOffset, so .text has to lie within the file.
  if (text == nullptr || textSection == nullptr ||
      !image.fileOffset(textSection->virtualAddress, &textOffset) ||
      textOffset + text->size > shipped.size()) {
    throw CoverageError(imagePath + ": no .text to map");
  }
  // DWARF addresses are the companion's virtual addresses.
  const uint64_t companionBase = companionImage.imageBase + text->companionRva;
  // Translates a companion address into an RVA of the shipped image, or -1 outside .text. With
  // companionBase 0x401000 and shippedRva 0x240, address 0x401010 becomes 0x250.
  const auto toRva = [&](uint64_t address) -> int64_t {
    if (address < companionBase || address - companionBase >= text->size) {
      return -1;
    }
    return static_cast<int64_t>(address - companionBase) + text->shippedRva;
  };

  // Wraps the companion's bytes without copying them, so `companion`, this buffer and `object`
  // have to outlive `dwarf`.
  auto buffer = llvm::MemoryBuffer::getMemBuffer(
      llvm::StringRef(reinterpret_cast<const char *>(companion.data()), companion.size()),
      companionPath, false);
  auto object = llvm::object::ObjectFile::createObjectFile(buffer->getMemBufferRef());
  if (!object) {
    throw CoverageError(companionPath + ": " + ErrorText(object.takeError()));
  }
  std::unique_ptr<llvm::DWARFContext> dwarf = llvm::DWARFContext::create(**object);
  if (dwarf->getNumCompileUnits() == 0) {
    throw CoverageError(companionPath + ": no DWARF compile units");
  }

  ImageCode code;
  code.textStart = text->shippedRva;
  code.textEnd = text->shippedRva + text->size;
  const Disassembler disassembler;
  const uint8_t *textBytes = shipped.data() + textOffset;

  std::map<std::string, uint32_t> fileIndex;
  std::map<std::string, uint32_t> functionIndex;  // by name and file
  std::map<uint64_t, uint32_t> copyIndex;         // by DIE offset
  // Gives each path one index. The index offered to emplace is the next free slot of `files`, so
  // the path has to be pushed exactly when the entry was added.
  const auto fileOf = [&](const std::string &path) {
    const auto [it, added] = fileIndex.emplace(path, static_cast<uint32_t>(code.files.size()));
    if (added) {
      code.files.push_back(path);
    }
    return it->second;
  };
  const auto functionOf = [&](const llvm::DWARFDie &die) {
    const char *linkage = die.getSubroutineName(llvm::DINameKind::LinkageName);
    SourceFunction f;
    f.name = QualifiedName(linkage != nullptr ? linkage : "?");
    f.file = die.getDeclFile(llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath);
    f.line = static_cast<uint32_t>(die.getDeclLine());
    // The NUL keeps name and file apart in the key. Instances of a template share name and file
    // and so become one function, which keeps the declaration line of the first one seen.
    const std::string key = f.name + '\0' + f.file;
    const auto [it, added] =
        functionIndex.emplace(key, static_cast<uint32_t>(code.functions.size()));
    if (added) {
      code.functions.push_back(f);
    }
    return it->second;
  };
  // The lowest shipped RVA a DIE covers, or -1 when it has none in .text. A DIE may have several
  // ranges, in no assured order, so all are compared.
  const auto lowest = [&](const llvm::DWARFDie &die) -> int64_t {
    auto ranges = die.getAddressRanges();
    if (!ranges) {
      // An llvm::Error has to be handled even when it is ignored; dropping it unhandled aborts in
      // LLVM builds that check for it.
      llvm::consumeError(ranges.takeError());
      return -1;
    }
    int64_t low = -1;
    for (const llvm::DWARFAddressRange &r : *ranges) {
      const int64_t rva = toRva(r.LowPC);
      if (rva >= 0 && (low < 0 || rva < low)) {
        low = rva;
      }
    }
    return low;
  };
  // The copy of each DIE of an inlined chain (outermost first); frame k + 1
  // of `frames` is where chain[k] was inlined.
  const auto copyOf = [&](const llvm::SmallVectorImpl<llvm::DWARFDie> &chain, size_t i,
                          const llvm::DIInliningInfo &frames) {
    int32_t caller = -1;
    uint32_t result = 0;
    // Runs from the chain's last DIE, the out-of-line function, inwards to chain[i], so that each
    // caller has its index before the copy inside it needs it. With three DIEs and i = 1, k is 2,
    // then 1.
    for (size_t k = chain.size(); k-- > i;) {
      const llvm::DWARFDie &die = chain[k];
      // The DIE offset identifies a copy: the instructions of one inlined body share its DIE and
      // so get the same index, while another inlining of the same function has its own DIE.
      const auto found = copyIndex.find(die.getOffset());
      if (found != copyIndex.end()) {
        result = found->second;
      } else {
        FunctionCopy c;
        c.function = functionOf(die);
        const int64_t entry = lowest(die);
        c.entry = entry < 0 ? 0 : static_cast<uint32_t>(entry);
        c.caller = caller;
        if (caller >= 0 && k + 1 < frames.getNumberOfFrames()) {
          const llvm::DILineInfo &site = frames.getFrame(static_cast<unsigned>(k + 1));
          // A call made from a file outside the module's sources leaves callFile at -1.
          if (IsModuleSource(site.FileName, sourceRoot)) {
            c.callFile = static_cast<int32_t>(fileOf(site.FileName));
            c.callLine = site.Line;
          }
        }
        result = static_cast<uint32_t>(code.copies.size());
        copyIndex.emplace(die.getOffset(), result);
        code.copies.push_back(c);
      }
      caller = static_cast<int32_t>(result);
    }
    return result;
  };

  // Every out-of-line function's code, disassembled over its ranges.
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const auto &unit : dwarf->compile_units()) {
    for (const llvm::DWARFDebugInfoEntry &entry : unit->dies()) {
      const llvm::DWARFDie die(unit.get(), &entry);
      // Inlined bodies have another tag and lie within the ranges of the function that holds them,
      // so subprograms alone cover the code.
      if (die.getTag() != llvm::dwarf::DW_TAG_subprogram) {
        continue;
      }
      auto dieRanges = die.getAddressRanges();
      if (!dieRanges) {
        llvm::consumeError(dieRanges.takeError());
        continue;
      }
      for (const llvm::DWARFAddressRange &r : *dieRanges) {
        const int64_t low = toRva(r.LowPC);
        // Skips ranges that are empty or not wholly in .text. The subtraction cannot wrap, since
        // `low` >= 0 has shown LowPC to be at or above companionBase. HighPC is exclusive, so it
        // may equal the end of .text.
        if (low < 0 || r.HighPC <= r.LowPC || r.HighPC - companionBase > text->size) {
          continue;
        }
        ranges.emplace_back(static_cast<uint32_t>(low),
                            static_cast<uint32_t>(low + (r.HighPC - r.LowPC)));
      }
    }
  }
  // Sorted so that instructions are appended in address order, which indexOf relies on.
  std::sort(ranges.begin(), ranges.end());
  const llvm::DILineInfoSpecifier lineInfoKinds(
      llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath,
      llvm::DILineInfoSpecifier::FunctionNameKind::LinkageName);
  // The end of the code decoded so far. When two functions cover the same bytes, say [0x100,
  // 0x120) twice, the second range starts at 0x120 and adds nothing, so no instruction appears
  // twice.
  uint32_t done = 0;
  for (const auto &[from, to] : ranges) {
    for (uint32_t rva = std::max(from, done); rva < to;) {
      Instruction insn;
      const uint32_t offset = rva - text->shippedRva;
      // Passing only the bytes left in the range keeps an instruction from reaching beyond its
      // function. A failure ends the load, because the start of the next instruction would be
      // unknown.
      if (!disassembler.decode(textBytes + offset, to - rva, rva, &insn)) {
        throw CoverageError(imagePath + ": the code at RVA " + std::to_string(rva) +
                            " does not disassemble");
      }
      const uint64_t address = companionBase + offset;
      llvm::DWARFCompileUnit *unit = dwarf->getCompileUnitForAddress(address);
      llvm::SmallVector<llvm::DWARFDie, 4> chain;
      if (unit != nullptr) {
        unit->getInlinedChainForAddress(address, chain);
      }
      if (!chain.empty()) {
        // Frames run parallel to the chain, innermost first: frame 0 is the instruction's own
        // line, frame 1 the line that called the inlined function.
        const llvm::DIInliningInfo frames = dwarf->getInliningInfoForAddress(
            {address, llvm::object::SectionedAddress::UndefSection}, lineInfoKinds);
        size_t frame = 0;
        // Climbs out of code inlined from other files. For a standard header's function inlined
        // into a module function, frame 0 lies in the header and frame 1 in the module, so the
        // instruction is charged to the calling line. The climb stops at the outermost DIE, even
        // if that is not a module source either.
        while (
            frame < frames.getNumberOfFrames() && frame + 1 < chain.size() &&
            !IsModuleSource(frames.getFrame(static_cast<unsigned>(frame)).FileName, sourceRoot)) {
          ++frame;
        }
        insn.copy = copyOf(chain, std::min(frame, chain.size() - 1), frames);
        if (frame < frames.getNumberOfFrames()) {
          const llvm::DILineInfo &at = frames.getFrame(static_cast<unsigned>(frame));
          if (IsModuleSource(at.FileName, sourceRoot)) {
            insn.file = static_cast<int32_t>(fileOf(at.FileName));
            insn.line = at.Line;
            insn.column = at.Column;
          }
        }
      } else {
        throw CoverageError(companionPath + ": no function covers the code at RVA " +
                            std::to_string(rva));
      }
      code.instructions.push_back(insn);
      rva += insn.size;
      done = rva;
    }
  }
  // A conditional jump the line table gives no line (a decision the
  // compiler made, such as one bit test for several compares) takes the
  // line of the code before it in its copy.
  for (size_t i = 0; i < code.instructions.size(); ++i) {
    Instruction &insn = code.instructions[i];
    if (insn.flow != Flow::Conditional || insn.line != 0) {
      continue;
    }
    for (size_t k = i; k-- > 0;) {
      const Instruction &before = code.instructions[k];
      if (before.copy == insn.copy && before.line != 0) {
        insn.file = before.file;
        insn.line = before.line;
        insn.column = before.column;
        break;
      }
    }
  }
  return code;
}

}  // namespace cov
