// The S3 SMRAM reservation: split a 4 KiB block off the last region, drop
// regions below 1 MiB, and publish the block's descriptor.
#pragma once

#include "base/Pi.h"
#include "base/StepList.h"  // ReserveS3Smram, PublishS3SmramDescriptor

namespace sip {

constexpr uint64_t S3SmramBlockSize = 0x1000;
constexpr uint64_t LowMemoryLimit = 0x100000;

}  // namespace sip
