#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for N seconds each
# (default 60) on a copy of its seed corpus, with its dictionary and the
# libFuzzer settings of its .options file where it has them; fails on any
# finding. The targets are those fuzz/CMakeLists.txt adds (the build's
# fuzz/targets.txt).
#   scripts/fuzz.sh            60 s per target
#   scripts/fuzz.sh 3600       an hour per target
#   scripts/fuzz.sh --seeds    rewrite the corpora fuzz_seeds derives from the
#                              scenario boards (the others are kept)
# Findings are kept in build-fuzz/findings/<target>/ with the log.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

cmake --preset fuzz -S "$root" >/dev/null
cmake --build "$build" --target sip_fuzzers fuzz_seeds -j"$(nproc)"
mapfile -t targets <"$build/fuzz/targets.txt"

if [[ "${1:-}" == "--seeds" ]]; then
  # fuzz_seeds writes the corpora it derives from the scenario boards into a
  # fresh folder; each of those replaces its namesake only once it is whole.
  # The corpora it does not write (firmware_fuzz's firmware files) are kept.
  fresh="$(mktemp -d "$root/fuzz/corpus.new.XXXXXX")"
  trap 'rm -rf "$fresh"' EXIT
  "$build/fuzz/fuzz_seeds" "$fresh"
  for corpus in "$fresh"/*/; do
    name="$(basename "$corpus")"
    rm -rf "$root/fuzz/corpus/$name"
    mv "$corpus" "$root/fuzz/corpus/$name"
  done
  exit 0
fi

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [[ "$seconds" -eq 0 ]]; then
  echo "usage: $0 [seconds per target | --seeds]" >&2
  exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  if [[ ! -x "$binary" ]]; then
    echo "== $target: not built (its library is missing)" >&2
    failed+=("$target")
    continue
  fi
  corpus="$work/$target"
  mkdir -p "$corpus"
  cp -r "$root/fuzz/corpus/$target/." "$corpus/" 2>/dev/null || true
  findings="$build/findings/$target"
  rm -rf "$findings"
  mkdir -p "$findings"
  echo "== $target: ${seconds}s on $(ls "$corpus" | wc -l) seeds"
  status=0
  flags=()
  if [[ -f "$root/fuzz/$target.dict" ]]; then
    flags+=("-dict=$root/fuzz/$target.dict")
  fi
  options="$(bash "$root/scripts/fuzz-options.sh" "$root/fuzz/$target.options")"
  if [[ -n "$options" ]]; then
    mapfile -t -O "${#flags[@]}" flags <<<"$options"
  fi
  # A boot against hostile hardware takes at most a few seconds; a minute is a hang.
  "$binary" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
    "${flags[@]}" -artifact_prefix="$findings/" "$corpus" >"$findings/log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$findings/log" | sed 's/^/   /'
  if [[ $status -ne 0 ]] || compgen -G "$findings/crash-*" >/dev/null ||
    compgen -G "$findings/timeout-*" >/dev/null || compgen -G "$findings/oom-*" >/dev/null ||
    compgen -G "$findings/leak-*" >/dev/null; then
    echo "   FINDING (exit $status): see $findings/" >&2
    grep -E 'invariant broken|runtime error|ERROR: (AddressSanitizer|libFuzzer)|entry [0-9]+:' \
      "$findings/log" | head -5 | sed 's/^/   /' >&2
    failed+=("$target")
  else
    rm -rf "$findings"
  fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing: no finding in ${#targets[@]} targets, ${seconds}s each"
