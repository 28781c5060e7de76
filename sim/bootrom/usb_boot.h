// The SoC boot ROM's USB boot, as the flash programmer and its host tool see it (the USB device
// controller block it leaves behind is models/usb_device.h).
//
// USB boot (UsbBootRom::run):
//   - the straps: the clock/reset controller's RawSysConfig reads the run's strap word (bit 10
//     UsbBoot, bit 15 the 128-byte spare layout, bits 5:4 the boot device);
//   - the host tool's side: the programmer binary is placed at 0x08000000; its header words at
//     +0x40 and +0x50 give the result and command blocks; the command word (word 7 of the command
//     block) is written before the start when the run has one;
//   - the ROM's USB download loop: a stand-in at 0x07000000 (WFI, then a branch to itself), found
//     by the programmer through the instruction pair 0xD508711F, 0xD5033FDF placed in the first
//     1 KB of DRAM (UsbLoopEntry::Signature, the default), through the hint word 0x07000000 at
//     0xFFFFC (Hint), or through neither (None: the programmer falls back to 0x400, where the
//     stand-in branches to the loop too);
//   - the start: at 0x08000000, MMU off, at the run's exception level, with the link register at
//     a return address of the ROM (kRomReturn) and the stack pointer in on-chip SRAM;
//   - the ending: back at kRomReturn (the programmer returned from its entry point), in the USB
//     loop, a chip soft reset, or anything else (a hang ends with the instruction budget). The
//     host tool then reads the 96-byte result block.
#pragma once

#include <korvsim/machine.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvsim::models {

enum class UsbLoopEntry : uint8_t { Signature, Hint, None };

struct UsbBootOptions {
  // USB boot, 128-byte spare (8-bit BCH), NAND as the boot device.
  static constexpr uint32_t kDefaultStraps = (1u << 10) | (1u << 15) | (1u << 4);
  uint32_t straps = kDefaultStraps;
  unsigned el = 3;
  std::optional<uint32_t> command;          // word 7 of the command block, written before the start
  UsbLoopEntry loopEntry = UsbLoopEntry::Signature;
  uint64_t budget = 4'000'000'000;
};

enum class UsbBootEnding : uint8_t {
  ReturnedToRom,  // the programmer returned from its entry point
  UsbLoop,        // it branched back into the ROM's USB download loop
  ChipReset,      // it reset the chip
  Other,          // anything else (budget, fault): see stop
};
const char* toString(UsbBootEnding e);

struct UsbBootResult {
  StopEvent stop;
  UsbBootEnding ending = UsbBootEnding::Other;
  uint64_t resultAddress = 0, commandAddress = 0;   // from the program header
  std::array<uint32_t, 24> result{};                // Magic, BadBlockInfo, Flag[22]
  uint64_t instructions = 0;
};

class UsbBootRom {
public:
  static constexpr uint64_t kProgrammerBase = 0x08000000;
  static constexpr uint64_t kUsbLoop = 0x07000000;
  static constexpr uint64_t kUsbLoopHint = 0x000FFFFC;
  static constexpr uint64_t kSignatureAddr = 0x300;   // where the ROM keeps the instruction pair
  static constexpr uint64_t kFallback = 0x400;
  static constexpr uint64_t kRomReturn = 0x07000100;  // return address handed to the programmer
  static constexpr uint64_t kRomStack = 0xFFFFE000;   // the ROM's stack (on-chip SRAM)
  static constexpr uint32_t kSigWord0 = 0xD508711F, kSigWord1 = 0xD5033FDF;

  // Places the programmer: an ELF (its symbols become the machine's), or a raw binary at
  // 0x08000000.
  static void loadProgrammer(Machine& m, const std::string& path);
  static void loadProgrammer(Machine& m, const std::vector<uint8_t>& binary);

  // USB boot of the loaded programmer.
  static UsbBootResult run(Machine& m, const UsbBootOptions& options = {});

  // "Magic 0x... (meaning) BadBlockInfo 0x... (partitions)", then one line per status word:
  // "Flag[ 1] 0x06013800  BOOTLOADER  -6 not completely written ..., image region N bytes".
  static std::string formatResult(const UsbBootResult& r);
};

}  // namespace korvsim::models
