#!/usr/bin/env bash
# The whole test suite, as CI runs it: installs what is missing, builds the
# host tools, the IA-32 image (with its post-link check) and its packaging,
# runs every test (the image's coverage of every scenario board checked
# against the kept list coverage/unreached.txt, the tracefile rendered by
# genhtml), then builds and tests the configuration without the image, then
# the host build's coverage compared with the image's on every scenario (the
# coverage preset: the module, the simulator and siliconinit only), then the
# same host tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a bounded run of every fuzz target, and
# the fuzz targets built and run as a continuous-fuzzing service does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

log=$(mktemp)
trap 'rm -f "$log"' EXIT

echo "== default build and tests"
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs" | tee -a "$log"

# The build without the image (SIP_IMAGE=OFF, offered for machines without
# clang and lld-link): unoptimised, to stay cheap, since it only has to show
# that the configuration builds and its tests pass; the optimised build of the
# same sources is the default one above.
echo "== build and tests without the image"
cmake --preset noimage
cmake --build --preset noimage -j "$jobs"
ctest --preset noimage -j "$jobs" | tee -a "$log"

echo "== host coverage against the image's (coverage preset)"
cmake --preset coverage
cmake --build --preset coverage -j "$jobs"
ctest --preset coverage -j "$jobs" | tee -a "$log"

echo "== sanitizer build and tests"
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" | tee -a "$log"

echo "== bounded fuzz run"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

echo "== fuzzing-service build and run (address and undefined sanitizers)"
bash scripts/fuzz-service-test.sh "${FUZZ_SERVICE_SECONDS:-5}"

# One closing line over the test runs, from ctest's own summaries.
awk '/tests passed, [0-9]+ tests failed out of/ { failed += $4; total += $NF }
     END { printf "tests: %d passed, %d failed\n", total - failed, failed }' "$log"
