#!/usr/bin/env bash
# Builds the arm64 kernel with this tree overlaid and runs its KUnit suites under QEMU.
#
#   bash linux/kunit.sh <build dir>
#
# In <build dir>:
#   src/            Debian's linux-source-6.1, extracted once (re-extracted when the tarball changes)
#   pristine/       copies of the kernel files our patches change, so a changed patch series is
#                   re-applied on clean files
#   out/            the kernel build (kunit.py --build_dir), kept between runs
#   dt/             the test machine's device trees: QEMU's virt tree with our nodes merged in
#   initramfs/      user space of the test guest: the programs of linux/user/, built static for
#                   AArch64, and the list of the initramfs built into the test kernel
#
# Exits non-zero when the kernel does not build, does not boot, any KUnit case fails, or a
# boot's console shows a kernel warning, oops or lock-checking report (the lines are printed).
#
# KUNIT_KASAN=1 runs the same suites on the kernel with KASAN added (generic, outline), built in
# out-kasan/ beside the normal kernel, its logs named kunit-kasan-<run>.*; every bad access is
# reported (kasan_multi_shot) and fails the run like any other "BUG:" line. It is slower to
# build and to run, so it is not part of make test: make linux-kasan runs it.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BDIR=${1:?usage: kunit.sh <build dir>}
mkdir -p "$BDIR"
BDIR=$(cd "$BDIR" && pwd)

TARBALL=${KORV_LINUX_TARBALL:-/usr/src/linux-source-6.1.tar.xz}
SRC=$BDIR/src
OUT=$BDIR/out
DT=$BDIR/dt
JOBS=${KUNIT_JOBS:-8}
[ "$JOBS" -gt 8 ] && JOBS=8
RUN="" KASAN_CFG=() BOOT_ARGS=()
if [ "${KUNIT_KASAN:-0}" = 1 ]; then
	OUT=$BDIR/out-kasan
	RUN=kasan-
	# KASAN fails the KUnit case a report comes in only when its own suite is configured: it
	# is built as a module, which is never loaded (its reports are meant to happen).
	KASAN_CFG=(--kconfig_add CONFIG_KASAN=y --kconfig_add CONFIG_KASAN_GENERIC=y
		--kconfig_add CONFIG_KASAN_OUTLINE=y --kconfig_add CONFIG_MODULES=y
		--kconfig_add CONFIG_KASAN_KUNIT_TEST=m)
	BOOT_ARGS=(--kernel_args kasan_multi_shot --timeout 1800)
fi

# The test machine: QEMU's virt board as kunit.py starts it for arm64, with our CPU and memory.
QEMU_MACHINE=(-nodefaults -m 1024 -machine virt -cpu cortex-a53 -smp 4)
QEMU_ARGS="-cpu cortex-a53 -smp 4 -m 1G"

log() { echo "kunit: $*"; }
# seconds since $1 (a `date +%s` value)
since() { echo $(($(date +%s) - $1)); }

