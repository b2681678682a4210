#!/bin/bash -eu
# Builds the fuzz targets as a continuous-fuzzing service does, in its
# convention: the project's clone is $SRC/siliconinitpei; $CC, $CXX, $CFLAGS
# and $CXXFLAGS (which carry the sanitizer of $SANITIZER and the coverage
# instrumentation) compile everything, $LIB_FUZZING_ENGINE links each target;
# into $OUT go each target, <target>_seed_corpus.zip from fuzz/corpus/<target>/,
# and fuzz/<target>.dict and fuzz/<target>.options where they exist. The
# targets are those fuzz/CMakeLists.txt adds (the build's fuzz/targets.txt).
# The build itself lies in $WORK (the service's scratch folder). The service
# copies this file to $SRC/build.sh and runs it; so does scripts/fuzz-service-test.sh.
set -euo pipefail

src="$SRC/siliconinitpei"
case "$SANITIZER" in
  address | undefined | coverage) ;;
  *)
    # liblzma (firmware_fuzz) and the C++ runtime are not built with it here.
    echo "build.sh: sanitizer '$SANITIZER' is not supported (address, undefined, coverage)" >&2
    exit 1
    ;;
esac

build="$WORK/siliconinitpei-$SANITIZER"
# No build type: the optimisation and debug flags are the service's.
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DSIP_FUZZ=ON -DSIP_FUZZ_ENGINE="$LIB_FUZZING_ENGINE" -DSIP_IMAGE=OFF -DSIP_BENCHMARKS=OFF
cmake --build "$build" --target sip_fuzzers

while read -r target; do
  [ -n "$target" ] || continue
  cp "$build/fuzz/$target" "$OUT/$target"
  corpus="$src/fuzz/corpus/$target"
  rm -f "$OUT/${target}_seed_corpus.zip"
  if [ -d "$corpus" ]; then
    (cd "$corpus" && zip -q -r -X "$OUT/${target}_seed_corpus.zip" .)
  else
    echo "build.sh: $target has no seed corpus (fuzz/corpus/$target/)" >&2
  fi
  for extra in dict options; do
    if [ -f "$src/fuzz/$target.$extra" ]; then
      cp "$src/fuzz/$target.$extra" "$OUT/$target.$extra"
    fi
  done
done <"$build/fuzz/targets.txt"
