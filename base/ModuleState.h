// The module's one word of state: the services pointer as the entry point got
// it. The main sequence stores it (module/SiliconInit.cpp); a step that takes
// no services parameter and is not a HOB operation reads it.
#pragma once

#include "base/Attributes.h"
#include "base/Pi.h"

namespace sip {

extern SIP_MODULE_STATE const EFI_PEI_SERVICES **SavedPeiServices;

}  // namespace sip
