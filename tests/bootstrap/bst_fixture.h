// Bootstrap tests: the image, NAND devices to boot from, and a booted machine.
//
// Two ways to get a device:
//   - programmedDevice(bad): the flash programmer (korv_fwprog.elf, its package carrying the
//     bootstrap and the demo bootloader) run on a machine whose chip has the given factory-bad
//     blocks; cached per bad-block set, each call returns a copy of the programmed chip;
//   - HandDevice: a chip written directly (bootstrap pages, a system table with only the
//     BOOTLOADER entry, a user table with only the primary bad-block-table address, the table's
//     marks), for the corners the programmer does not produce (64-byte spare, BlkCount 0, marks
//     other than factory bad, a span at the end of the device).
#pragma once

#include <korv_fixture.h>
#include <korvsim/machine.h>

#include <bootrom/nand_boot.h>
#include <models/fio.h>
#include <models/nand_chip.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace bsttest {

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline const std::vector<uint8_t>& bootstrapImage() {
  static const std::vector<uint8_t> img = readFile(korvtest::firmwarePath("bootloader/korv_bootstrap.bin"));
  return img;
}
inline std::string bootstrapElf() { return korvtest::firmwarePath("bootloader/korv_bootstrap.elf"); }

inline uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
inline void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(b.data() + off, &v, 4); }

// The package's image of a kind ("bld", "bst", ...): header and body.
struct PackageImage {
  std::vector<uint8_t> header, body;
  uint32_t loadAddr() const { return le32(header, 0x10); }
};
inline PackageImage packageImage(const std::string& kind) {
  std::vector<uint8_t> all = readFile(korvtest::firmwarePath("ssp/fwprog/package/" + kind + ".img"));
  PackageImage p;
  p.header.assign(all.begin(), all.begin() + 256);
  p.body.assign(all.begin() + 256, all.begin() + 256 + le32(all, 0x0C));
  return p;
}

// A device programmed by the flash programmer.
struct Programmed {
  std::shared_ptr<korvsim::NandChip> chip;
  std::vector<uint8_t> sysTable, userTable;   // the programmer's RAM tables when it finished
  korvsim::StopEvent stop;
  std::string console;
};

// `failProgram`: blocks whose programs fail from the start (and go on failing).
inline Programmed programDevice(const std::set<uint32_t>& factoryBad, const std::set<uint32_t>& failProgram = {}) {
  korvsim::Machine pm;
  pm.setSetting("straps", std::to_string(korvsim::kBoardStraps));   // NAND boot: no USB return
  auto chip = std::make_shared<korvsim::NandChip>();
  for (uint32_t b : factoryBad) chip->markFactoryBad(b);
  for (uint32_t b : failProgram) chip->failProgram(b);
  pm.requireModel<korvsim::models::Fio>("fio").attachChip(chip);
  Programmed p;
  pm.setConsoleSink([&p](unsigned ch, uint8_t c) {
    if (ch == 0) p.console.push_back(static_cast<char>(c));
  });
  pm.load(korvtest::firmwarePath("ssp/fwprog/korv_fwprog.elf"));
  korvsim::CallResult r = pm.call("__vector_fwprog");
  p.stop = r.stop;
  p.chip = chip;
  p.sysTable = pm.readBytes(0x1400, 596);
  p.userTable = pm.readBytes(0x1C00, 2048);
  return p;
}

// Cached per bad-block set; the chip is a fresh copy each time.
inline Programmed programmedDevice(const std::set<uint32_t>& factoryBad = {}) {
  static std::map<std::set<uint32_t>, Programmed> cache;
  auto it = cache.find(factoryBad);
  if (it == cache.end()) it = cache.emplace(factoryBad, programDevice(factoryBad)).first;
  Programmed copy = it->second;
  copy.chip = std::make_shared<korvsim::NandChip>(*it->second.chip);
  return copy;
}

// A hand-written device: 2048-byte pages, 64 pages a block, the given spare size.
class HandDevice {
public:
  static constexpr uint32_t kUserTableBlock = 1, kBbtBlock = 2047;

  explicit HandDevice(uint32_t spareSize = 128) {
    korvsim::NandGeometry g;
    g.spareSize = spareSize;
    chip = std::make_shared<korvsim::NandChip>(g);
    bbt.assign(2048, 0xFF);
    writePages(0, bootstrapImage());
  }

  // Main bytes from `data` into consecutive pages from `page` (spare all 0xFF).
  void writePages(uint32_t page, const std::vector<uint8_t>& data) {
    const auto& g = chip->geometry();
    for (size_t off = 0; off < data.size(); off += g.pageSize, page++) {
      std::vector<uint8_t> main(g.pageSize, 0xFF), spare(g.spareSize, 0xFF);
      std::memcpy(main.data(), data.data() + off, std::min<size_t>(g.pageSize, data.size() - off));
      chip->writePage(page, main, spare);
    }
  }
  // Block b's two-bit mark in the table (entry b + 20).
  void setMark(uint32_t block, unsigned mark) {
    const uint32_t e = block + 20;
    bbt[e / 4] = static_cast<uint8_t>((bbt[e / 4] & ~(3u << 2 * (e % 4))) | (mark & 3u) << 2 * (e % 4));
  }
  // Writes the system table (BOOTLOADER entry only), the user table and the bad-block table.
  void writeTables(uint32_t blkCount, uint32_t startBlk, uint32_t ramLoadAddr) {
    std::vector<uint8_t> sys(596, 0xFF), user(2048, 0xFF);
    put32(sys, 0x0C, kUserTableBlock);
    put32(sys, 0x50 + 0x28, blkCount);
    put32(sys, 0x50 + 0x2C, startBlk);
    put32(sys, 0x50 + 0x30, ramLoadAddr);
    put32(user, 0x0C, kBbtBlock);
    writePages(2, sys);
    writePages(kUserTableBlock * 64, user);
    writePages(kBbtBlock * 64, bbt);
  }
  // Fills block b with a pattern that names the block in every word.
  std::vector<uint8_t> fillBlock(uint32_t block) {
    std::vector<uint8_t> data(0x20000);
    for (size_t i = 0; i < data.size(); i += 4) put32(data, i, block << 20 | static_cast<uint32_t>(i / 4));
    writePages(block * 64, data);
    return data;
  }

  std::shared_ptr<korvsim::NandChip> chip;
  std::vector<uint8_t> bbt;
};

// The DDR controller's scratch register as the bootstrap of a trained device leaves it (the
// record's marker), so the bootloader skips DRAM training and boots.
constexpr uint64_t kDdrScratch = 0xDFFE08B8;
constexpr uint32_t kTrainedMarker = 0x4B524F56;
inline void markTrained(korvsim::Machine& m) { m.busWrite(kDdrScratch, 4, kTrainedMarker); }

// The lines appear on the console in this order; a failure names the first one missing.
inline void expectInOrder(const std::string& console, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    size_t f = console.find(l, at);
    ASSERT_NE(f, std::string::npos) << "missing or out of order: " << l << "\n" << console;
    at = f + l.size();
  }
}

// A machine booting from `chip` (attached to its flash model).
inline void attach(korvsim::Machine& m, std::shared_ptr<korvsim::NandChip> chip) {
  m.requireModel<korvsim::models::Fio>("fio").attachChip(std::move(chip));
}

}  // namespace bsttest
