// Boot-state helpers, USB port state and the USB soft disconnect, called by symbol in the
// library test image.
#include <string>
#include <vector>

#include "korv_fixture.h"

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

}  // namespace
