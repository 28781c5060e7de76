#!/usr/bin/env bash
# The demo, on the emulated SoC with UART 0 on the terminal:
#   1. the library test image's program;
#   2. the flash programmer, loaded over emulated USB boot, programs a fresh NAND device from the
#      firmware package it carries (the NAND image is kept as BUILD/demo/nand.img);
#   3. that device's first power-on: boot ROM, bootstrap, the bootloader of the package, which trains
#      the DRAM from SRAM in two phases (read, then write), each ended by a reload of the bootloader
#      and a chip soft reset that keeps the training state in the DDR controller's scratch register;
#      the trained boot loads the stand-in trusted firmware and system software and hands over to the
#      trusted firmware. The NAND image, with the training record in block 0, is saved;
#   4. a later power-on of the saved image: the bootstrap applies the record, nothing trains.
# Usage: scripts/demo.sh BUILD_ABS_DIR   (called by `make demo` after the host build)
set -euo pipefail
BUILD_DIR=${1:?usage: demo.sh BUILD_ABS_DIR}
KORVSIM="$BUILD_DIR/host/sim/korvsim"
IMAGE="$BUILD_DIR/fw/korvsoc_testimg.elf"
PROGRAMMER="$BUILD_DIR/fw/ssp/fwprog/korv_fwprog.elf"
NAND="$BUILD_DIR/demo/nand.img"
for f in "$KORVSIM" "$IMAGE" "$PROGRAMMER"; do
  [ -e "$f" ] || { echo "demo: $f is missing (run make host)" >&2; exit 1; }
done
# On a terminal the device's output is shown as it comes (progress bars redraw their line); into a
# file or a pipe it is rendered as the terminal would show it: one line per progress bar, no
# carriage returns or cursor sequences.
PLAIN=()
[ -t 1 ] || PLAIN=(--plain)

echo "== library test image =="
"$KORVSIM" run "$IMAGE" "${PLAIN[@]}" </dev/null

echo
echo "== flash programmer: USB boot, programming a fresh NAND device =="
mkdir -p "$(dirname "$NAND")"
"$KORVSIM" program "$PROGRAMMER" --nand "$NAND" --fresh --nand-stats "${PLAIN[@]}" </dev/null || exit 1

echo
echo "== the programmed device's first power-on: DRAM training, two soft resets, the boot =="
# (each run is bounded, so a routine that never comes back ends the demo instead of hanging it)
"$KORVSIM" boot "$NAND" --save "$NAND" --budget 400000000 "${PLAIN[@]}" </dev/null

echo
echo "== power on again from the saved NAND image: trained, no training =="
"$KORVSIM" boot "$NAND" "${PLAIN[@]}" </dev/null
