// A device that lives across runs: one NAND chip shared by a programmer machine (USB boot with
// the package) and a boot machine (NAND boot up to the bootloader's entry), so a test can program
// it, change it, program it again and then boot it. Helpers read the tables, marks and blocks the
// chip holds and write the changes a device sees between runs (data written by the software,
// marks retired meanwhile).
#pragma once

#include <gtest/gtest.h>
#include <korvsim/machine.h>

#include <bootrom/nand_boot.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "KorvNVM_Partition.h"
#include "bootrom/usb_boot.h"
#include "korv_fixture.h"
#include "korv_image.h"
#include "models/fio.h"
#include "models/nand_chip.h"

namespace fwprogtest {

// The body of a package image as the build made it.
inline std::vector<uint8_t> packageBody(const std::string& kind) {
  std::ifstream f(korvtest::firmwarePath("ssp/fwprog/package/" + kind + ".img"), std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(f)), {});
  uint32_t len = 0;
  std::memcpy(&len, all.data() + 0x0C, 4);
  return std::vector<uint8_t>(all.begin() + 256, all.begin() + 256 + len);
}

struct Device {
  static constexpr uint32_t kPagesPerBlock = 64, kPageSize = 2048, kBlockSize = kPageSize * kPagesPerBlock;

  korvsim::Machine pm, bm;   // programmer and boot machines, reused across runs
  korvsim::Machine lm;       // the flash library on its own (the test image), for its calls
  std::shared_ptr<korvsim::NandChip> chip = std::make_shared<korvsim::NandChip>();
  const std::vector<uint8_t> bld = packageBody("bld");
  std::string console, why;
  korvsim::models::UsbBootResult last;

  Device() {
    pm.requireModel<korvsim::models::Fio>("fio").attachChip(chip);
    bm.requireModel<korvsim::models::Fio>("fio").attachChip(chip);
    lm.requireModel<korvsim::models::Fio>("fio").attachChip(chip);
    pm.setConsoleSink([this](unsigned ch, uint8_t b) {
      if (ch == 0) console.push_back(static_cast<char>(b));
    });
  }

  // One programmer run over the chip as it is (with a power cut after that many NAND
  // operations; `edit` changes the package in memory first); true when it reported SUCCESS.
  bool program(uint64_t cutAfter = 0, const std::function<void(korvsim::Machine&)>& edit = nullptr) {
    using korvsim::models::UsbBootEnding;
    console.clear();
    pm.powerOn();
    korvsim::models::UsbBootRom::loadProgrammer(pm, korvtest::firmwarePath("ssp/fwprog/korv_fwprog.elf"));
    if (edit) edit(pm);
    if (cutAfter != 0) chip->powerCutAfter(cutAfter);
    last = korvsim::models::UsbBootRom::run(pm);
    chip->restorePower();
    if (last.ending == UsbBootEnding::Other) {
      why = "run did not end: " + last.stop.message;
      return false;
    }
    bool ok = last.result[0] == 0xB0329AC3u;
    for (unsigned i = 0; i < 22; ++i) ok &= (last.result[2 + i] >> 24) == 0;
    const bool verdict = console.find("\r- Program Terminated: SUCCESS -\r\n") != std::string::npos;
    EXPECT_EQ(ok, verdict) << "the verdict line and the result block disagree";
    return ok && verdict;
  }

  // Power on from NAND: the bootstrap reaches the bootloader's entry with its image in place.
  bool boots() {
    bm.powerOn();
    korvsim::NandBoot boot(bm);
    korvsim::StopEvent ev = boot.runToBootloader();
    if (!boot.reachedBootloader()) {
      why = "no boot: " + ev.message;
      return false;
    }
    try {
      if (bm.readBytes(boot.bootloader().ramLoadAddr, bld.size()) != bld) {
        why = "bootloader not byte-exact at its load address";
        return false;
      }
    } catch (const std::exception& e) {
      why = std::string("bootloader entry outside RAM: ") + e.what();
      return false;
    }
    return true;
  }

  // A library function on the device's flash, as the bootloader's copy would run it: after a
  // cold start of the flash layer (tables from flash, nothing written at start-up).
  int64_t library(std::string_view fn, std::initializer_list<uint64_t> args = {}) {
    korvsim::CallResult r = lm.call(fn, args);
    EXPECT_TRUE(r.ok()) << fn << ": " << r.stop.message;
    return int64_t(int32_t(r.x0));
  }
  void libraryStart() {
    lm.powerOn();
    lm.load(korvtest::testImagePath());
    lm.unmapAliases();
    lm.mapAlias(0xFF700000, 0, 0x4000);
    lm.fillMem(0, 0x00, 0x3400);
    EXPECT_EQ(library("KorvRTSL_NandInit"), 0);
    const uint64_t cfg[3] = {lm.symbol("KorvNAND_DevInfo"), lm.symbol("KorvNAND_SysPartConfig"),
                             lm.symbol("KorvNAND_UserPartConfig")};
    EXPECT_EQ(library("KorvRTSL_NandConfig", {lm.placeBytes(cfg, sizeof cfg)}), 0);
    EXPECT_EQ(library("KorvRTSL_NandInitPtbBbt"), 0);
  }
  // The library's partition write of `data` into user partition `id` (the table written too).
  int64_t writeUserPartition(uint32_t id, const std::vector<uint8_t>& data) {
    libraryStart();
    return library("KorvRTSL_NandWritePartition", {1, id, data.size(), lm.placeBytes(data.data(), data.size())});
  }

