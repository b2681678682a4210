#!/usr/bin/env bash
# Builds the fuzz targets as a continuous-fuzzing service does and runs them
# as its runner would: for the address and the undefined-behaviour sanitizer,
# .clusterfuzzlite/build.sh runs (copied to $SRC/build.sh, from the clone in
# $SRC/siliconinitpei) with the environment the service sets, into a
# temporary $OUT; then every fuzz target found there runs N seconds (default
# 5) on its unpacked seed zip, with its dictionary and .options, under the
# service's runtime sanitizer options. Fails when the build fails, when $OUT
# lacks a target of fuzz/CMakeLists.txt or its seed zip, when a target is
# not built with the sanitizer asked for or without coverage feedback, or on
# any finding.
#   scripts/fuzz-service-test.sh [seconds per target]
# The builds are kept in build-fuzz-service/ (the service's $WORK) between runs.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-5}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "usage: $0 [seconds per target]" >&2
  exit 2
fi

keep="$root/build-fuzz-service"
src="$keep/src"  # a stable $SRC, so the kept builds stay valid
mkdir -p "$src" "$keep/work"
ln -sfn "$root" "$src/siliconinitpei"
cp "$root/.clusterfuzzlite/build.sh" "$src/build.sh"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# The service's compiler flags: common ones, then the sanitizer's.
common="-O1 -fno-omit-frame-pointer -gline-tables-only -DFUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION"
ubsan_checks="array-bounds,bool,builtin,enum,float-divide-by-zero,function,integer-divide-by-zero,null,object-size,return,returns-nonnull-attribute,shift,signed-integer-overflow,unreachable,vla-bound,vptr"
declare -A sanitizer_flags=(
  [address]="-fsanitize=address -fsanitize-address-use-after-scope"
  [undefined]="-fsanitize=${ubsan_checks},unsigned-integer-overflow -fno-sanitize-recover=${ubsan_checks}"
)
# The engine: Debian's libFuzzer is built against libstdc++ (the service's
# carries a C++ library of its own), so a program built with the service's
# -stdlib=libc++ links libstdc++ beside it. clang rewrites a plain -lstdc++
# into the library -stdlib names, hence the file name.
engine="-fsanitize=fuzzer -l:libstdc++.so.6"
# The runner's sanitizer options and libFuzzer defaults.
asan_options="alloc_dealloc_mismatch=0:allocator_may_return_null=1:allocator_release_to_os_interval_ms=500:check_malloc_usable_size=0:detect_container_overflow=1:detect_odr_violation=0:detect_leaks=1:detect_stack_use_after_return=1:fast_unwind_on_fatal=0:handle_abort=1:handle_segv=1:handle_sigill=1:max_uar_stack_size_log=16:print_scariness=1:quarantine_size_mb=10:strict_memcmp=1:symbolize=1:use_sigaltstack=1:dedup_token_length=3"
ubsan_options="print_stacktrace=1:print_summary=1:silence_unsigned_overflow=1:symbolize=1:dedup_token_length=3"
runner_flags=(-timeout=25 -rss_limit_mb=2560 -print_final_stats=1)

