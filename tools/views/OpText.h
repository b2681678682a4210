// One operation of a decoded trace as a line of the views, with what it
// means (unit, register and field names); one raw trace entry as a line.
#pragma once

#include <string>

#include "sim/Decode.h"
#include "sim/Trace.h"
#include "tools/views/Registers.h"

namespace views {

// One operation as a line of the decoded view. `context` carries what the
// trace so far has told (the PMC base and ACPI timer port read earlier); the
// call teaches it what this operation tells.
std::string DescribeOp(const sim::Op &op, const sim::Trace &trace, DecodeContext &context);

// Names of the flags set on any entry of the operation, empty when none.
std::string FlagNames(const sim::Op &op, const sim::Trace &trace);

// "MmioWrite" and so on; the names the JSON form uses.
const char *KindName(sim::Kind kind);
// One raw trace entry on one line: "4  MmioWrite/4 0xFED85428 0x00C10300".
std::string RawEntry(const sim::Access &entry);

}  // namespace views
