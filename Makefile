# Top-level build: the AArch64 firmware (cross), the host side (emulated SoC, tools, tests)
# and the Linux kernel's KUnit suites.
#
#   make demo   - program an emulated device from the firmware package and boot it
#   make test   - every host/emulator test (CTest) and the KUnit suites
#   make bench  - the emulator's speed against native code
#   make linux-kasan - the KUnit suites once more on a kernel with KASAN (by hand: slow, not in test)
#
# BUILD selects the build folder (default: build).

BUILD ?= build
JOBS  ?= $(shell n=$$(nproc); [ $$n -gt 12 ] && n=12; echo $$n)
ABS_BUILD := $(abspath $(BUILD))

FW_DIR   := $(ABS_BUILD)/fw
HOST_DIR := $(ABS_BUILD)/host

.PHONY: all deps firmware host runner test host-test linux-test linux-kasan demo bench clean

all: host

deps:
	@bash scripts/deps.sh

# Each build folder is configured once, when it is new; after that `cmake --build` re-runs the
# configure step by itself whenever a CMakeLists.txt changed. A build folder copied or moved with
# its tree is configured afresh (tools/build/korv_configure.sh).
FW_CONFIGURE   = bash tools/build/korv_configure.sh $(CURDIR)/firmware $(FW_DIR) \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-baremetal.cmake \
    -DKORV_MKPKG=$(HOST_DIR)/tools/korv_mkpkg
HOST_CONFIGURE = bash tools/build/korv_configure.sh $(CURDIR) $(HOST_DIR) \
    -DCMAKE_BUILD_TYPE=Release -DKORV_FW_DIR=$(FW_DIR)

# The firmware's package is made by the host build's korv_mkpkg: that tool first.
firmware: deps
	@$(HOST_CONFIGURE)
	@cmake --build $(HOST_DIR) -j $(JOBS) --target korv_mkpkg
	@$(FW_CONFIGURE)
	@cmake --build $(FW_DIR) -j $(JOBS)

host: firmware
	@$(HOST_CONFIGURE)
	@cmake --build $(HOST_DIR) -j $(JOBS)

# Only the runner (and the firmware it runs), not the test executables.
runner: firmware
	@$(HOST_CONFIGURE)
	@cmake --build $(HOST_DIR) -j $(JOBS) --target korvsim_runner

host-test: host
	@cd $(HOST_DIR) && ctest --output-on-failure -j $(JOBS)

# the kernel tests read the NAND image the programmer writes on the emulated SoC
linux-test: host
	@t=$$(date +%s); bash scripts/linux_nand_image.sh $(ABS_BUILD) && \
	    echo "kunit: NAND image for the kernel tests: $$(($$(date +%s) - t)) s"
	@bash linux/kunit.sh $(ABS_BUILD)/linux

# The same suites on a kernel with KASAN, built beside the normal one (build/linux/out-kasan).
linux-kasan: host
	@bash scripts/linux_nand_image.sh $(ABS_BUILD)
	@KUNIT_KASAN=1 bash linux/kunit.sh $(ABS_BUILD)/linux

test: deps
	@$(MAKE) --no-print-directory host-test
	@$(MAKE) --no-print-directory linux-test

demo: runner
	@bash scripts/demo.sh $(ABS_BUILD)

bench: firmware
	@$(HOST_CONFIGURE)
	@cmake --build $(HOST_DIR) -j $(JOBS) --target korv_bench korvsim_runner
	@$(HOST_DIR)/tests/korv_bench

clean:
	rm -rf $(ABS_BUILD)
