// DDR controller model (0xDFFE0800, "ddrc"): the bring-up registers, the mode-register commands
// of the LPDDR4 device behind it (per channel and frequency set point), the scratch register kept
// over a chip soft reset, DRAM self-refresh, and the training "eye": per byte lane, the region of
// delay, DLL and reference-voltage settings inside which the calibration patterns read back
// intact. See dramc.cpp for the registers and the eye's settings.
#pragma once

#include <korvsim/block_model.h>

#include <array>
#include <cstdint>
#include <string>

namespace korvsim::models {

class Rct;

class Ddrc : public StorageModel {
public:
  static constexpr uint64_t kBase = 0xDFFE0800;
  static constexpr uint64_t kCtrl = 0x00, kCmd = 0x14, kMrs = 0x18, kSelfRefresh = 0x1C;
  static constexpr uint64_t kReqAck = 0x44, kExpected = 0x50, kReadBack = 0x70;
  static constexpr uint64_t kPhyCmd = 0x90, kPhyBusy = 0x9C;
  static constexpr uint64_t kWriteDelay = 0xA4, kReadDelay = 0xA8, kVref = 0xB4, kScratch = 0xB8;
  static constexpr unsigned kBusyReads = 2;
  static constexpr uint32_t kSelfRefreshEntry = 0xA0000000;
  static constexpr unsigned kLanes = 4;

  // An inclusive range of settings; lo > hi passes nothing.
  struct Range {
    int lo = 0, hi = -1;
    bool contains(int x) const { return x >= lo && x <= hi; }
    // Steps from the range's middle (0 for the one or two middle values).
    int distance(int x) const { return (x * 2 > lo + hi ? x * 2 - (lo + hi) : (lo + hi) - x * 2) / 2; }
  };
  // One lane's eye: the lane passes a read calibration when its read delay, DLL code and read
  // reference voltage all lie inside their ranges, and a write check when its write delay and the
  // channel's write reference voltage do; the voltage range narrows by `taper` codes at each end
  // for every step of the delay (and DLL code) away from the middle of its range.
  struct Eye {
    Range readDelay;    // the lane's 4-bit field of +0xA8
    Range dll;          // DLL code: 32 + the signed value of the lane's DllSetting bits 5:0
    Range readVref;     // the lane's 7-bit field of +0xB4
    Range writeDelay;   // the lane's 7-bit field of +0xA4
    Range writeVref;    // Vref level of MR14: range 1 code, or range 2 code (bit 6) + 30
    int taper = 1;
    unsigned rotation = 0;  // the read-back words come back rotated by this many words
  };

  Ddrc();
  void powerOn() override;
  void softReset() override;

  // The eye in force (from the settings, read again at resets and at every training request).
  const Eye& eye(unsigned lane) const { return eyes_.at(lane); }
  // Mode register `mr` of channel 0 (A) or 1 (B) in frequency set point `fsp`.
  uint8_t modeRegister(unsigned channel, unsigned fsp, unsigned mr) const {
    return modeRegisters_.at(channel).at(fsp).at(mr);
  }
  // MR14 of a channel in the set point MR13 selects for operation (what the eye sees).
  uint8_t operatingMr14(unsigned channel) const;
  // Read-calibration and write-check commands seen since power-on.
  uint64_t patternCommands() const { return patternCommands_; }

  // Whether lane `lane` passes a read calibration / a write check with the settings in force.
  bool readPasses(unsigned lane) const;
  bool writePasses(unsigned lane) const;

  // Decoded settings (exposed for tests of the model itself).
  static int dllCode(uint32_t dllSetting);  // 32 + signed value of bits 5:0 (bit 5 sign)
  static int vrefLevel(uint8_t mr14);       // range 1: the code; range 2 (bit 6): code + 30

  // The clock/reset controller holding the DLL settings the read eye sees.
  PeerLink<Rct>& rct() { return rct_; }

protected:
  void onRead(uint64_t offset, unsigned size, uint64_t& value) override;
  void onWrite(uint64_t offset, unsigned size, uint64_t value) override;

private:
  void resetState();
  void loadEyes();
  unsigned selectedChannels() const;  // bit 0 channel A, bit 1 channel B
  void writeModeRegister(unsigned mr, uint8_t value);
  uint8_t readModeRegister(unsigned mr) const;
  void finishMrs();
  void phyCommand(uint32_t command);
  void fillReadBack(bool writeCheck);

  unsigned cmdReads_ = 0, mrsReads_ = 0, phyReads_ = 0;
  uint32_t mrsCommand_ = 0;
  bool training_ = false;
  uint64_t patternCommands_ = 0;
  std::array<std::array<std::array<uint8_t, 256>, 2>, 2> modeRegisters_{};  // channel, set point
  std::array<Eye, kLanes> eyes_{};
  PeerLink<Rct> rct_{*this, "clock/reset controller"};
};

}  // namespace korvsim::models
