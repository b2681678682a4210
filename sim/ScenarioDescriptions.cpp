// One line for each scenario, for `siliconinit board --list`: what it
// changes from the default board. Kept apart from the scenarios' changes so
// that edits to those stay small; a test holds the two lists to the same names.
#include "sim/Scenarios.h"

namespace sim {

namespace {

// Both members point to string literals, which live as long as the program, so a pointer to the
// text can be handed out without copying it.
struct Description {
  const char *name;
  const char *text;
};

// The order here is the order DescribedScenarios() returns. Each name has to match its scenario's
// name exactly and appear once, because a lookup stops at the first match. A long text is split
// into adjacent literals that the compiler joins, as in "nested-bridges", so no comma may stand
// between its parts. Serial-IO controllers are numbered here by PCI function, from 1: controller 3
// is 0:24.3, which is index 2 in Board::serialIo, and controllers 2 to 6 match disable bits 26 to
// 30, that is 24 plus the number.
constexpr Description Descriptions[] = {
    {"default",
     "revision 0x20 (ordinal 16), profile 8, two SMRAM regions, add-in VGA behind a bridge"},
    {"early-revision",
     "revision ID 0x04 (ordinal 1): no revision settings, no package power limit"},
    {"revision-10", "revision ID 0x10 (ordinal 8)"},
    {"revision-9c", "revision ID 0x9C (ordinal 15)"},
    {"revision-40",
     "revision ID 0x40, unrecognised (ordinal 32); the power unit acknowledges on poll 5"},
    {"revision-variant-9d", "revision ID 0x9D: ordinal 15, bits 1:0 = 01"},
    {"revision-variant-31", "revision ID 0x31: ordinal 24, bits 1:0 = 01"},
    {"strap-1", "clock-strap selector 1"},
    {"strap-2", "clock-strap selector 2"},
    {"strap-3", "clock-strap selector 3"},
    {"strap-4", "clock-strap selector 4, strap compare value 0xE6"},
    {"strap-4-early", "clock-strap selector 4, compare value 0x26, revision ID 0x9C"},
    {"strap-4-no-match", "clock-strap selector 4, compare value 0x27 (matches no entry)"},
    {"strap-5", "clock-strap selector 5"},
    {"strap-6", "clock-strap selector 6"},
    {"strap-7", "clock-strap selector 7"},
    {"profile-1", "power-unit profile 1"},
    {"profile-3", "power-unit profile 3, power-unit 0x06 bit 7 cleared (IgdPunitBitOff)"},
    {"profile-off", "power-unit profile off (PunitProfileOff), ProfileLevel 0xFF"},
    {"pmc-fixed", "the fixed PMC command path (PmcCommandByConfig 0)"},
    {"pmc-fixed-bit31-stuck", "the fixed PMC command path, command bit 31 never clears"},
    {"pmc-bit31-stuck", "PMC command register bit 31 never clears"},
    {"pmc-bit15-stuck", "PMC command register bit 15 never clears"},
    {"pmc-select-2", "PMC command select 2: the register 0x39 handshake"},
    {"pmc-select-2-stuck", "PMC command select 2, power-unit 0x39 bits 25:24 stay set"},
    {"pmc-select-0", "PMC command select 0: neither handshake"},
    {"pmc-skipped", "power-unit 0x39 bit 26 set: the PMC command step is skipped"},
    {"no-smram-hob", "no SMRAM reservation HOB"},
    {"smram-rounded-hobs", "the foundation rounds CreateHob lengths up to 8"},
    {"marker-hob-fails", "the first CreateHob call (the marker HOB) fails"},
    {"no-product-variable", "no product variable"},
    {"variable-ppi-absent", "no read-only variable PPI"},
    {"variable-byte1-05", "product variable 00 05: byte 1 does not allow the subsystem IDs"},
    {"variable-byte1-1a-dev3-absent", "product variable 7F 1A, 0:3.0 absent"},
    {"igd-absent", "no integrated graphics device (0:2.0 reads 0xFFFF)"},
    {"prefer-igd", "PreferAddInVga 0: the integrated graphics keeps legacy VGA"},
    {"igd-decode-unmanaged", "ManageIgdVgaDecode 0: 0:2.0 +0x50 is left alone"},
    {"nested-bridges",
     "root port 0: two bridges down to VGA in function 3; port 2 an endpoint, port 3 an empty "
     "bridge"},
    {"bridge-chain-254",
     "root port 0: a chain of 254 bridges, as deep as the bus numbers allow, VGA at its bottom"},
    {"no-root-port", "every root port absent"},
    {"serial-io-partial", "serial-IO controllers 2 and 5 absent"},
    {"platform-config-absent",
     "no platform configuration PPI: the module's dependency is not met, it is not dispatched"},
    {"platform-config-no-record",
     "the configuration PPI with no record (no interface): every field reads 0"},
    {"interrupts-disabled",
     "interrupts disabled at entry: the ACPI base read leaves them disabled"},
    {"msr-610-low-bits", "MSR 0x610 holds 0x123 in bits 11:0: the merged limit keeps them"},
    {"punit-never-acknowledges", "the power unit never sets 0x05 bit 8: the wait gives up"},
    {"serial-io-function-disabled",
     "PMC +0x34 disables serial-IO controllers 2 to 6 (bits 26 to 30): each is enabled there"},
    {"serial-io-decoding-on",
     "serial-IO controller 3 (0:24.3) already decodes memory: it is left as it is"},
    {"variable-byte1-20", "product variable 00 20: byte 1 above 0x1A refuses the subsystem IDs"},
    {"variable-byte1-00", "product variable 00 00: byte 1 0x00 allows the subsystem IDs"},
    {"pmc-select-3", "PMC command select 3: the command path, as select 1"},
    {"sibling-bridges", "root port 0: two bridges side by side, a network controller and VGA"},
    {"bridge-chain-255",
     "root port 0: 255 bridges, one more than the bus numbers allow; root port 1 then gets none"},
    {"pm-timer-wraps", "the PM timer starts at 0xFFFFF0: the first waits see it roll over"},
    {"pm-timer-stuck", "the PM timer never advances: every wait runs out of readings"},
    {"pm-timer-stuck-at-top",
     "the PM timer stands at 0xFFFFFF: the waits run out before it rolls over"},
    {"pm-timer-coarse",
     "the PM timer starts at 0x900000, 0x800000 a read: a wait sees it pass its target by "
     "wrapping"},
    {"hob-list-fails", "GetHobList fails: the HOB operations see an empty list"},
    {"phit-other-type", "the first HOB is of type 0x0002, not a PHIT: an empty list"},
    {"phit-too-short", "the PHIT is 48 bytes long, too short to name the end: an empty list"},
    {"end-inside-phit", "the PHIT names an end 16 bytes into itself: an empty list"},
    {"end-below-phit", "the PHIT names an end 4 KiB below itself: an empty list"},
    {"end-short-of-end-hob",
     "the PHIT names an end 4 bytes before the end HOB: the walk stops at the end HOB"},
    {"end-lags-behind",
     "the PHIT lags 16 bytes behind each new HOB: the rebuilt reservation is never reachable"},
    {"end-runs-on", "no end HOB: a GUID HOB runs on past the list where it belongs"},
    {"hob-shorter-than-header",
     "a HOB of 4 bytes right after the PHIT: the walk ends there, no reservation found"},
    {"guid-hob-without-name",
     "a GUID HOB of 16 bytes, too short to hold its name, before the reservation"},
    {"reservation-without-block",
     "a reservation HOB of header and name only before the whole one: found first, refused"},
    {"smram-count-zero", "the reservation counts 0 regions: refused"},
    {"smram-count-past-regions", "the reservation counts 3 regions and holds 2: refused"},
    {"smram-count-huge",
     "the reservation counts 2046 regions, more than a rebuilt reservation can hold: refused"},
    {"smram-last-region-small",
     "the last SMRAM region is 2 KiB, too small for the S3 block: refused"},
    {"smram-zero-size-region",
     "a first SMRAM region of size 0 below 1 MiB: kept when the low ones go"},
    {"smram-rebuild-hob-fails", "the second CreateHob call (the rebuilt reservation) fails"},
    {"smram-descriptor-hob-fails", "the third CreateHob call (the S3 descriptor HOB) fails"},
    {"second-reservation-without-block",
     "after the reservation, a second one of header and name only: no descriptor is copied"},
    {"second-reservation-one-region",
     "a second reservation of one region: too few for the descriptor"},
    {"second-reservation-count-huge",
     "a second reservation counting 0x10000 regions: more than a HOB can hold"},
    {"second-reservation-count-past-regions",
     "a second reservation counting 3 regions and holding 1"},
};

}  // namespace

// Searches the table from the top and returns the text of the first entry with this name. The
// pointer refers to static storage: the caller must not free it and may keep it.
const char *ScenarioDescription(const std::string &name) {
  for (const Description &d : Descriptions) {
    // Compares the characters, not the pointers, because one side is a std::string. The match is
    // exact and case-sensitive, so "strap-4" does not find "strap-4-early".
    if (name == d.name) {
      return d.text;
    }
  }
  // An unknown name, the empty one included, gives null rather than an empty text. A caller has to
  // test for it before printing the result or building a string from it.
  return nullptr;
}

// Returns the names as fresh strings in table order, neither sorted nor checked for duplicates.
// Comparing them with the scenarios' own names shows an entry missing on either side, which a
// lookup by name alone would not show for a description whose scenario is gone.
std::vector<std::string> DescribedScenarios() {
  std::vector<std::string> names;
  for (const Description &d : Descriptions) {
    // Builds a std::string from the literal, so the caller can sort or change the list without
    // touching the table.
    names.push_back(d.name);
  }
  return names;
}

}  // namespace sim
