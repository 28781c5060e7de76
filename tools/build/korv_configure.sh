#!/usr/bin/env bash
# Configures a CMake build folder when it is new; after that `cmake --build` re-runs the
# configure step by itself whenever a CMakeLists.txt changed.
#
#   tools/build/korv_configure.sh SOURCE_DIR BUILD_DIR [cmake arguments...]
#
# A build folder belongs to one source tree at one place. One that was copied or moved (its cache
# names another folder or another source tree) would build the old place's sources, or stop with
# CMake's "CMakeCache.txt directory is different": it is configured afresh instead (its cache and
# CMake's files are removed first, so everything in it is built again from this tree).
set -euo pipefail
SRC=${1:?usage: korv_configure.sh SOURCE_DIR BUILD_DIR [cmake arguments...]}
BLD=${2:?usage: korv_configure.sh SOURCE_DIR BUILD_DIR [cmake arguments...]}
shift 2
cache=$BLD/CMakeCache.txt

if [ -f "$cache" ]; then
	was_bld=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
	was_src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
	if [ "$(realpath -m -- "${was_bld:-/nonexistent}")" = "$(realpath -m -- "$BLD")" ] &&
		[ "$(realpath -m -- "${was_src:-/nonexistent}")" = "$(realpath -m -- "$SRC")" ]; then
		exit 0
	fi
	echo "korv_configure: $BLD was configured in ${was_bld:-?} for the sources in ${was_src:-?}:" \
		"configuring it afresh for $(realpath -m -- "$SRC")"
	rm -f "$cache"
	find "$BLD" -name CMakeFiles -type d -prune -exec rm -rf {} +
fi
out=$(cmake -S "$SRC" -B "$BLD" "$@" 2>&1) || {
	printf '%s\n' "$out" >&2
	echo "korv_configure: configuring $BLD failed" >&2
	exit 1
}
