// Attributes that differ between the image and the host build of the module.
#pragma once

#if defined(SIP_IMAGE)
// The image keeps its one writable word in .data so that every section's RVA
// stays equal to its file offset (a .bss section would break running in place).
#define SIP_MODULE_STATE __attribute__((section(".data")))
#else
// Host boots may run on several threads at once (sweeps, fuzzing).
#define SIP_MODULE_STATE thread_local
#endif

// Steps stay out of line so the image engine can mark where each begins.
#define SIP_STEP __attribute__((noinline))

// Small helpers called from many places stay out of line too: a call costs
// fewer bytes than another copy of their accesses.
#define SIP_SHARED __attribute__((noinline))