failed=()
ran=0
for sanitizer in address undefined; do
  out="$tmp/$sanitizer/out"
  mkdir -p "$out"
  flags="$common ${sanitizer_flags[$sanitizer]} -fsanitize=fuzzer-no-link"
  echo "== $sanitizer: build.sh into a temporary \$OUT"
  if ! (cd "$src/siliconinitpei" && env -i PATH="$PATH" HOME="${HOME:-/tmp}" \
    ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL"} \
    CC=clang CXX=clang++ CFLAGS="$flags" CXXFLAGS="$flags -stdlib=libc++" \
    LIB_FUZZING_ENGINE="$engine" SANITIZER="$sanitizer" FUZZING_ENGINE=libfuzzer \
    FUZZING_LANGUAGE=c++ ARCHITECTURE=x86_64 SRC="$src" OUT="$out" WORK="$keep/work" \
    bash -eu "$src/build.sh") >"$tmp/$sanitizer/build.log" 2>&1; then
    tail -30 "$tmp/$sanitizer/build.log" >&2
    echo "   build.sh failed for $sanitizer" >&2
    failed+=("$sanitizer build")
    continue
  fi

  # The targets as the service finds them: executables in $OUT with a fuzzing entry point.
  found=()
  for file in "$out"/*; do
    if [[ -f "$file" && -x "$file" ]] && grep -q LLVMFuzzerTestOneInput "$file"; then
      found+=("$(basename "$file")")
    fi
  done
  mapfile -t expected <"$keep/work/siliconinitpei-$sanitizer/fuzz/targets.txt"
  if [[ "$(printf '%s\n' "${found[@]}" | sort)" != "$(printf '%s\n' "${expected[@]}" | sort)" ]]; then
    echo "   \$OUT holds the targets (${found[*]}), fuzz/CMakeLists.txt adds (${expected[*]})" >&2
    failed+=("$sanitizer targets")
  fi

  for target in "${found[@]}"; do
    binary="$out/$target"
    label="$sanitizer/$target"
    # What the service's check of a build looks for: the sanitizer asked for, and no other.
    symbols="$(nm "$binary" 2>/dev/null || true)"
    has_asan=0
    has_ubsan=0
    grep -q ' __asan_init$' <<<"$symbols" && has_asan=1
    grep -q ' __ubsan_handle_' <<<"$symbols" && has_ubsan=1
    if [[ "$sanitizer" == address && $has_asan -ne 1 ]] ||
      [[ "$sanitizer" == undefined && ($has_ubsan -ne 1 || $has_asan -ne 0) ]]; then
      echo "== $label: not built with $sanitizer alone (ASan $has_asan, UBSan $has_ubsan)" >&2
      failed+=("$label")
      continue
    fi
    zip="$out/${target}_seed_corpus.zip"
    if [[ ! -f "$zip" ]]; then
      echo "== $label: no ${target}_seed_corpus.zip in \$OUT (fuzz/corpus/$target/)" >&2
      failed+=("$label")
      continue
    fi
    corpus="$tmp/$sanitizer/corpus/$target"
    findings="$tmp/$sanitizer/findings/$target"
    mkdir -p "$corpus" "$findings"
    unzip -q "$zip" -d "$corpus"
    seeds="$(find "$corpus" -type f | wc -l)"
    extra=()
    if [[ -f "$out/$target.dict" ]]; then
      extra+=("-dict=$out/$target.dict")
    fi
    options="$(bash "$root/scripts/fuzz-options.sh" "$out/$target.options")"
    if [[ -n "$options" ]]; then
      mapfile -t -O "${#extra[@]}" extra <<<"$options"
    fi
    log="$findings/log"
    status=0
    ASAN_OPTIONS="$asan_options" UBSAN_OPTIONS="$ubsan_options" "$binary" \
      "${runner_flags[@]}" "${extra[@]}" -max_total_time="$seconds" \
      -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1 || status=$?
    ran=$((ran + 1))
    counters="$(sed -nE 's/.*Loaded [0-9]+ modules +\(([0-9]+) inline 8-bit counters\).*/\1/p' "$log" | head -1)"
    units="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")"
    echo "== $label: ${seconds}s on $seeds seeds$([[ ${#extra[@]} -eq 0 ]] || echo ", ${extra[*]#-dict=$out/}"):" \
      "${units:-?} runs, ${counters:-no} coverage counters"
    if [[ $status -ne 0 ]] || compgen -G "$findings/[a-z]*-*" >/dev/null ||
      [[ -z "$counters" || "$counters" -eq 0 ]] ||
      grep -q 'runtime error:' "$log"; then
      echo "   FINDING (exit $status):" >&2
      grep -E 'invariant broken|runtime error|ERROR: (AddressSanitizer|libFuzzer)|Assertion|ParseDictionaryFile' \
        "$log" | head -5 | sed 's/^/   /' >&2
      mkdir -p "$keep/findings/$sanitizer"
      rm -rf "$keep/findings/$sanitizer/$target"
      cp -r "$findings" "$keep/findings/$sanitizer/$target"
      echo "   kept in build-fuzz-service/findings/$sanitizer/$target/" >&2
      failed+=("$label")
    fi
  done
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzzing-service build and run failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing-service build and run: $ran target runs of ${seconds}s, no finding"
