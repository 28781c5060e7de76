#!/usr/bin/env bash
# The configure step of the Makefile (tools/build/korv_configure.sh) on a small CMake project: a
# build folder copied or moved with its tree is configured afresh and builds the new place's
# sources (the original stays as it was); a folder already configured here is left alone; a
# configure that fails says so and exits non-zero.
#
#   configure_moved_tree_test.sh PATH/TO/korv_configure.sh
set -euo pipefail
CONF=${1:?usage: configure_moved_tree_test.sh korv_configure.sh}
W=$(realpath "$(mktemp -d)")
trap 'rm -rf "$W"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
exit_of() { local rc=0; "$@" || rc=$?; echo "$rc"; }

mkdir -p "$W/a/src"
printf 'cmake_minimum_required(VERSION 3.20)\nproject(t CXX)\nadd_executable(hello hello.cpp)\n' \
	>"$W/a/src/CMakeLists.txt"
echo 'int main() { return 1; }' >"$W/a/src/hello.cpp"
out=$(bash "$CONF" "$W/a/src" "$W/a/build")
[ -z "$out" ] || fail "a new folder: $out"
cmake --build "$W/a/build" >/dev/null

# Copied, then edited in the copy.
cp -a "$W/a" "$W/b"
echo 'int main() { return 2; }' >"$W/b/src/hello.cpp"
out=$(bash "$CONF" "$W/b/src" "$W/b/build")
want="korv_configure: $W/b/build was configured in $W/a/build for the sources in $W/a/src: configuring it afresh for $W/b/src"
[ "$out" = "$want" ] || fail "copied folder: '$out'"
cmake --build "$W/b/build" >/dev/null || fail "the copy does not build"
[ "$(exit_of "$W/b/build/hello")" = 2 ] || fail "the copy built the original's source"
[ "$(exit_of "$W/a/build/hello")" = 1 ] || fail "the original was rebuilt"
grep -qxF "CMAKE_CACHEFILE_DIR:INTERNAL=$W/b/build" "$W/b/build/CMakeCache.txt" || fail "cache not renewed"

# Configured here: nothing to do.
out=$(bash "$CONF" "$W/b/src" "$W/b/build")
[ -z "$out" ] || fail "configured twice: $out"

# Moved (the old place gone).
mv "$W/b" "$W/c"
echo 'int main() { return 3; }' >"$W/c/src/hello.cpp"
out=$(bash "$CONF" "$W/c/src" "$W/c/build")
[[ $out == *"configuring it afresh for $W/c/src" ]] || fail "moved folder: '$out'"
cmake --build "$W/c/build" >/dev/null || fail "the moved tree does not build"
[ "$(exit_of "$W/c/build/hello")" = 3 ] || fail "the moved tree built an old source"

# A configure that fails: its reason and a non-zero exit.
mkdir -p "$W/d/src"
echo 'this is not cmake(' >"$W/d/src/CMakeLists.txt"
rc=0
err=$(bash "$CONF" "$W/d/src" "$W/d/build" 2>&1 >/dev/null) || rc=$?
[ "$rc" = 1 ] || fail "a failing configure exited $rc"
[[ $err == *"CMake Error"* && $err == *"korv_configure: configuring $W/d/build failed" ]] || fail "no reason: $err"
echo "ok"
