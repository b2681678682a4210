// Coverage of the host build (HostCoverage.h).
#include "coverage/HostCoverage.h"

#ifdef SIP_HOST_COVERAGE

#include <llvm/ADT/SmallVector.h>
#include <llvm/ProfileData/Coverage/CoverageMapping.h>
#include <llvm/ProfileData/Coverage/CoverageMappingReader.h>
#include <llvm/ProfileData/InstrProfReader.h>
#include <llvm/ProfileData/InstrProfWriter.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <map>
#include <memory>

#include "coverage/ImageCode.h"
#include "coverage/LlvmError.h"

// The profile runtime's interface (compiler-rt's InstrProfiling.h, which
// clang 14 does not install). Defining __llvm_profile_runtime keeps the
// runtime from writing default.profraw when the process exits: the counters
// are read here, when asked for.
extern "C" {
int __llvm_profile_runtime = 0;
void __llvm_profile_reset_counters(void);
// Gives the number of bytes __llvm_profile_write_buffer will fill, so it has to be asked before
// the buffer is made. The write returns nonzero on failure.
uint64_t __llvm_profile_get_size_for_buffer(void);
int __llvm_profile_write_buffer(char *buffer);
}

namespace cov {
namespace {

// Unwraps an llvm::Expected, which has to be tested before it is read or dropped. On failure
// takeError moves the error out and its text becomes a CoverageError led by `what`, so the steps
// of collect can be chained with one kind of failure to think of.
template <typename T>
T Take(llvm::Expected<T> value, const std::string &what) {
  if (!value) {
    throw CoverageError("host coverage: " + what + ": " + ErrorText(value.takeError()));
  }
  return std::move(*value);
}

// The executable, whose coverage mapping says which counter is which region.
const llvm::MemoryBuffer &Executable() {
  // Read on the first call and kept until the process ends, so the reference given to the coverage
  // reader stays valid from one collect to the next. If the lambda throws, the static stays unset
  // and the next call tries again.
  static const std::unique_ptr<llvm::MemoryBuffer> exe = [] {
    auto buffer = llvm::MemoryBuffer::getFile("/proc/self/exe", false, false);
    if (!buffer) {
      throw CoverageError("host coverage: /proc/self/exe cannot be read: " +
                          buffer.getError().message());
    }
    return std::move(*buffer);
  }();
  return *exe;
}

// The PGO name of a function: its mangled name, with "file;" or "file:"
// before it when it has internal linkage.
std::string FunctionName(const std::string &pgoName) {
  // With "a.cpp;_ZN3sip3RunEv" the cut at "_Z" leaves the mangled name, which demangles to
  // "sip::Run". With "a.c:helper" there is no "_Z", so the text after the last separator,
  // "helper", is kept and passes through QualifiedName unchanged.
  const size_t mangled = pgoName.find("_Z");
  std::string name = mangled != std::string::npos ? pgoName.substr(mangled) : pgoName;
  if (mangled == std::string::npos) {
    const size_t colon = name.find_last_of(":;");
    if (colon != std::string::npos) {
      name = name.substr(colon + 1);
    }
  }
  return QualifiedName(name);
}

}  // namespace

bool HostCoverageBuilt() {
  return true;
}

HostCollector::HostCollector() = default;

void HostCollector::reset() {
  __llvm_profile_reset_counters();
}

Tracefile HostCollector::collect(const std::string &test) const {
  // The counters as a raw profile, indexed as llvm-profdata merge does.
  std::string raw(__llvm_profile_get_size_for_buffer(), '\0');
  if (__llvm_profile_write_buffer(raw.data()) != 0) {
    throw CoverageError("host coverage: the profile runtime gave no counters");
  }
  // The reader owns a copy of the bytes and does not depend on `raw` staying alive.
  auto reader = Take(llvm::InstrProfReader::create(llvm::MemoryBuffer::getMemBufferCopy(raw)),
                     "the raw profile");
  llvm::InstrProfWriter writer;
  std::string warning;
  for (llvm::NamedInstrProfRecord &record : *reader) {
    // The writer reports a bad record through the callback and not by a return value, so the last
    // message is kept and turned into an exception after the loop.
    writer.addRecord(std::move(record), 1,
                     [&](llvm::Error e) { warning = ErrorText(std::move(e)); });
  }
  if (!warning.empty()) {
    throw CoverageError("host coverage: the raw profile: " + warning);
  }
  // Iteration stops at a read error just as it does at the end, so only this test tells a complete
  // profile from a broken one.
  if (reader->hasError()) {
    throw CoverageError("host coverage: the raw profile: " + ErrorText(reader->getError()));
  }
  auto indexed = Take(llvm::IndexedInstrProfReader::create(writer.writeBuffer()), "the profile");
  // Declared before the readers so that it is destroyed after them: they may refer to memory it
  // holds.
  llvm::SmallVector<std::unique_ptr<llvm::MemoryBuffer>, 1> buffers;
  auto binaryReaders = Take(
      llvm::coverage::BinaryCoverageReader::create(Executable().getMemBufferRef(), "", buffers),
      "the coverage mapping of /proc/self/exe");
  std::vector<std::unique_ptr<llvm::coverage::CoverageMappingReader>> readers;
  // CoverageMapping::load takes readers of the base type, hence the move into a second vector.
  for (auto &r : binaryReaders) {
    readers.push_back(std::move(r));
  }
  auto mapping = Take(llvm::coverage::CoverageMapping::load(readers, *indexed), "the mapping");

  Tracefile trace;
  trace.test = test;
  for (const llvm::StringRef file : mapping->getUniqueSourceFiles()) {
    const std::string path = file.str();
    if (!IsModuleSource(path, SIP_SOURCE_DIR)) {
      continue;
    }
    FileRecord &record = trace.files[path];
    const llvm::coverage::CoverageData data = mapping->getCoverageForFile(file);
    for (const llvm::coverage::LineCoverageStats &line :
         llvm::coverage::getLineCoverageStats(data)) {
      // A line outside the mapped regions gets no entry at all, which keeps "no code here" apart
      // from a mapped line with count 0.
      if (line.isMapped()) {
        record.lines[line.getLine()] = line.getExecutionCount();
      }
    }
    std::map<uint32_t, uint32_t> decisions;
    for (const llvm::coverage::CountedRegion &r : data.getBranches()) {
      const uint32_t line = r.LineStart;
      // Numbers the conditions of a line from 0. For `a && b` on one line, a gets block 0 and b
      // block 1, which makes four branch records.
      const uint32_t block = decisions[line]++;
      const bool reached = r.ExecutionCount + r.FalseExecutionCount > 0;
      for (uint32_t edge = 0; edge < 2; ++edge) {
        BranchRecord b;
        b.line = line;
        b.block = block;
        b.branch = edge;
        // A condition the compiler folded to a constant has no real choice to cover, so it is
        // recorded as not reached whatever its counts say.
        b.reached = reached && !r.Folded;
        b.taken = edge == 0 ? r.ExecutionCount : r.FalseExecutionCount;
        b.edge = edge == 0 ? "true" : "false";
        record.branches.push_back(b);
      }
    }
  }
  for (const llvm::coverage::FunctionRecord &f : mapping->getCoveredFunctions()) {
    if (f.Filenames.empty() || f.CountedRegions.empty()) {
      continue;
    }
    // Looked up with find, not [], so that a function outside the module's sources does not create
    // a file record.
    const auto file = trace.files.find(f.Filenames.front());
    if (file == trace.files.end()) {
      continue;
    }
    file->second.functions.push_back(
        {FunctionName(f.Name), f.CountedRegions.front().LineStart, f.ExecutionCount});
  }
  for (auto &[path, file] : trace.files) {
    Normalize(file);
  }
  return trace;
}

}  // namespace cov

#else  // SIP_HOST_COVERAGE

namespace cov {

bool HostCoverageBuilt() {
  return false;
}

HostCollector::HostCollector() {
  // Throwing here means that no HostCollector can exist in this build; reset and collect below are
  // there only so that callers link.
  throw CoverageError(
      "this build has no host coverage: configure and build the coverage preset (cmake --preset "
      "coverage && cmake --build --preset coverage)");
}

void HostCollector::reset() {}

Tracefile HostCollector::collect(const std::string &) const {
  return {};
}

}  // namespace cov

#endif  // SIP_HOST_COVERAGE
