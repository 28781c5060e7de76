#include "rct.h"

#include <korvsim/machine.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace korvsim::models {

namespace {

// Every register of the block the firmware names, with its power-on value.
constexpr std::pair<uint16_t, uint32_t> kRegisters[] = {
    {0x000, 0x1F100000},  // CorePllCtrl: x32 -> 768 MHz (core 384 MHz)
    {0x004, 0},           // CorePllFraction
    {0x008, 0},           // HdmiClkSelect
    {0x00C, 4},           // Sd0ClkDivider
    {0x010, 0},           // HdmiPhyCtrl
    {0x024, 0x1D1B0000},  // SensorPllCtrl: x30 / 12 -> 60 MHz
    {0x028, 0},           // SensorPllFraction
    {0x030, 0x10},        // SensorPllPostscaler: / 2
    {0x034, 0},           // SysConfig
    {0x038, 1},           // Uart0ClkDivider
    {0x03C, 1},           // Spi0ClkDivider
    {0x04C, 0},           // SensorPllPrescaler
    {0x050, 0},           // PowerCtrl
    {0x054, 0x1F1F0000},  // AudioPllCtrl: x32 / 16 -> 48 MHz
    {0x058, 0},           // AudioPllFraction
    {0x05C, 0x30},        // AudioPllPostscaler: / 4
    {0x060, 0},           // AudioPllPrescaler
    {0x068, 0},           // SoftReset0
    {0x074, 0},           // FioReset
    {0x078, 0},           // WdtReset
    {0x084, 1},           // PwmClkDivider
    {0x08C, 0},           // VdspClkCtrl
    {0x090, 0},           // DllSetting0
    {0x094, 0},           // DllSetting1
    {0x0A4, 0},           // AudioRefClkCtrl0
    {0x0A8, 0},           // AudioExtClkCtrl
    {0x0AC, 0},           // VoutTvRefClkCtrl0
    {0x0B4, 0},           // AudioRefClkCtrl1
    {0x0B8, 0},           // VoutTvRefClkCtrl1
    {0x0C0, 0x1D1B0000},  // VoutLcdPllCtrl: 60 MHz
    {0x0C4, 0},           // VoutLcdPllFraction
    {0x0C8, 0},           // VoutLcdPllPrescaler
    {0x0CC, 1},           // VoutLcdPllPostscaler (16-bit divisor)
    {0x0D0, 0},           // VoutLcdRefClkCtrl1
    {0x0D8, 0},           // VoutLcdRefClkCtrl0
    {0x0DC, 0x31101000},  // DdrPllCtrl: x50 x2 -> 2400 MHz (DRAM 1200 MHz)
    {0x0E0, 0},           // DdrPllFraction
    {0x0E4, 0x13100000},  // IdspPllCtrl: x20 -> 480 MHz
    {0x0E8, 0},           // IdspPllFraction
    {0x0F0, 0},           // DllSetting2
    {0x0F4, 0},           // DllSetting3
    {0x100, 0x3F770000},  // CorePllCtrl2
    {0x104, 0x00068300},  // CorePllCtrl3
    {0x108, 0x3F770000},  // IdspPllCtrl2
    {0x10C, 0x00068300},  // IdspPllCtrl3
    {0x110, 0x3F711000},  // DdrPllCtrl2
    {0x114, 0x00028302},  // DdrPllCtrl3
    {0x11C, 0x3F710000},  // SensorPllCtrl2
    {0x120, 0x00068300},  // SensorPllCtrl3
    {0x124, 0x3F770000},  // AudioPllCtrl2
    {0x12C, 0x00068300},  // AudioPllCtrl3
    {0x13C, 0x3F710000},  // VoutLcdPllCtrl2
    {0x140, 0x00068300},  // VoutLcdPllCtrl3
    {0x150, 0x3F770000},  // HdmiPllCtrl2
    {0x154, 0x00068306},  // HdmiPllCtrl3
    {0x158, 0},           // DllCtrlMisc
    {0x164, 0x1E130000},  // HdmiPllCtrl: x31 / 4 -> 186 MHz
    {0x168, 0},           // HdmiPllFraction
    {0x170, 0},           // HdmiPhyPrescaler
    {0x19C, 0},           // Spi0RefClkSelect
    {0x1C4, 0},           // PwmClkSrcSelect: APB
    {0x1C8, 0},           // Uart0ClkSrcSelect: reference
    {0x1D4, 0},           // VoutLcdClkSelect
    {0x1F4, 0},           // IdspPllPostscaler
    {0x230, 0},           // Vin0ClkDivider
    {0x23C, 0}, {0x240, 0}, {0x244, 0}, {0x248, 0},  // DllCtrlSel
    {0x254, 0},           // RctTimer0Counter
    {0x258, 0},           // RctTimer0Ctrl
    {0x260, 0},           // UnlockWdtClear
    {0x264, 0x1C100000},  // CortexPllCtrl: x29 -> 696 MHz
    {0x268, 0},           // CortexPllFraction
    {0x26C, 0x3F770000},  // CortexPllCtrl2
    {0x270, 0x00068300},  // CortexPllCtrl3
    {0x2C0, 0},           // UsbPhySelect
    {0x2CC, 0},           // UsbReset
    {0x2FC, 0},           // RawSysConfig (reads the straps)
    {0x314, 0}, {0x318, 0}, {0x31C, 0}, {0x320, 0},  // pad drive strength, groups 0-3
    {0x324, 0}, {0x328, 0}, {0x32C, 0}, {0x330, 0},
    {0x3FC, 0},           // ScalerReset
    {0x434, 4},           // Sd1ClkDivider
    {0x438, 0}, {0x43C, 0},  // pad drive strength, group 4
    {0x484, 0},           // MuxedLvdsSpclk
    {0x494, 0},           // RctTimer1Counter
    {0x498, 0},           // RctTimer1Ctrl
    {0x4AC, 0x18130000},  // SdPllCtrl: x25 / 4 -> 150 MHz
    {0x4B0, 0},           // SdPllFraction
    {0x4B4, 0x3F770000},  // SdPllCtrl2
    {0x4B8, 0x00068300},  // SdPllCtrl3
    {0x4C0, 0}, {0x4C4, 0}, {0x4C8, 0}, {0x4CC, 0},  // Sd0PhyCtrl0/1, Sd1PhyCtrl0/1
    {0x4F8, 0},           // CortexClkSrcSelect
    {0x518, 1},           // Spi2ClkDivider
    {0x51C, 3},           // Spi2RefClkSelect: reference
    {0x520, 0x18150000},  // EnetPllCtrl: x25 / 6 -> 100 MHz
    {0x524, 0},           // EnetPllFraction
    {0x528, 0x3F770000},  // EnetPllCtrl2
    {0x52C, 0x00068300},  // EnetPllCtrl3
    {0x534, 0x10},        // EnetPllPostscaler: / 2
    {0x6BC, 0x00100000},  // Hdmi2PllCtrl: x1 of the HDMI PLL's output
    {0x6C0, 0x3F770000},  // Hdmi2PllCtrl2
    {0x6C4, 0x00068306},  // Hdmi2PllCtrl3
    {0x6C8, 0},           // Hdmi2PllFraction
    {0x6F0, 0}, {0x6F4, 0},  // Sd0PhyCtrl2, Sd1PhyCtrl2
    {0x70C, 0},           // RingOscCtrl
    {0x710, 0},           // RingOscObsv (reads the setting)
    {0x744, 0},           // SoPipClkDivider
    {0x748, 0x1D1B0000},  // Sensor2PllCtrl: 60 MHz
    {0x74C, 0},           // Sensor2PllFraction
    {0x750, 0x3F710000},  // Sensor2PllCtrl2
    {0x754, 0x00068300},  // Sensor2PllCtrl3
    {0x75C, 1},           // Uart1ClkDivider
    {0x760, 0},           // Uart1ClkSrcSelect
    {0x764, 1},           // Uart2ClkDivider
    {0x768, 0},           // Uart2ClkSrcSelect
    {0x76C, 0}, {0x770, 0}, {0x774, 0}, {0x778, 0},  // DdrioDllStatus0-3
};

}  // namespace

