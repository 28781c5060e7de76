// The boot ROM's USB boot: see usb_boot.h.
#include "usb_boot.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace korvsim::models {

// The switch has no default, so a compiler can warn when a new ending lacks its text; the last
// return serves only values outside the enum.
const char* toString(UsbBootEnding e) {
  switch (e) {
    case UsbBootEnding::ReturnedToRom: return "returned to the boot ROM";
    case UsbBootEnding::UsbLoop: return "back in the boot ROM's USB loop";
    case UsbBootEnding::ChipReset: return "chip soft reset";
    case UsbBootEnding::Other: return "other";
  }
  return "?";
}

namespace {

constexpr uint32_t kInsnWfi = 0xD503207F;
constexpr uint32_t kInsnNop = 0xD503201F;

// Encodes the A64 instruction B, whose low 26 bits hold a signed distance in words. From
// 0x07000004 to 0x07000000 the distance is -4 bytes or -1 word, which gives 0x17FFFFFF. Both
// addresses must be multiples of 4 and less than 128 MB apart.
uint32_t branchTo(uint64_t from, uint64_t to) {
  int64_t off = static_cast<int64_t>(to) - static_cast<int64_t>(from);
  return 0x14000000u | (static_cast<uint32_t>(off >> 2) & 0x03FFFFFFu);
}

}  // namespace

// The ending of the name alone decides, and case matters: anything but .elf is taken as a raw
// image for the fixed base.
void UsbBootRom::loadProgrammer(Machine& m, const std::string& path) {
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".elf") == 0) {
    m.load(path);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read the programmer binary " + path);
  std::vector<uint8_t> bin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  loadProgrammer(m, bin);
}

// The least size covers the header words at +0x40 and +0x50 that run() reads. The copy goes in as
// a DMA write, which the machine can refuse; the reason is then in its last stop.
void UsbBootRom::loadProgrammer(Machine& m, const std::vector<uint8_t>& binary) {
  if (binary.size() < 0x60) throw Error("programmer binary shorter than its header");
  // The USB controller's download.
  if (!m.dmaWrite(kProgrammerBase, binary.data(), binary.size(), "USB download"))
    throw Error("programmer download refused: " + m.lastStop().message);
}

// The programmer must already be in memory, since its header is read here. Nothing is reset, so
// the words that guide it to the loop are written afresh in each run.
UsbBootResult UsbBootRom::run(Machine& m, const UsbBootOptions& o) {
  UsbBootResult r;
  m.setSetting("straps", std::to_string(o.straps));

  // The ROM's USB loop stand-in, its return point and the ways the programmer finds the loop.
  m.write<uint32_t>(kUsbLoop, kInsnWfi);
  // Goes back to the WFI, so a core that wakes waits again instead of running on into whatever
  // follows.
  m.write<uint32_t>(kUsbLoop + 4, branchTo(kUsbLoop + 4, kUsbLoop));
  m.write<uint32_t>(kRomReturn, kInsnNop);
  // Zero is written when the hint isn't wanted; otherwise one left by an earlier run on the same
  // machine could still be found.
  m.write<uint32_t>(kUsbLoopHint, o.loopEntry == UsbLoopEntry::Hint ? uint32_t(kUsbLoop) : 0u);
  if (o.loopEntry == UsbLoopEntry::Signature) {
    m.write<uint32_t>(kSignatureAddr, kSigWord0);
    m.write<uint32_t>(kSignatureAddr + 4, kSigWord1);
    // Execution that passes through the pair falls into this branch at 0x308 and so reaches the
    // loop.
    m.write<uint32_t>(kSignatureAddr + 8, branchTo(kSignatureAddr + 8, kUsbLoop));
  } else {
    // Clears the pair and its branch, so that Hint and None are not overruled by an earlier
    // Signature run.
    m.fillMem(kSignatureAddr, 0, 12);
  }
  m.write<uint32_t>(kFallback, branchTo(kFallback, kUsbLoop));

  // The host tool: the blocks named by the program header, the command word.
  r.resultAddress = m.read<uint32_t>(kProgrammerBase + 0x40);
  r.commandAddress = m.read<uint32_t>(kProgrammerBase + 0x50);
  // Word 7 lies at 7 * 4 = 0x1C. Without a command the block keeps what the loaded image put
  // there.
  if (o.command) m.write<uint32_t>(r.commandAddress + 0x1C, *o.command);

  // A plain return from the entry point lands on kRomReturn, which is also the stop address, and
  // so counts as ReturnedToRom.
  m.setX(30, kRomReturn);
  RunOptions ro;
  ro.entry = kProgrammerBase;
  ro.el = o.el;
  ro.budget = o.budget;
  ro.sp = kRomStack;
  ro.stopAddress = kRomReturn;
  r.stop = m.run(ro);
  r.instructions = m.lastRunInstructions();

  switch (r.stop.reason) {
    case StopReason::StopAddress: r.ending = UsbBootEnding::ReturnedToRom; break;
    case StopReason::SoftReset: r.ending = UsbBootEnding::ChipReset; break;
    case StopReason::WaitForInterrupt:
      // The stop reports the PC after the WFI, hence the + 4. A WFI anywhere else is the
      // programmer's own wait and counts as Other.
      r.ending = r.stop.pc == kUsbLoop + 4 ? UsbBootEnding::UsbLoop : UsbBootEnding::Other;
      break;
    default: r.ending = UsbBootEnding::Other; break;
  }
  // Read after every kind of ending, so a run that hung or faulted still shows the status words it
  // had written.
  m.readMem(r.resultAddress, r.result.data(), sizeof(r.result));
  return r;
}

