#!/usr/bin/env bash
# Prints the libFuzzer flags of a target's .options file (its [libfuzzer]
# section, "key = value" a line) as -key=value, one a line, as a fuzzing
# service passes them; nothing for a missing file.
#   scripts/fuzz-options.sh fuzz/hob_fuzz.options
set -euo pipefail
[[ -f "$1" ]] || exit 0
awk '
  /^[ \t]*(#|;|$)/ { next }
  /^[ \t]*\[/ { section = $0; gsub(/[][ \t]/, "", section); next }
  section == "libfuzzer" {
    split($0, kv, "=")
    key = kv[1]; value = substr($0, index($0, "=") + 1)
    gsub(/^[ \t]+|[ \t]+$/, "", key); gsub(/^[ \t]+|[ \t]+$/, "", value)
    if (key == "" || index($0, "=") == 0) { print "bad line in " FILENAME ": " $0 > "/dev/stderr"; exit 2 }
    print "-" key "=" value
  }' "$1"
