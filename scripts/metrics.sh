#!/usr/bin/env bash
# Every performance figure in one run: builds what is missing, then prints
# the image figures (`siliconinit inspect`: PE32/TE sizes, sections, writable
# bytes, relocations, largest functions), instructions per boot with the
# PM-timer waits apart and the peak stack on every scenario board and the
# deepest bus hierarchy, what collecting the image's coverage costs and what
# the scenario set reaches on the image and on the host build (the coverage
# preset, built too), and the benchmarks (boots per second of each engine,
# the selector sweep) with a short minimum time.
# BUILD=<dir> picks another build directory (default: build-release, the
# optimised preset the figures are measured with);
# MIN_TIME=<seconds> the benchmark minimum time (default 0.2).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-release}
if [ "$build" = build-release ]; then
  cmake --preset release >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSIP_BENCHMARKS=ON >/dev/null
fi
cmake --build "$build" --target siliconinit sip_image sip_image_figures sip_coverage_figures \
  sip_benchmarks >/dev/null

echo "== Image"
"$build/tools/siliconinit" inspect --functions 60
echo
echo "== Instructions per boot and peak stack (image engine)"
"$build/bench/sip_image_figures"
echo
echo "== Coverage (image engine, every scenario board)"
"$build/bench/sip_coverage_figures"
cmake --preset coverage >/dev/null
cmake --build --preset coverage >/dev/null
echo "The scenario set on the host build (coverage preset):"
build-coverage/tools/siliconinit coverage --engine host --scenarios --no-pager 2>/dev/null | sed -n 2p
build-coverage/tools/siliconinit coverage --compare --scenarios --no-pager 2>/dev/null | sed -n 2p
echo
echo "== Throughput"
"$build/bench/sip_benchmarks" --benchmark_min_time="${MIN_TIME:-0.2}"
