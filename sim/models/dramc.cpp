// DRAM controller window (0xDFFE0000): the arbiter block ("dramc", +0x000 .. +0x7FF) as plain
// storage, and the DDR controller block ("ddrc", 0xDFFE0800) with its scratch register at +0xB8,
// which keeps its value across a chip soft reset and is cleared at power-on.
//
// DDR controller registers (storage unless said otherwise):
//   +0x00 control word; bits 30:29 select the channels that mode-register writes and training
//         commands reach: 0b01 one channel, chosen by bit 31 (0 A, 1 B), 0b10 channel B, else both;
//   +0x04-+0x10, +0x1C-+0x30, +0x38, +0x3C, +0x48, +0x4C, +0xCC bring-up registers;
//   +0x14 operation bits: a bit written 1 starts an operation and reads 1 until it is done
//         (kBusyReads reads later), then 0;
//   +0x18 mode-register command: bit 31 reads 1 while the command runs (kBusyReads reads); a
//         command with bit 24 set writes mode register bits 23:16 with bits 7:0 on the selected
//         channels (MR13 bit 6 selects the frequency set point the following writes go to), one
//         without bit 24 reads that register back into bits 7:0 once done (from the set point MR13
//         bit 7 selects, of channel A unless channel B alone is selected);
//   +0x44 bit 26 training request, bit 27 acknowledge (reads as the request). From the request
//         until its release DRAM is under training (Machine::setDramTraining): any DRAM access by
//         a core or a DMA master ends the run;
//   +0x50-+0x6C the eight expected-pattern words; +0x70-+0x8C the eight read-back words, filled
//         by the calibration commands below;
//   +0x90 controller command: bits 31:28 type, 15:8 mode register, 7:0 data; +0x9C bit 0 reads 1
//         for kBusyReads reads after each. Type 4 writes a mode register as +0x18 does; type 3
//         with data 2 (read calibration) and type 2 with data 2 (write check, after the writes of
//         type 1) fill the read-back words for the two lanes of the selected channel (channel A
//         when both are): inside the lane's eye its bytes (mask 0x00FF00FF for lane 2c, 0xFF00FF00
//         for lane 2c + 1) equal the expected words rotated by the eye's rotation (read-back word
//         i = expected word (i + rotation) mod 8); outside it one bit of one word is wrong. Other
//         types (0xF enter/exit, 0xB finish) only take their time;
//   +0xA4 DQ write delay (7-bit field per lane at 7 x lane), +0xA8 DQ read delay (4-bit field per
//         lane at 1 + 5 x lane), +0xB4 reference voltages (7-bit field per lane at 7 x lane);
//   +0x1C written 0xA0000000 puts DRAM into self-refresh (Machine::setDramSelfRefresh): from the
//         next instruction on any DRAM access ends the run, and a power-down keeps DRAM.
//
// The eye of lane N (0-3) is read from these settings at power-on, at a soft reset and at every
// training request (a malformed one ends the run); each range is
// "lo:hi" (inclusive) or "none":
//   ddr.eye.N.read_delay   the lane's +0xA8 field                  default 3+N:9+N
//   ddr.eye.N.dll          DLL code (32 + signed DllSettingN)      default 26+N:38+N
//   ddr.eye.N.read_vref    the lane's +0xB4 field                  default 8+N:36+N
//   ddr.eye.N.write_delay  the lane's +0xA4 field                  default 24+2N:40+2N
//   ddr.eye.N.write_vref   MR14 level of the lane's channel        default 14+N:42+N
//   ddr.eye.N.taper        voltage codes lost at each end per step off the middle   default 1
//   ddr.eye.N.rotation     word rotation of the read-back words    default N
// The DLL lock values and the ring oscillator are the clock/reset controller's (rct.h).
#include "dramc.h"

#include "rct.h"

#include <korvsim/machine.h>

#include <memory>
#include <optional>
#include <string>

