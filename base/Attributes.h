// Attributes of the module's functions and state, and what differs between the
// image and the host build of the module.
#pragma once

#if defined(SIP_IMAGE)
// The image keeps its one writable word in .data so that every section's RVA
// stays equal to its file offset (a .bss section would break running in place).
#define SIP_MODULE_STATE __attribute__((section(".data")))
#else
// Host boots may run on several threads at once (sweeps, fuzzing).
#define SIP_MODULE_STATE thread_local
#endif

// Steps (the rows of StepList.h) stay out of line so both engines can mark
// where each begins.
#define SIP_STEP __attribute__((noinline))

// Out-of-line parts of a step that are not steps themselves: they get no
// marker, their accesses count to the step that called them.
#define SIP_HELPER __attribute__((noinline))

// Small helpers called from many places stay out of line too: a call costs
// fewer bytes than another copy of their accesses.
#define SIP_SHARED __attribute__((noinline))
