// Boot-state helpers, USB port state and the USB soft disconnect, called by symbol in the
// library test image.
#include <string>
#include <vector>

#include "KorvRTSL_NOR.h"
#include "KorvRTSL_SD.h"
#include "korv_fixture.h"
#include "models/sd_host.h"
#include "models/spi_nor.h"

namespace {

constexpr uint64_t kMagic = 0x40, kBstId = 0x50;
constexpr uint32_t kUsbBoot = 1u << 10;
const std::string kId = "KORVBST-ID-0123";   // 15 characters and NUL

class SysInit : public korvtest::TestImage {
public:
  void setMagic(const std::string& s) {
    std::vector<uint8_t> b(16, 0);
    std::copy(s.begin(), s.end(), b.begin());
    m.writeMem(kMagic, b.data(), 16);
  }
  void setId() {
    std::vector<uint8_t> b(16, 0);
    std::copy(kId.begin(), kId.end(), b.begin());
    m.writeMem(kBstId, b.data(), 16);
  }
};

struct WarmCase {
  const char* name;
  uint32_t straps;
  bool magicIsId;
  bool firstWordOnes;
  int warm;
};

void PrintTo(const WarmCase& c, std::ostream* os) { *os << c.name; }

class WarmBoot : public SysInit, public ::testing::WithParamInterface<WarmCase> {};

TEST_P(WarmBoot, FromMagicStrapsAndIdString) {
  const WarmCase& c = GetParam();
  m.setSetting("straps", std::to_string(c.straps));
  setId();
  setMagic(c.magicIsId ? kId : "COLD");
  if (c.firstWordOnes) m.write<uint32_t>(kMagic, 0xFFFFFFFF), m.write<uint32_t>(kBstId, 0xFFFFFFFF);
  EXPECT_EQ(callOk("KorvSysIsWarmBoot"), uint64_t(c.warm));
  // Computed once: a later change of the magic does not change the answer.
  setMagic(c.warm ? "COLD" : kId);
  EXPECT_EQ(callOk("KorvSysIsWarmBoot"), uint64_t(c.warm));
}

INSTANTIATE_TEST_SUITE_P(
    SysInit, WarmBoot,
    ::testing::Values(WarmCase{"Warm", 0x10, true, false, 1}, WarmCase{"OverUsb", 0x10 | kUsbBoot, true, false, 0},
                      WarmCase{"FirstWordOnes", 0x10, true, true, 0}, WarmCase{"OtherMagic", 0x10, false, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// With translation on, the setters reach the window at 0xFF700000.
TEST_F(SysInit, SuspendThenWarmBootMagic) {
  callOk("KorvRTSL_MmuSetupPrimaryProcessorFwprog", {0});
  setId();
  m.write<uint8_t>(kMagic + 15, 0xA5);
  callOk("KorvSysSetSuspendToRamMagicCode");
  EXPECT_EQ(m.readCString(kMagic, 16), "SUSPEND-TO-RAM");
  EXPECT_EQ(m.read<uint8_t>(kMagic + 15), 0xA5);   // byte 15 keeps its value
  EXPECT_EQ(callOk("KorvSysIsSuspendToRam"), 1u);
  callOk("KorvSysSetWarmBootMagicCode");
  EXPECT_EQ(m.readCString(kMagic, 16), kId);
  EXPECT_EQ(callOk("KorvSysIsSuspendToRam"), 0u);
  callOk("KorvSysClearAllMagicCode");
  EXPECT_EQ(m.readBytes(kMagic, 16), std::vector<uint8_t>(16, 0xFF));
}

TEST_F(SysInit, ClearMagicWithTranslationOff) {
  setMagic(kId);
  callOk("KorvSysClearAllMagicCode");
  EXPECT_EQ(m.readBytes(kMagic, 16), std::vector<uint8_t>(16, 0xFF));
}

TEST_F(SysInit, BootDeviceFromStraps) {
  const std::pair<uint32_t, uint64_t> cases[] = {
      {0x00, 2}, {0x10, 0}, {0x20, 1}, {0x30, 3}, {0x10 | kUsbBoot, 4}};   // SPI-NOR, NAND, eMMC, EEPROM, USB
  for (auto [straps, device] : cases) {
    m.setSetting("straps", std::to_string(straps));
    EXPECT_EQ(callOk("KorvSysGetBootDevice"), device) << std::hex << straps;
  }
}

// PowerCtrl writes of one port-state change: port 0 changes its two bits together, port 1 one
// after the other; a bad port or state writes nothing.
struct PortCase {
  const char* name;
  uint32_t port, state, before;
  std::vector<uint32_t> writes;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class UsbPort : public SysInit, public ::testing::WithParamInterface<PortCase> {};

TEST_P(UsbPort, PowerCtrlWrites) {
  const PortCase& c = GetParam();
  korvsim::StorageModel& rct = m.requireModel<korvsim::StorageModel>("rct");
  rct.poke(0x050, c.before);
  callOk("KorvCSL_RctSetUsbPortStateEx", {c.port, c.state});
  std::vector<uint32_t> writes;
  for (const auto& w : m.writesTo("rct", 0x050)) writes.push_back(static_cast<uint32_t>(w.value));
  EXPECT_EQ(writes, c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    SysInit, UsbPort,
    ::testing::Values(PortCase{"Port0Off", 0, 1, 0x6, {0x0}}, PortCase{"Port1Off", 1, 1, 0x3000, {0x2000, 0x0}},
                      PortCase{"Port0AlwaysOn", 0, 3, 0x0, {0x6}}, PortCase{"Port1AlwaysOn", 1, 3, 0x0, {0x1000, 0x3000}},
                      PortCase{"Port0OnClearsNeverSuspend", 0, 0, 0x4, {0x6, 0x2}},
                      PortCase{"Port0OnKeepsClearBit", 0, 0, 0x0, {0x2}}, PortCase{"Port1Suspend", 1, 2, 0x3000, {0x2000}},
                      PortCase{"BadPort", 2, 1, 0x6, {}}, PortCase{"BadState", 0, 4, 0x6, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SysInit, UsbSoftDisconnect) {
  callOk("KorvRTSL_UsbSetDevCtlSd", {1});
  EXPECT_EQ(m.lastWrite("usb", 0x404).value_or(0), 1u << 10);
  callOk("KorvRTSL_UsbSetDevCtlSd", {0});
  EXPECT_EQ(m.lastWrite("usb", 0x404).value_or(1), 0u);
}

// The chip soft reset returns the boot device of the straps to its power-on state first, then
// resets the chip; the steps after the device's are the same for every device.
class SoftReset : public SysInit {
public:
  korvsim::StopEvent reset(uint32_t straps) {
    m.setSetting("straps", std::to_string(straps));
    korvsim::CallResult r = call("KorvSysSoftReset");
    return r.stop;
  }
  void expectCommonSteps(uint32_t straps) {
    EXPECT_EQ(m.lastWrite("rct", 0x034).value_or(0), straps);                    // SysConfig
    EXPECT_EQ(m.lastWrite("scratchpad", 0x0C).value_or(1) & (1u << 27), 0u);      // AhbCtrl
    EXPECT_NE(m.lastWrite("rct", 0x2CC).value_or(0) & 1, 0u);                     // UsbReset
    std::vector<korvsim::MmioRecord> soft = m.writesTo("rct", 0x068);
    ASSERT_EQ(soft.size(), 2u);
    EXPECT_EQ(soft[0].value, 6u);
    EXPECT_EQ(soft[1].value, 7u);
  }
};

TEST_F(SoftReset, EmmcGetsItsPreIdleCommand) {
  korvsim::StopEvent ev = reset(0x20);   // eMMC boot device
  ASSERT_EQ(ev.reason, korvsim::StopReason::SoftReset) << ev.message;
  using korvsim::models::SdHost;
  EXPECT_EQ(m.lastWrite("rct", 0x6F0).value_or(1), 0u);   // Sd0PhyCtrl2
  std::vector<uint32_t> phy;
  for (const auto& w : m.writesTo("rct", 0x4C0)) phy.push_back(static_cast<uint32_t>(w.value));
  EXPECT_EQ(phy, (std::vector<uint32_t>{0, 1u << 26, (1u << 26) | (1u << 18), (1u << 26) | (1u << 18) | (1u << 17)}));
  EXPECT_EQ(m.lastWrite("sd0", SdHost::kRdLatencyCtrl).value_or(1) & 0xFFFF, 0u);
  EXPECT_EQ(m.lastWrite("sd0", SdHost::kMiscCtrl1).value_or(0) & 5, 5u);    // internal and card clock on
  EXPECT_EQ(m.lastWrite("sd0", SdHost::kCmdArgument).value_or(0), 0xF0F0F0F0u);
  EXPECT_EQ(m.lastWrite("sd0", SdHost::kTransferCtrl).value_or(1), 0u);     // CMD0, no response, no data
  EXPECT_EQ(m.lastWrite("gicc", 0x000).value_or(1) & 3, 0u);
  expectCommonSteps(0x20);
}

TEST_F(SoftReset, SpiNorGetsItsResetCommands) {
  KORV_NOR_DEV_INFO_s dev{50000000, 0, 0x66, 0x99};
  m.writeGlobal<uint64_t>("_pKorvNorDevInfo", m.placeBytes(&dev, sizeof dev));
  m.requireModel<korvsim::StorageModel>("rct").poke(0x518, 0xAB000007);   // Spi2ClkDivider, top byte set
  korvsim::StopEvent ev = reset(0x00);
  ASSERT_EQ(ev.reason, korvsim::StopReason::SoftReset) << ev.message;
  auto& nor = m.requireModel<korvsim::models::SpiNor>("spinor");
  EXPECT_EQ(nor.commands(), (std::vector<uint8_t>{0x66, 0x99}));
  EXPECT_EQ(m.lastWrite("spinor", 0x08).value_or(0), 0xBBF80801u);
  EXPECT_EQ(m.lastWrite("rct", 0x51C).value_or(1) & 3, 0u);
  EXPECT_EQ(m.lastWrite("rct", 0x518).value_or(0), 0xAB000002u);
  EXPECT_NE(m.lastWrite("gicd", 0x180 + 4 * (108 / 32)).value_or(0) & (1u << (108 % 32)), 0u);
  expectCommonSteps(0x00);
}

TEST_F(SoftReset, SpiNorWithoutDeviceRecordOnlyRestoresTheClock) {
  korvsim::StopEvent ev = reset(0x00);
  ASSERT_EQ(ev.reason, korvsim::StopReason::SoftReset) << ev.message;
  EXPECT_TRUE(m.requireModel<korvsim::models::SpiNor>("spinor").commands().empty());
  EXPECT_EQ(m.lastWrite("spinor", 0x08).value_or(0), 0xBBF80801u);
  expectCommonSteps(0x00);
}

TEST_F(SoftReset, NandNeedsNothing) {
  korvsim::StopEvent ev = reset(0x10 | kUsbBoot);
  ASSERT_EQ(ev.reason, korvsim::StopReason::SoftReset) << ev.message;
  EXPECT_TRUE(m.writesTo("sd0").empty());
  EXPECT_TRUE(m.writesTo("spinor").empty());
  expectCommonSteps(0x10 | kUsbBoot);
}

// With USB boot strapped the ROM does not boot from the strapped device: nothing is reset,
// whatever the device bits say (SPI-NOR and eMMC here).
TEST_F(SoftReset, UsbBootNeedsNothing) {
  for (uint32_t device : {0x00u, 0x20u}) {
    m.clearTrace();
    korvsim::StopEvent ev = reset(device | kUsbBoot);
    ASSERT_EQ(ev.reason, korvsim::StopReason::SoftReset) << ev.message;
    EXPECT_TRUE(m.writesTo("sd0").empty()) << device;
    EXPECT_TRUE(m.writesTo("spinor").empty()) << device;
    expectCommonSteps(device | kUsbBoot);
  }
}

// A data command takes one ADMA descriptor per 64 KiB, 128 at most.
TEST_F(SysInit, SdCommandDescriptors) {
  const uint64_t ctrl = m.symbol("_KorvRTSL_SdCtrl");
  const uint64_t buf = 0x20000000;
  auto issue = [&](uint32_t blkSize, uint32_t blkCount) {
    KORV_SD_CMD_s cmd{};
    cmd.CmdIdx = 18;
    cmd.ResponseType = 2;
    cmd.BlkSize = static_cast<uint16_t>(blkSize);
    cmd.BlkCount = blkCount;
    cmd.pDataBuf = reinterpret_cast<uint8_t*>(buf);
    cmd.Direction = 1;
    cmd.BusWidth = 4;
    m.write(ctrl + offsetof(KORV_RTSL_SD_CTRL_s, Cmd), cmd);
    return static_cast<int32_t>(callOk("KorvRTSL_SdSendCmd", {0}));
  };
  EXPECT_EQ(issue(512, 16384), 0);   // 8 MiB: exactly 128 descriptors
  uint64_t table = m.read<uint64_t>(ctrl + offsetof(KORV_RTSL_SD_CTRL_s, pAdmaDesc));
  auto desc = [&](unsigned i) { return m.read<KORV_SD_ADMA_DESC_s>(table + 8 * i); };
  EXPECT_EQ(desc(0).Attribute, 0x21);
  EXPECT_EQ(desc(0).Length, 0);      // 65536
  EXPECT_EQ(desc(1).Address, buf + 65536);
  EXPECT_EQ(desc(127).Attribute, 0x23);
  EXPECT_EQ(m.lastWrite("sd0", 0x58).value_or(0), table);
  // Read, multi-block with count and automatic stop, DMA, data present, CRC and index checks.
  EXPECT_EQ(m.lastWrite("sd0", 0x0C).value_or(0), (18u << 24) | (2u << 16) | (1u << 21) | (1u << 20) |
                                                     (1u << 19) | 0x37u);
  m.clearTrace();
  EXPECT_EQ(issue(512, 16385), -1);  // one block more
  EXPECT_FALSE(m.lastWrite("sd0", 0x0C).has_value());
  // The block-count register holds 16 bits: 65536 blocks would go out as 0, so they are refused.
  EXPECT_EQ(issue(1, 65536), -1);
  EXPECT_FALSE(m.lastWrite("sd0", 0x0C).has_value());
  EXPECT_EQ(issue(1, 65535), 0);
  EXPECT_EQ(m.lastWrite("sd0", 0x04).value_or(0) >> 16, 65535u);
}

}  // namespace
