# Top-level build: the AArch64 firmware (cross), the host side (emulated SoC, tools, tests)
# and the Linux kernel's KUnit suites.
#
#   make demo   - program an emulated device from the firmware package and boot it
#   make test   - every host/emulator test (CTest) and the KUnit suites
#
# BUILD selects the build folder (default: build).

BUILD ?= build
JOBS  ?= $(shell n=$$(nproc); [ $$n -gt 12 ] && n=12; echo $$n)
ABS_BUILD := $(abspath $(BUILD))

FW_DIR   := $(ABS_BUILD)/fw
HOST_DIR := $(ABS_BUILD)/host

.PHONY: all deps firmware host test host-test linux-test demo bench clean

all: host

deps:
	@bash scripts/deps.sh

firmware: deps
	@cmake -S firmware -B $(FW_DIR) -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/aarch64-baremetal.cmake >/dev/null
	@cmake --build $(FW_DIR) -j $(JOBS)

host: firmware
	@cmake -S . -B $(HOST_DIR) -DCMAKE_BUILD_TYPE=Release -DKORV_FW_DIR=$(FW_DIR) >/dev/null
	@cmake --build $(HOST_DIR) -j $(JOBS)

host-test: host
	@cd $(HOST_DIR) && ctest --output-on-failure -j $(JOBS)

linux-test: deps
	@bash linux/kunit.sh $(ABS_BUILD)/linux

test: deps
	@$(MAKE) --no-print-directory host-test
	@$(MAKE) --no-print-directory linux-test

demo: host
	@bash scripts/demo.sh $(ABS_BUILD)

bench: host
	@$(HOST_DIR)/tests/korv_bench

clean:
	rm -rf $(ABS_BUILD)
