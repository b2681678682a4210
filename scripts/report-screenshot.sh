#!/usr/bin/env bash
# Makes docs/report.png, the screenshot of the default board's report that the
# README shows, with the headless chromium the tests use (SIP_CHROMIUM, or
# chromium on PATH) and the same flags.
set -euo pipefail
cd "$(dirname "$0")/.."
browser=${SIP_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
if [ -z "$browser" ]; then
  echo "no chromium on PATH (scripts/deps.sh installs it), or set SIP_CHROMIUM" >&2
  exit 2
fi
[ -d build ] || cmake --preset default
cmake --build --preset default --target siliconinit

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tools/siliconinit report -o "$work/boot.html"
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars --force-device-scale-factor=1
       --user-data-dir="$work/profile")
# The sandbox cannot run as root; only then is it switched off.
if [ "$(id -u)" -eq 0 ]; then
  flags+=(--no-sandbox)
fi
"$browser" "${flags[@]}" --window-size=1160,2200 --screenshot="$PWD/docs/report.png" \
  "file://$work/boot.html" 2>"$work/browser.log" || { cat "$work/browser.log" >&2; exit 1; }
echo "docs/report.png"