namespace {

// The partition each status word stands for: Flag[0..4] the system IDs, Flag[5 + ID] the user IDs.
constexpr const char* kFlagNames[22] = {
    "BOOTSTRAP",    "BOOTLOADER",  "FW_UPDATER",   "ARM_TRUST_FW",    "HYPERVISOR",
    "VENDOR_DATA",  "SYS_SW",      "DSP_uCode",    "SYS_DATA",        "LINUX_Kernel",
    "LINUX_RFS",    "LINUX_HIBER_IMG", "VIDEO_REC_IDX", "CALIB",       "USER_SETTING",
    "DRIVE_A",      "DRIVE_B",     "user ID 12",   "user ID 13",      "user ID 14",
    "user ID 15",   "user ID 16"};

// The programmer's result codes -1..-6, by magnitude.
const char* codeText(uint32_t magnitude) {
  switch (magnitude) {
    case 1: return "-1 wrong magic, no good block or another failure";
    case 2: return "-2 image larger than its partition (or no block left for the device tree)";
    case 3: return "-3 CRC mismatch";
    case 4: return "-4 version 0";
    case 5: return "-5 date 0";
    case 6: return "-6 not completely written because of bad blocks";
    default: return "unknown code";
  }
}

}  // namespace

// Turns the 24 result words into text: word 0 is the magic, word 1 the bad-block bits, and words 2
// to 23 the flags.
std::string UsbBootRom::formatResult(const UsbBootResult& r) {
  char line[192];
  std::string s;
  const uint32_t magic = r.result[0], bad = r.result[1];
  std::string badNames;
  // Bit 1 prints as BOOTLOADER/SYS_SW, as the word doesn't tell which of the two is meant; bit 7
  // prints as VIDEO_REC_IDX alone. From bit 17 on, 5 + bit would pass the end of the 22 names, so
  // the number is printed.
  for (unsigned bit = 0; bit < 32; bit++) {
    if (!(bad >> bit & 1)) continue;
    // System and user IDs share the bit numbers.
    std::string n = bit < 5 ? std::string(kFlagNames[bit]) + "/" : std::string();
    n += bit < 17 ? kFlagNames[5 + bit] : "ID " + std::to_string(bit);
    badNames += (badNames.empty() ? "" : ", ") + n;
  }
  std::snprintf(line, sizeof line, "result block at 0x%08llX: Magic 0x%08X (%s) BadBlockInfo 0x%08X (%s)\n",
                static_cast<unsigned long long>(r.resultAddress), magic,
                magic == 0xB0329AC3u ? "the run reached the programming stage" : "not set: the run never got to programming",
                bad, bad == 0 ? "no partition short of good blocks" : ("bad blocks cut short: " + badNames).c_str());
  s += line;
  for (unsigned i = 0; i < 22; ++i) {
    // The top byte is the code's magnitude and the rest a size: 0x06013800 splits into code 6 and
    // 0x013800, or 79872 bytes.
    const uint32_t w = r.result[2 + i], code = w >> 24, region = w & 0xFFFFFFu;
    std::string what;
    // The magic is tested first because without it a zero word would read as a partition missing
    // from the package.
    if (magic != 0xB0329AC3u) what = "no result";
    else if (w == 0) what = "not in the package";
    else if (code == 0) what = "ok";
    else what = codeText(code);
    if (w != 0) what += ", image region " + std::to_string(region) + " bytes (low 24 bits)";
    std::snprintf(line, sizeof line, "  Flag[%2u] 0x%08X  %-16s %s\n", i, w, kFlagNames[i], what.c_str());
    s += line;
  }
  return s;
}

}  // namespace korvsim::models
