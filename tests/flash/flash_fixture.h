// Fixture of the flash tests: the library test image on the emulated SoC with the flash models
// in front of the board's NAND chip, the reserved low-memory window mapped at 0xFF700000 (DRAM
// 0) as the programs' MMU maps it, and helpers to bring the NAND layer up, read the RAM tables
// and "reboot" (reload the image, clear RAM, keep the chip).
#pragma once

#include "korv_fixture.h"
#include "models/fio.h"
#include "models/nand_chip.h"

#include "KorvNAND_Def.h"
#include "KorvNVM_Partition.h"
#include "KorvRTSL_FIO.h"
#include "KorvRTSL_NAND_BBM.h"
#include "KorvRTSL_NAND_Ctrl.h"
#include "korv_image.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace flashtest {

constexpr uint64_t kWindowVirt = 0xFF700000;
constexpr uint64_t kSysPtbPhys = 0x1400, kUserPtbPhys = 0x1C00, kBbtPhys = 0x2400;
constexpr uint32_t kPagesPerBlk = 64, kPageSize = 2048, kSpareSize = 128, kBlocks = 2048;

class FlashTest : public korvtest::TestImage {
protected:
  FlashTest() : fio(m.requireModel<korvsim::models::Fio>("fio")) {
    m.mapAlias(kWindowVirt, 0, 0x4000);
  }

  korvsim::NandChip& chip() { return fio.chip(); }

  // KorvRTSL_NandInit then KorvRTSL_NandConfig with the build's configuration.
  void bringUp() {
    callOk("KorvRTSL_NandInit");
    ASSERT_EQ(configure(sym("KorvNAND_DevInfo")), 0);
  }
  int configure(uint64_t devInfo, uint64_t sysCfg = 0, uint64_t userCfg = 0) {
    uint64_t cfg[3] = {devInfo, sysCfg ? sysCfg : sym("KorvNAND_SysPartConfig"),
                       userCfg ? userCfg : sym("KorvNAND_UserPartConfig")};
    uint64_t p = m.placeBytes(cfg, sizeof cfg);
    return int(int32_t(callOk("KorvRTSL_NandConfig", {p})));
  }
  int callInt(std::string_view fn, std::initializer_list<uint64_t> args = {}) {
    return int(int32_t(callOk(fn, args)));
  }

  KORV_RTSL_NAND_CTRL_s nandCtrl() { return m.readGlobal<KORV_RTSL_NAND_CTRL_s>("_KorvRTSL_NandCtrl"); }
  KORV_SYS_PARTITION_TABLE_s sysTable() { return m.read<KORV_SYS_PARTITION_TABLE_s>(kSysPtbPhys); }
  KORV_USER_PARTITION_TABLE_s userTable() { return m.read<KORV_USER_PARTITION_TABLE_s>(kUserPtbPhys); }
  std::vector<uint8_t> bbtImage() { return m.readBytes(kBbtPhys, KORV_NAND_BBT_BYTE_SIZE); }

  // Mark of block b in a RAM image as the bootstrap reads it (entry b + 20).
  static int markIn(const std::vector<uint8_t>& image, uint32_t b) {
    uint32_t e = b + 20;
    return (image[e / 4] >> (2 * (e % 4))) & 3;
  }

  // The device restarts: array kept, firmware image reloaded, the low-memory window cleared
  // (as on a cold start; a warm path would leave it), the models powered on.
  void reboot(uint8_t windowFill = 0x00) {
    m.powerOn();
    m.load(korvtest::testImagePath());
    m.fillMem(0, windowFill, 0x3400);
    m.clearTrace();
  }

  // Flash tables as stored on the chip.
  KORV_SYS_PARTITION_TABLE_s flashSysTable() {
    KORV_SYS_PARTITION_TABLE_s t;
    auto d = chip().mainData(2);
    std::memcpy(&t, d.data(), sizeof t);
    return t;
  }
  KORV_USER_PARTITION_TABLE_s flashUserTable(uint32_t block) {
    KORV_USER_PARTITION_TABLE_s t;
    auto d = chip().mainData(block * kPagesPerBlk);
    std::memcpy(&t, d.data(), sizeof t);
    return t;
  }

  korvsim::models::Fio& fio;
};

// Host CRC-32 (the image tool's), to check the tables' CRC words.
inline uint32_t crc32(const void* p, size_t n) {
  return korvimg::crc32({static_cast<const uint8_t*>(p), n});
}

}  // namespace flashtest