namespace korvsim::models {

namespace {

class DramArbiter : public StorageModel {
public:
  DramArbiter() : StorageModel("dramc", 0xDFFE0000, 0x800) {
    defineRegister(0x000);          // Mode
    defineRegister(0x008);          // SmemDummyCycle
    defineRegisters(0x010, 28);     // RequestCredit
    defineRegisters(0x080, 32);     // Priority
    defineRegisters(0x100, 32);     // Throttle
    defineRegister(0x1FC);          // ArbitThrottleDeadline
    defineRegister(0x200);          // SmemThrootle
  }
};

constexpr uint64_t kDllSetting[Ddrc::kLanes] = {0x090, 0x094, 0x0F0, 0x0F4};

// "lo:hi" or "none"; nullopt when malformed.
std::optional<Ddrc::Range> parseRange(const std::string& s) {
  if (s == "none") return Ddrc::Range{};
  const size_t colon = s.find(':');
  if (colon == std::string::npos) return std::nullopt;
  try {
    size_t a = 0, b = 0;
    const int lo = std::stoi(s.substr(0, colon), &a, 0);
    const int hi = std::stoi(s.substr(colon + 1), &b, 0);
    if (a != colon || b != s.size() - colon - 1) return std::nullopt;
    return Ddrc::Range{lo, hi};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

Ddrc::Ddrc() : StorageModel("ddrc", kBase, 0x800) {
  defineRegister(kCtrl);
  defineRegister(kScratch, 4, 0, /*keepOnSoftReset=*/true);
  defineRegisters(0x004, 4);                      // +0x04 .. +0x10
  defineRegister(kCmd);
  defineRegister(kMrs);
  defineRegisters(0x01C, 5);                      // +0x1C .. +0x2C
  defineRegister(0x030);
  defineRegisters(0x038, 2);                      // +0x38, +0x3C
  defineRegisters(kReqAck, 3);                    // +0x44 .. +0x4C
  defineRegisters(kExpected, 8);                  // +0x50 .. +0x6C
  defineRegisters(kReadBack, 8);                  // +0x70 .. +0x8C
  defineRegister(kPhyCmd);
  defineRegister(kPhyBusy);
  defineRegisters(kWriteDelay, 2);                // +0xA4, +0xA8
  defineRegister(kVref);
  defineRegister(0x0CC);
}

void Ddrc::powerOn() {
  StorageModel::powerOn();
  resetState();
}

void Ddrc::softReset() {
  StorageModel::softReset();
  resetState();
}

void Ddrc::resetState() {
  cmdReads_ = mrsReads_ = phyReads_ = 0;
  mrsCommand_ = 0;
  training_ = false;
  patternCommands_ = 0;
  for (auto& channel : modeRegisters_)
    for (auto& fsp : channel) fsp.fill(0);
  loadEyes();
}

void Ddrc::loadEyes() {
  for (unsigned n = 0; n < kLanes; n++) {
    const int l = static_cast<int>(n);
    const std::string key = "ddr.eye." + std::to_string(n) + ".";
    Eye e;
    struct Field {
      const char* name;
      Range* range;
      Range fallback;
    } fields[] = {
        {"read_delay", &e.readDelay, {3 + l, 9 + l}},       {"dll", &e.dll, {26 + l, 38 + l}},
        {"read_vref", &e.readVref, {8 + l, 36 + l}},        {"write_delay", &e.writeDelay, {24 + 2 * l, 40 + 2 * l}},
        {"write_vref", &e.writeVref, {14 + l, 42 + l}},
    };
    for (Field& f : fields) {
      if (!machine().hasSetting(key + f.name)) {
        *f.range = f.fallback;
        continue;
      }
      std::optional<Range> r = parseRange(machine().setting(key + f.name));
      if (!r) {
        machine().requestStop(StopReason::ModelStop, "ddrc: setting " + key + f.name + " = \"" +
                                                         machine().setting(key + f.name) +
                                                         "\" is not a range lo:hi or none");
        return;
      }
      *f.range = *r;
    }
    e.taper = static_cast<int>(machine().settingInt(key + "taper", 1));
    e.rotation = static_cast<unsigned>(machine().settingInt(key + "rotation", n)) & 7u;
    eyes_[n] = e;
  }
}

int Ddrc::dllCode(uint32_t dllSetting) {
  const int magnitude = static_cast<int>(dllSetting & 0x1F);
  return (dllSetting & 0x20) ? 32 - magnitude : 32 + magnitude;
}

int Ddrc::vrefLevel(uint8_t mr14) { return (mr14 & 0x40) ? (mr14 & 0x3F) + 30 : (mr14 & 0x3F); }

unsigned Ddrc::selectedChannels() const {
  const uint32_t ctrl = static_cast<uint32_t>(peek(kCtrl));
  switch ((ctrl >> 29) & 3u) {
    case 1: return (ctrl >> 31) ? 2u : 1u;
    case 2: return 2u;
    default: return 3u;
  }
}

void Ddrc::writeModeRegister(unsigned mr, uint8_t value) {
  const unsigned sel = selectedChannels();
  for (unsigned ch = 0; ch < 2; ch++) {
    if (!(sel & (1u << ch))) continue;
    auto& regs = modeRegisters_[ch];
    if (mr == 13) {
      regs[0][13] = regs[1][13] = value;
    } else {
      regs[(regs[0][13] >> 6) & 1][mr] = value;
    }
  }
}

uint8_t Ddrc::readModeRegister(unsigned mr) const {
  const auto& regs = modeRegisters_[selectedChannels() == 2 ? 1 : 0];
  return regs[(regs[0][13] >> 7) & 1][mr];
}

uint8_t Ddrc::operatingMr14(unsigned channel) const {
  const auto& regs = modeRegisters_.at(channel);
  return regs[(regs[0][13] >> 7) & 1][14];
}

// Completes the mode-register command in mrsCommand_: a write stores, a read returns the value.
void Ddrc::finishMrs() {
  const uint32_t c = mrsCommand_;
  const unsigned mr = (c >> 16) & 0xFF;
  if (c & (1u << 24)) {
    writeModeRegister(mr, static_cast<uint8_t>(c));
    poke(kMrs, c & 0x7FFFFFFFu);
  } else {
    poke(kMrs, (c & 0x7FFFFF00u) | readModeRegister(mr));
  }
}

bool Ddrc::readPasses(unsigned lane) const {
  const Eye& e = eyes_[lane];
  const int d = static_cast<int>((peek(kReadDelay) >> (1 + 5 * lane)) & 0xF);
  const int c = dllCode(static_cast<uint32_t>(rct_->peek(kDllSetting[lane])));
  const int k = static_cast<int>((peek(kVref) >> (7 * lane)) & 0x7F);
  if (!e.readDelay.contains(d) || !e.dll.contains(c)) return false;
  const int s = e.taper * (e.readDelay.distance(d) + e.dll.distance(c));
  return k >= e.readVref.lo + s && k <= e.readVref.hi - s;
}

bool Ddrc::writePasses(unsigned lane) const {
  const Eye& e = eyes_[lane];
  const int d = static_cast<int>((peek(kWriteDelay) >> (7 * lane)) & 0x7F);
  const int level = vrefLevel(operatingMr14(lane / 2));
  if (!e.writeDelay.contains(d)) return false;
  const int s = e.taper * e.writeDelay.distance(d);
  return level >= e.writeVref.lo + s && level <= e.writeVref.hi - s;
}

void Ddrc::fillReadBack(bool writeCheck) {
  const unsigned ch = (selectedChannels() & 1u) ? 0 : 1;
  uint32_t expected[8], out[8] = {};
  for (unsigned i = 0; i < 8; i++) expected[i] = static_cast<uint32_t>(peek(kExpected + 4 * i));
  for (unsigned b = 0; b < 2; b++) {
    const unsigned lane = 2 * ch + b;
    const uint32_t mask = 0x00FF00FFu << (8 * b);
    const bool pass = writeCheck ? writePasses(lane) : readPasses(lane);
    const unsigned spoiled = static_cast<unsigned>(patternCommands_ + lane) & 7u;
    for (unsigned i = 0; i < 8; i++) {
      uint32_t w = expected[(i + eyes_[lane].rotation) & 7u];
      if (!pass && i == spoiled) w ^= 1u << (8 * b);
      out[i] |= w & mask;
    }
  }
  for (unsigned i = 0; i < 8; i++) poke(kReadBack + 4 * i, out[i]);
  patternCommands_++;
}

void Ddrc::phyCommand(uint32_t command) {
  const unsigned type = command >> 28, data = command & 0xFF;
  if (type == 4) writeModeRegister((command >> 8) & 0xFF, static_cast<uint8_t>(data));
  else if (type == 3 && data == 2) fillReadBack(false);
  else if (type == 2 && data == 2) fillReadBack(true);
}

void Ddrc::onRead(uint64_t offset, unsigned size, uint64_t& value) {
  (void)size;
  switch (offset) {
    case kCmd:
      if (cmdReads_ > 0 && --cmdReads_ == 0) poke(kCmd, 0);
      value = peek(kCmd);
      break;
    case kMrs:
      if (mrsReads_ > 0 && --mrsReads_ == 0) finishMrs();
      value = peek(kMrs);
      break;
    case kReqAck:
      value = (value & ~(1ull << 27)) | ((value >> 26 & 1u) << 27);
      break;
    case kPhyBusy:
      if (phyReads_ > 0) {
        --phyReads_;
        value |= 1u;
      } else {
        value &= ~1ull;
      }
      break;
    default:
      break;
  }
}

void Ddrc::onWrite(uint64_t offset, unsigned size, uint64_t value) {
  (void)size;
  const uint32_t v = static_cast<uint32_t>(value);
  switch (offset) {
    case kCmd:
      cmdReads_ = v != 0 ? kBusyReads : 0;
      break;
    case kMrs:
      poke(kMrs, v | (1u << 31));
      mrsCommand_ = v;
      mrsReads_ = kBusyReads;
      break;
    case kReqAck: {
      const bool request = (v >> 26) & 1u;
      if (request == training_) break;
      training_ = request;
      if (request) loadEyes();
      machine().setDramTraining(request);
      break;
    }
    case kPhyCmd:
      phyCommand(v);
      phyReads_ = kBusyReads;
      break;
    case kSelfRefresh:
      // DRAM keeps its content from here on only while nothing touches it.
      if (v == kSelfRefreshEntry) machine().setDramSelfRefresh(true);
      break;
    default:
      break;
  }
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(dramc, [](korvsim::Machine&) { return std::make_unique<korvsim::models::DramArbiter>(); });
KORVSIM_REGISTER_MODEL(ddrc, [](korvsim::Machine&) { return std::make_unique<korvsim::models::Ddrc>(); });