Rct::Rct() : StorageModel("rct", kBase, 0x1000) {
  // WdtReset bit 0 reads the sticky watchdog status (onRead), which only onWrite's unlocked clear
  // changes: a write never stores it.
  for (const auto& [offset, value] : kRegisters)
    defineRegister(offset, 4, value, false, offset == kWdtReset ? WriteMasks{.readOnly = 1} : WriteMasks{});
}

void Rct::powerOn() {
  StorageModel::powerOn();
  for (Counter& c : counters_) c = Counter{0, machine().ticks(), 0};
  lastSoftReset0_ = 0;
  wdtStatus_ = machine().settingInt("wdt_reset_status", 0) != 0;
}

void Rct::softReset() {
  const bool wdt = wdtStatus_;
  powerOn();
  wdtStatus_ = wdt;  // sticky across the reset it reports
}

double Rct::corePllHz() const {
  const uint32_t ctrl = static_cast<uint32_t>(peek(0x000));
  if (ctrl & ((1u << 4) | (1u << 5))) return 0.0;         // ForcePllReset, PowerDown
  if (ctrl & (1u << 2)) return double(Machine::kRefHz);   // Bypass
  double mult = double(((ctrl >> 24) & 0x7F) + 1);
  const int32_t frac = static_cast<int32_t>(peek(0x004));
  if ((ctrl & (1u << 3)) && frac != 0) mult += frac / 4294967296.0;
  return mult * (((ctrl >> 12) & 0xF) + 1) * double(Machine::kRefHz) / (((ctrl >> 16) & 0xF) + 1);
}

