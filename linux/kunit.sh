#!/usr/bin/env bash
# Builds the arm64 kernel with this tree overlaid and runs its KUnit suites under QEMU.
# (No suites yet.)
echo "kunit: no suites yet"