# --- 1. the kernel tree ------------------------------------------------------------------
stamp="$(stat -c '%s %Y' "$TARBALL") $TARBALL"
if [ ! -f "$SRC/Makefile" ] || [ "$(cat "$BDIR/src.stamp" 2>/dev/null)" != "$stamp" ]; then
	log "extracting $TARBALL"
	t_extract=$(date +%s)
	# a new tree's files are older than the objects of the last one: build from scratch
	rm -rf "$SRC" "$OUT" "$BDIR/src.tmp" "$BDIR/pristine" "$BDIR/patches.applied" \
		"$BDIR/overlay.list"
	mkdir -p "$BDIR/src.tmp"
	tar -xJf "$TARBALL" -C "$BDIR/src.tmp"
	top=$(find "$BDIR/src.tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)
	mv "$top" "$SRC"
	rmdir "$BDIR/src.tmp"
	echo "$stamp" >"$BDIR/src.stamp"
	log "extract: $(since "$t_extract") s"
fi

# --- 2. our patches to existing kernel files, in order -------------------------------------
# The series is applied to clean files: every file a patch touches is saved to pristine/
# before the first change (or marked as new), and restored before a changed series is applied.
mapfile -t PATCHES < <(find "$HERE/patches" -maxdepth 1 -name '*.patch' 2>/dev/null | sort)
series=$( (for p in "${PATCHES[@]}"; do basename "$p"; cat "$p"; done) | sha256sum | cut -d' ' -f1)
if [ "$(cat "$BDIR/patches.applied" 2>/dev/null)" != "$series" ]; then
	PRIS=$BDIR/pristine
	if [ -f "$PRIS/files.list" ]; then
		while read -r f; do
			if [ -f "$PRIS/new/$f" ]; then rm -f "$SRC/$f"
			else cp "$PRIS/tree/$f" "$SRC/$f"; fi
		done <"$PRIS/files.list"
	fi
	rm -f "$BDIR/patches.applied"
	mkdir -p "$PRIS/tree" "$PRIS/new"
	touch "$PRIS/files.list"
	for p in "${PATCHES[@]}"; do
		while read -r f; do
			grep -qxF "$f" "$PRIS/files.list" && continue
			mkdir -p "$PRIS/tree/$(dirname "$f")" "$PRIS/new/$(dirname "$f")"
			if [ -f "$SRC/$f" ]; then cp -p "$SRC/$f" "$PRIS/tree/$f"; else : >"$PRIS/new/$f"; fi
			echo "$f" >>"$PRIS/files.list"
		done < <(sed -n 's|^+++ b/\([^[:space:]]*\).*|\1|p' "$p")
		log "applying $(basename "$p")"
		patch -p1 --batch --forward --silent --no-backup-if-mismatch -d "$SRC" <"$p"
	done
	echo "$series" >"$BDIR/patches.applied"
fi

# --- 3. our own files, overlaid (copied only when they differ, so make rebuilds what changed) --
: >"$BDIR/overlay.new"
while IFS= read -r -d '' f; do
	rel=${f#"$HERE"/}
	echo "$rel" >>"$BDIR/overlay.new"
	if ! cmp -s "$f" "$SRC/$rel"; then
		mkdir -p "$(dirname "$SRC/$rel")"
		cp "$f" "$SRC/$rel"
	fi
done < <(find "$HERE" -type f \
	! -path "$HERE/kunit.sh" ! -path "$HERE/patches/*" ! -path "$HERE/dts/*" ! -path "$HERE/user/*" \
	! -name '.kunitconfig' ! -name '*.md' ! -name '*~' -print0)
if [ -f "$BDIR/overlay.list" ]; then
	# a file removed from linux/ leaves the kernel tree too
	grep -vxF -f "$BDIR/overlay.new" "$BDIR/overlay.list" | while read -r rel; do rm -f "$SRC/$rel"; done || true
fi
mv "$BDIR/overlay.new" "$BDIR/overlay.list"

# --- 4. the test machine's device trees ------------------------------------------------------
mkdir -p "$DT"
qemu-system-aarch64 "${QEMU_MACHINE[@]}" -nographic -machine dumpdtb="$DT/virt.dtb" >/dev/null 2>&1
dtc -q -I dtb -O dts -o "$DT/virt.dts" "$DT/virt.dtb"
cat "$DT/virt.dts" "$HERE/dts/korv-link.dtsi" "$HERE/dts/korv-nand.dtsi" "$HERE/dts/korv-soc.dtsi" "$HERE/dts/korv-uart-sd.dtsi" \
	>"$DT/korv-virt.dts"
cat "$DT/virt.dts" "$HERE/dts/korv-link.dtsi" "$HERE/dts/korv-guest2.dtsi" "$HERE/dts/korv-nand.dtsi" \
	"$HERE/dts/korv-soc.dtsi" "$HERE/dts/korv-uart-sd.dtsi" \
	>"$DT/korv-virt-guest2.dts"
# The board's NAND as the flash programmer wrote it (scripts/linux_nand_image.sh, run by
# make linux-test): the image goes into the reserved "korv-nand-image" region (32 MiB), the
# partitions into the tree.
NAND=$BDIR/nand
if [ -f "$NAND/nand.img" ] && [ -f "$NAND/board.dtsi" ]; then
	[ "$(stat -c %s "$NAND/nand.img")" -le $((32 << 20)) ] || { log "$NAND/nand.img is over 32 MiB"; exit 1; }
	cat "$NAND/board.dtsi" >>"$DT/korv-virt.dts"
	QEMU_ARGS="$QEMU_ARGS -device loader,file=$NAND/nand.img,addr=0x78000000,force-raw=on"
fi
for t in korv-virt korv-virt-guest2; do
	dtc -q -I dts -O dtb -o "$DT/$t.dtb" "$DT/$t.dts"
done

# --- 4b. user space of the test guest ---------------------------------------------------------
# Every linux/user/NAME.c becomes the static program /bin/NAME in the initramfs built into the
# kernel; tests run it through the user-mode helper (korv_run_user()) and take its exit code.
USR=$BDIR/initramfs
mkdir -p "$USR/bin"
{
	echo "dir /bin 0755 0 0"
	echo "dir /dev 0755 0 0"
	echo "dir /proc 0755 0 0"
	echo "nod /dev/kmsg 0600 0 0 c 1 11"
	echo "nod /dev/console 0600 0 0 c 5 1"
	for c in "$HERE"/user/*.c; do
		[ -f "$c" ] || continue
		n=$(basename "$c" .c)
		if [ ! -f "$USR/bin/$n" ] || [ "$c" -nt "$USR/bin/$n" ]; then
			aarch64-linux-gnu-gcc -static -O2 -Wall -Werror -Wno-unused-result \
				-o "$USR/bin/$n.tmp" "$c"
			mv "$USR/bin/$n.tmp" "$USR/bin/$n"
		fi
		echo "file /bin/$n $USR/bin/$n 0755 0 0"
	done
} >"$USR/list.new"
cmp -s "$USR/list.new" "$USR/list" || mv "$USR/list.new" "$USR/list"
rm -f "$USR/list.new"
USER_CFG=(--kconfig_add CONFIG_BLK_DEV_INITRD=y --kconfig_add "CONFIG_INITRAMFS_SOURCE=\"$USR/list\"")

# --- 5. build, boot, run ---------------------------------------------------------------------
KUNIT=(python3 tools/testing/kunit/kunit.py)
COMMON=(--arch=arm64 --cross_compile=aarch64-linux-gnu- --build_dir="$OUT")
passed=0 failed=0 status=0

# Console lines that mean the kernel itself went wrong during a run.
BAD_LOG='BUG:|WARNING:|sleeping function called from invalid context|possible circular locking|'
BAD_LOG+='possible recursive locking|inconsistent lock state|suspicious RCU usage|'
BAD_LOG+='lock held when returning to user space|INFO: lockdep is turned off|'
BAD_LOG+='bad unlock balance|held lock freed|DEBUG_LOCKS_WARN_ON|list_add corruption|'
BAD_LOG+='list_del corruption|Unable to handle kernel|Kernel panic'

# run <log> <kunit.py args...>: one boot; adds its counts to the totals
run() {
	local logf=$1; shift
	local rc=0 name t_run
	name=$(basename "${logf%.log}")
	t_run=$(date +%s)
	if [ "$1" = run ]; then log "$name: building the kernel, then booting it under QEMU ..."
	else log "$name: booting the kernel under QEMU ..."; fi
	rm -f "$OUT/test.log"
	# kunit.py's parser is not run on the console itself: a kernel message printed between a
	# suite's KTAP header and its name breaks it. kunit.py's own output goes to <log>.run.
	(cd "$SRC" && "${KUNIT[@]}" "$@" --raw_output=all) >"${logf%.log}.run" 2>&1 || rc=$?
	# kunit.py's own timing line: "T total, C configuring, B building, R running" (run) or "T" (exec)
	local el b r
	el=$(grep -a 'Elapsed time:' "${logf%.log}.run" | tail -n1 | sed 's/.*Elapsed time: //' || true)
	b=$(sed -n 's/.* \([0-9.]*\)s building.*/\1/p' <<<"$el")
	r=$(sed -n 's/.* \([0-9.]*\)s running.*/\1/p;s/^\([0-9.]*\)s[[:space:]]*$/\1/p' <<<"$el")
	if [ -n "$b" ]; then log "$name: build $b s, boot and tests $r s ($(since "$t_run") s in all)"
	elif [ -n "$r" ]; then log "$name: boot and tests $r s"
	else log "$name: kunit.py ended after $(since "$t_run") s without its timing (see ${logf%.log}.run)"; fi
	# kunit.py keeps the whole console of the boot in test.log: keep it beside the run's log,
	# and parse its KTAP lines alone into the run's log.
	# A kernel that warned, oopsed or saw a lock problem fails the run, whatever the cases said.
	local con=${logf%.log}.console bad
	cp "$OUT/test.log" "$con" 2>/dev/null || : >"$con"
	grep -aE '^[[:space:]]*(KTAP version|TAP version|1\.\.[0-9]+$|# |ok |not ok )' \
		"$con" >"${logf%.log}.ktap" || true
	(cd "$SRC" && "${KUNIT[@]}" parse "${logf%.log}.ktap") 2>&1 | tee "$logf" || rc=$?
	bad=$(grep -a -n -E "$BAD_LOG" "$con" || true)
	if [ -n "$bad" ]; then
		log "kernel problems reported in $con:"
		printf '%s\n' "$bad"
		status=1
	fi
	local line
	line=$(grep -a 'Testing complete\. Ran' "$logf" | tail -n1 || true)
	if [ -z "$line" ]; then
		tail -n 40 "${logf%.log}.run"
		log "no test results in $logf"
		status=1
		return
	fi
	local p f c e
	p=$(sed -n 's/.*passed: \([0-9]*\).*/\1/p' <<<"$line"); p=${p:-0}
	f=$(sed -n 's/.*failed: \([0-9]*\).*/\1/p' <<<"$line"); f=${f:-0}
	c=$(sed -n 's/.*crashed: \([0-9]*\).*/\1/p' <<<"$line"); c=${c:-0}
	e=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' <<<"$line"); e=${e:-0}
	passed=$((passed + p))
	failed=$((failed + f + c + e))
	[ "$rc" -ne 0 ] && status=1
	return 0
}

start=$(date +%s)
# The debug kernel: the suites count on these checks catching lock, sleep, list and
# scatterlist faults, so a configuration without any of them fails the run.
(cd "$SRC" && "${KUNIT[@]}" config "${COMMON[@]}" --kunitconfig="$HERE/.kunitconfig" \
	"${USER_CFG[@]}" "${KASAN_CFG[@]}") >"$BDIR/kunit-${RUN}config.log" 2>&1 ||
	{ tail -n 20 "$BDIR/kunit-${RUN}config.log"; log "kernel configuration failed"; exit 1; }
missing=""
for opt in DEBUG_KERNEL PROVE_LOCKING DEBUG_ATOMIC_SLEEP DEBUG_LIST DEBUG_SG; do
	grep -qx "CONFIG_$opt=y" "$OUT/.config" || missing+=" CONFIG_$opt"
done
if [ -n "$missing" ]; then
	log "$OUT/.config lacks the debug options:$missing"
	exit 1
fi
run "$BDIR/kunit-${RUN}main.log" run "${COMMON[@]}" --kunitconfig="$HERE/.kunitconfig" "${USER_CFG[@]}" \
	"${KASAN_CFG[@]}" "${BOOT_ARGS[@]}" --jobs="$JOBS" \
	--qemu_args "$QEMU_ARGS -dtb $DT/korv-virt.dtb"
# The same kernel on the machine whose RTOS also announces a second guest's region (with KASAN
# also after a failed first run, so that one pass shows every report).
if [ -f "$OUT/arch/arm64/boot/Image.gz" ] && { [ $status -eq 0 ] || [ -n "$RUN" ]; }; then
	run "$BDIR/kunit-${RUN}guest2.log" exec "${COMMON[@]}" "${BOOT_ARGS[@]}" \
		--qemu_args "$QEMU_ARGS -dtb $DT/korv-virt-guest2.dtb" 'korvlink_guest2*'
fi
end=$(date +%s)

[ "$failed" -ne 0 ] && status=1
log "build and runs took $((end - start)) s"
log "$passed passed, $failed failed"
exit $status
