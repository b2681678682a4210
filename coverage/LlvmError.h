// LLVM's errors as text, for the messages of the coverage readers.
#pragma once

#include <llvm/Support/Error.h>
#include <llvm/Support/raw_ostream.h>

#include <string>

namespace cov {

inline std::string ErrorText(llvm::Error error) {
  std::string text;
  llvm::raw_string_ostream out(text);
  out << error;
  return out.str();
}

}  // namespace cov
