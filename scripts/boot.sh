#!/usr/bin/env bash
# The main job: build, then boot the default board on the host engine and
# print the decoded trace and final state. Extra arguments go to
# `siliconinit boot` (a board file, --engine image, --format json, ...);
# relative board and output paths are the caller's, as with any command.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$root"
  bash scripts/deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default --target siliconinit sip_image >/dev/null
)
exec "$root/build/tools/siliconinit" boot "$@"
