#!/usr/bin/env bash
# The main job: build, then boot the default board on the host engine and
# print the decoded trace and final state. Extra arguments go to
# `siliconinit boot` (a board file, --engine image, --format json, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target siliconinit sip_image >/dev/null
exec ./build/tools/siliconinit boot "$@"