  // Package edits for `program`: only these image kinds (and the device tree only when named).
  static std::function<void(korvsim::Machine&)> keepOnly(std::vector<std::string> keep) {
    return [keep](korvsim::Machine& m) {
      for (const char* k : {"bst", "bld", "pba", "atf", "hyp", "sys", "rom", "dsp", "lnx", "rfs", "dtb"}) {
        if (std::find(keep.begin(), keep.end(), k) != keep.end()) continue;
        m.writeGlobal<uint32_t>(std::string("begin_") + k + "_image", 0);
        m.writeGlobal<uint32_t>(std::string("end_") + k + "_image", 0);
      }
    };
  }

  // The block erased behind the programs' back (a table rewrite cut after its erase).
  void wipe(uint32_t block) {
    const bool wp = chip->writeProtected();
    chip->setWriteProtect(false);
    EXPECT_TRUE(chip->eraseBlock(block));
    chip->setWriteProtect(wp);
  }

  // ---- what the chip holds ----
  KORV_SYS_PARTITION_TABLE_s sysTable() const {
    KORV_SYS_PARTITION_TABLE_s t;
    std::vector<uint8_t> p = chip->mainData(2);
    std::memcpy(&t, p.data(), sizeof t);
    return t;
  }
  KORV_USER_PARTITION_TABLE_s userTable() const {
    KORV_USER_PARTITION_TABLE_s t;
    std::vector<uint8_t> p = chip->mainData(sysTable().BlkAddrUserPTB * kPagesPerBlock);
    std::memcpy(&t, p.data(), sizeof t);
    return t;
  }
  // The user table on flash replaced by `t` (its CRC recomputed), as a table write leaves it.
  void writeUserTable(KORV_USER_PARTITION_TABLE_s t) {
    t.CRC32 = korvimg::crc32({reinterpret_cast<const uint8_t*>(&t), KORV_USER_PTB_CRC_SIZE});
    std::vector<uint8_t> page(kPageSize, 0xFF);
    std::memcpy(page.data(), &t, sizeof t);
    chip->writePage(sysTable().BlkAddrUserPTB * kPagesPerBlock, page, std::vector<uint8_t>(128, 0xFF));
  }
  // Mark of `block` in the bad-block-table copy in `copy`.
  unsigned markIn(uint32_t copy, uint32_t block) const {
    std::vector<uint8_t> p = chip->mainData(copy * kPagesPerBlock);
    const uint32_t e = block + 20;
    return (p[e / 4] >> (2 * (e % 4))) & 3;
  }
  // Both bad-block-table copies the user table records with `blocks` marked runtime bad (the
  // version and signatures kept), as a table update leaves them.
  void retire(const std::vector<uint32_t>& blocks) {
    const KORV_USER_PARTITION_TABLE_s u = userTable();
    for (int32_t copy : {u.NAND_BlkAddrPrimaryBBT, u.NAND_BlkAddrMirrorBBT}) {
      const uint32_t page = uint32_t(copy) * kPagesPerBlock;
      std::vector<uint8_t> main = chip->mainData(page), spare = chip->spareData(page);
      for (uint32_t b : blocks) {
        const uint32_t e = b + 20;
        main[e / 4] = uint8_t((main[e / 4] & ~(3u << (2 * (e % 4)))) | (1u << (2 * (e % 4))));
      }
      chip->writePage(page, main, spare);
    }
  }
  std::vector<uint8_t> blockData(uint32_t block) const {
    std::vector<uint8_t> d;
    for (uint32_t p = 0; p < kPagesPerBlock; ++p) {
      std::vector<uint8_t> page = chip->mainData(block * kPagesPerBlock + p);
      d.insert(d.end(), page.begin(), page.end());
    }
    return d;
  }
  // The first n bytes of a partition, over the blocks the copy in `bbt` marks good.
  std::vector<uint8_t> readBack(const KORV_PARTITION_ENTRY_s& e, size_t n, uint32_t bbt) const {
    std::vector<uint8_t> out;
    for (uint32_t b = e.StartBlkAddr; b < e.StartBlkAddr + e.BlkCount && out.size() < n; ++b) {
      if (markIn(bbt, b) != 3) continue;
      std::vector<uint8_t> d = blockData(b);
      out.insert(out.end(), d.begin(), d.end());
    }
    out.resize(std::min(out.size(), n));
    return out;
  }
  // Whether `data` fills the blocks the copy in `bbt` marks good in [start, start + count) from
  // the first one, zero padded to a whole block, with the good blocks after it erased.
  bool holds(const KORV_PARTITION_ENTRY_s& e, const std::vector<uint8_t>& data, uint32_t bbt) {
    std::vector<uint8_t> padded = data;
    padded.resize((data.size() + kBlockSize - 1) / kBlockSize * kBlockSize, 0);
    size_t off = 0;
    for (uint32_t b = e.StartBlkAddr; b < e.StartBlkAddr + e.BlkCount; ++b) {
      if (markIn(bbt, b) != 3) continue;
      if (off < padded.size()) {
        if (blockData(b) != std::vector<uint8_t>(padded.begin() + off, padded.begin() + off + kBlockSize)) {
          why = std::string(reinterpret_cast<const char*>(e.PartitionName)) + ": block " + std::to_string(b) + " differs";
          return false;
        }
        off += kBlockSize;
      } else if (!chip->blockBlank(b)) {
        why = std::string(reinterpret_cast<const char*>(e.PartitionName)) + ": block " + std::to_string(b) + " not erased";
        return false;
      }
    }
    if (off != padded.size()) why = std::string(reinterpret_cast<const char*>(e.PartitionName)) + ": data did not fit";
    return off == padded.size();
  }
};

}  // namespace fwprogtest
