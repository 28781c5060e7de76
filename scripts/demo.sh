#!/usr/bin/env bash
# The demo: runs the library test image's program on the emulated SoC; UART 0 shows on the terminal.
# Usage: scripts/demo.sh BUILD_ABS_DIR   (called by `make demo` after the host build)
set -euo pipefail
BUILD_DIR=${1:?usage: demo.sh BUILD_ABS_DIR}
KORVSIM="$BUILD_DIR/host/sim/korvsim"
IMAGE="$BUILD_DIR/fw/korvsoc_testimg.elf"
for f in "$KORVSIM" "$IMAGE"; do
  [ -e "$f" ] || { echo "demo: $f is missing (run make host)" >&2; exit 1; }
done
exec "$KORVSIM" run "$IMAGE" </dev/null