Rct::Counter& Rct::counterFor(uint64_t offset) {
  return (offset == kRctTimer0Counter || offset == kRctTimer0Ctrl) ? counters_[0] : counters_[1];
}

uint32_t Rct::liveCount(const Counter& c) const {
  return static_cast<uint32_t>(machine().ticks() - c.start);
}

void Rct::onRead(uint64_t offset, unsigned size, uint64_t& value) {
  (void)size;
  switch (offset) {
    case kRawSysConfig:
      value = static_cast<uint32_t>(machine().settingInt("straps", kDefaultStraps));
      break;
    case kWdtReset:
      value = (value & ~1ull) | (wdtStatus_ ? 1u : 0u);
      break;
    case kRingOscObsv:
      value = static_cast<uint32_t>(machine().settingInt("ring_osc_obsv", kDefaultRingOscObsv));
      break;
    case kDdrioDllStatus0:
    case kDdrioDllStatus0 + 4:
    case kDdrioDllStatus0 + 8:
    case kDdrioDllStatus0 + 12: {
      const std::string lane = "ddr.dll_lock." + std::to_string((offset - kDdrioDllStatus0) / 4);
      const int64_t lock = machine().settingInt(lane, machine().settingInt("ddr.dll_lock", kDefaultDllLock));
      value = (value & ~(0x1Full << 16)) | (static_cast<uint64_t>(lock) & 0x1F) << 16;
      break;
    }
    case kRctTimer0Counter:
    case kRctTimer1Counter: {
      const Counter& c = counterFor(offset);
      machine().counterRead(&c, this);
      value = c.ctrl == 1 ? 0 : c.ctrl == 2 ? c.latched : liveCount(c);
      break;
    }
    case kRctTimer0Ctrl:
    case kRctTimer1Ctrl:
      value = counterFor(offset).ctrl;
      break;
    default:
      break;
  }
}

void Rct::onWrite(uint64_t offset, unsigned size, uint64_t value) {
  (void)size;
  const uint32_t v = static_cast<uint32_t>(value);
  switch (offset) {
    case kSoftReset0:
      if (lastSoftReset0_ == 6 && v == 7) {
        machine().requestStop(StopReason::SoftReset, "chip soft reset (SoftReset0 6 then 7)");
      }
      lastSoftReset0_ = v;
      break;
    case kPowerCtrl:
      if ((v & (1u << 5)) != 0) {
        machine().requestStop(StopReason::PowerOff, "power-off (PowerCtrl PwcPowerDown)");
      }
      break;
    case kWdtReset:
      if ((v & 1u) != 0 && (peek(kUnlockWdtClear) & 1u) != 0) wdtStatus_ = false;
      break;
    case kRctTimer0Ctrl:
    case kRctTimer1Ctrl: {
      Counter& c = counterFor(offset);
      if (v == 1) {
        c.start = machine().ticks();
      } else if (v == 0) {
        if (c.ctrl == 1) c.start = machine().ticks();
      } else if (v == 2) {
        c.latched = c.ctrl == 1 ? 0 : liveCount(c);
      }
      c.ctrl = v;
      break;
    }
    default:
      break;
  }
}

}  // namespace korvsim::models

KORVSIM_REGISTER_MODEL(rct, [](korvsim::Machine&) { return std::make_unique<korvsim::models::Rct>(); });
