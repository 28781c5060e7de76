// NAND controller and flash DMA layers on the emulated chip: configuration, timing, ID,
// erase, and the page I/O matrix (buffer alignment x direction x ECC verdict), refusals and
// write protection.
#include "flash_fixture.h"

#include "KorvCSL_NAND.h"

using namespace flashtest;
using korvsim::models::Fio;

namespace {

// Runs the firmware's NAND functions on the emulated SoC and checks them from three sides: the
// return value, the register writes and DMA transfers they cause, and what the chip model then
// holds. Most tests start with bringUp(), because the page and erase calls answer -1 until a
// device description is installed; the configuration, timing and init tests make those steps
// themselves. The register trace accumulates, so a test clears it just before the call whose
// writes it wants to judge.
class NandLayerTest : public FlashTest {
protected:
  // Writes to the flash blocks since the last clearTrace().
  size_t flashWrites() {
    return m.writesTo("fio").size() + m.writesTo("fdma").size();
  }
  // Gives 0 when the register was not written since the last clearTrace(), so a check that the
  // protect bit is set also fails if no write happened.
  uint32_t lastNandCtrl() { return uint32_t(m.lastWrite("fio", Fio::kNandCtrl).value_or(0)); }
  // Edits a copy of the image's description and returns the copy's emulated address; the global
  // itself stays as it was for later calls.
  uint64_t devInfoWith(uint16_t page, uint8_t spare, uint8_t chipSize) {
    KORV_NAND_DEV_INFO_s d = m.readGlobal<KORV_NAND_DEV_INFO_s>("KorvNAND_DevInfo");
    d.MainByteSize = page;
    d.SpareByteSize = spare;
    d.ChipSize = KORV_NAND_SIZE_e(chipSize);
    return m.placeBytes(&d, sizeof d);
  }
};

// ---- configuration -------------------------------------------------------------------------

struct ConfigCase {
  const char* name;
  uint16_t page;
  uint8_t spare;
  uint8_t chipSize;
  int result;
  // Compared even for a refused description, because these offsets are filled in before the
  // refusal.
  uint8_t markOff, sigOff, verOff;
  uint32_t ctrl;          // NAND Ctrl written (0: none expected)
  bool spare2x;
  uint32_t eccBits;
};

// The control words can be compared row by row. The 4 KB page drops bit 25 (0x07600750 to
// 0x05600750). The larger chip sets bit 28 and turns the 5 in bits 4 to 6 into a 7, which is its
// ChipSize value.
const ConfigCase kConfigCases[] = {
    {"board chip, 128 spare: 8-bit", 2048, 128, 5, 0, 0, 2, 8, 0x07600750, true, 8},
    {"64 spare: 6-bit", 2048, 64, 5, 0, 0, 1, 18, 0x07600750, false, 6},
    {"32 spare: refused", 2048, 32, 5, -1, 5, 0, 12, 0, false, 0},
    {"4 KB page: no ColumnAddr2Cycle", 4096, 255, 5, 0, 0, 1, 18, 0x05600750, false, 6},
    {"8 Gbit: Addr33_32 = 1", 2048, 128, 7, 0, 0, 2, 8, 0x17600770, true, 8},
};

TEST_F(NandLayerTest, ConfigurationByDescription) {
  callOk("KorvRTSL_NandInit");
  for (const ConfigCase& c : kConfigCases) {
    SCOPED_TRACE(c.name);
    // Zeroed before each row, so values left by the previous row cannot satisfy the checks.
    m.writeGlobal<KORV_RTSL_NAND_CTRL_s>("_KorvRTSL_NandCtrl", {});
    m.clearTrace();
    EXPECT_EQ(configure(devInfoWith(c.page, c.spare, c.chipSize)), c.result);
    KORV_RTSL_NAND_CTRL_s s = nandCtrl();
    EXPECT_EQ(s.BadBlkMarkOffset, c.markOff);
    EXPECT_EQ(s.BbtSignatureOffset, c.sigOff);
    EXPECT_EQ(s.BbtVersionOffset, c.verOff);
    if (c.result != 0) {
      // A refused description is not left installed.
      EXPECT_EQ(s.pNandDevInfo, nullptr);
      EXPECT_FALSE(m.lastWrite("fio", Fio::kNandCtrl).has_value());
      continue;
    }
    EXPECT_EQ(lastNandCtrl(), c.ctrl);
    // The RAM copy must match the register.
    EXPECT_EQ(s.NandCtrlRegVal, c.ctrl);
    EXPECT_EQ(s.NumEccBit, c.eccBits);
    EXPECT_EQ((m.lastWrite("fio", Fio::kNandExtCtrl).value_or(0) & 1) != 0, c.spare2x);
    // The two DSM values differ only in bit 0, which goes with 8-bit ECC.
    EXPECT_EQ(m.lastWrite("fio", Fio::kDsmCtrl), c.eccBits == 8 ? 0x80000095u : 0x80000094u);
  }
}

TEST_F(NandLayerTest, BoardChipGeometry) {
  bringUp();
  KORV_RTSL_NAND_CTRL_s s = nandCtrl();
  // 64 pages of 2048 bytes.
  EXPECT_EQ(s.BlkByteSize, 131072u);
  EXPECT_EQ(s.TotalNumBlk, 2048u);
  // Two pages for the bootstrap put the system table in page 2, where flashSysTable() reads it.
  EXPECT_EQ(s.BstPageCount, 2);
  EXPECT_EQ(s.SysPtblPageCount, 1);
  EXPECT_EQ(s.UserPtblPageCount, 1);
  EXPECT_EQ(s.VendorDataPageCount, 2);
  EXPECT_EQ(s.BbtPageCount, 1);
}

TEST_F(NandLayerTest, RefusedConfigurationKeepsTheNoDeviceGuards) {
  callOk("KorvRTSL_NandInit");
  ASSERT_EQ(configure(devInfoWith(2048, 32, 5)), -1);
  uint64_t buf = m.alloc(kPageSize);
  // Drops the writes made by init and the refused configuration, so the zero below speaks for the
  // four calls alone.
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_NandRead", {0, 1, buf, 0}), -1);
  EXPECT_EQ(callInt("KorvRTSL_NandProgram", {0, 1, buf, 0}), -1);
  EXPECT_EQ(callInt("KorvRTSL_NandEraseBlock", {0}), -1);
  EXPECT_EQ(callInt("KorvRTSL_NandCreateBBT"), -1);
  EXPECT_EQ(flashWrites(), 0u);
  EXPECT_TRUE(chip().log().empty());
}

// ---- timing ----------------------------------------------------------------------------------

TEST_F(NandLayerTest, TimingFromTheControllerClock) {
  // The clock getters used below depend on the PLL being set up first.
  callOk("KorvRTSL_PllInit", {24000000, 0});
  callOk("KorvRTSL_NandInit");
  struct { bool coreClk; const char* getter; } modes[] = {{false, "KorvRTSL_PllGetAhbClk"}, {true, "KorvRTSL_PllGetCoreClk"}};
  for (auto mode : modes) {
    SCOPED_TRACE(mode.getter);
    auto& rct = m.requireModel<korvsim::StorageModel>("rct");
    // Bit 20 of this register picks the controller's clock source: set, the timing must follow the
    // core clock, otherwise the AHB clock.
    rct.poke(0x34, mode.coreClk ? (1u << 20) : 0u);
    const uint32_t F = uint32_t(callOk(mode.getter)) / 1000000;
    ASSERT_GT(F, 0u);
    // Removes the description installed in the previous pass, so the frequency-change call again
    // finds no device.
    m.writeGlobal<KORV_RTSL_NAND_CTRL_s>("_KorvRTSL_NandCtrl", {});
    m.clearTrace();
    callOk("KorvNAND_HandleCoreFreqChange");           // nothing installed yet
    EXPECT_TRUE(m.writesTo("fio").empty());
    ASSERT_EQ(configure(sym("KorvNAND_DevInfo")), 0);
    // Nanoseconds to clock cycles, rounded up so that a minimum time is never cut short, then
    // reduced to the 8-bit field. At F = 200, 12 ns gives (2400 + 999) / 1000 = 3 cycles.
    auto up = [F](uint32_t ns) { return ((F * ns + 999) / 1000) & 0xFF; };
    // An unwritten register reads as 0xFFFFFFFF here instead of a plausible 0.
    auto w = [this](int i) { return uint32_t(m.lastWrite("fio", Fio::kNandTiming0 + 4 * i).value_or(~0ull)); };
    // Timing2 {tRR 20, tWB 100, tWH 10, tWP 12}; Timing3 {tCEH 70, tRB 100, tREH 10, tRP 12}
    EXPECT_EQ(w(2), up(20) | up(100) << 8 | up(10) << 16 | up(12) << 24);
    EXPECT_EQ(w(3), up(70) | up(100) << 8 | up(10) << 16 | up(12) << 24);
    // Timing4 {tIR 0, tWHR 60, tCLR 10, tRDELAY = tRP + tREH}; Timing5 {tAR 10, tRHZ 100 rounded down, tWW 100, 0}
    EXPECT_EQ(w(4), up(0) | up(60) << 8 | up(10) << 16 | ((up(12) + up(10)) & 0xFF) << 24);
    // Rounding matters at, say, F = 144, where 100 ns is 14.4 cycles: tRHZ becomes 14 while tWW
    // becomes 15.
    EXPECT_EQ(w(5), up(10) | ((F * 100 / 1000) & 0xFF) << 8 | up(100) << 16);
    // The six words are written in order, Timing0 first.
    auto writes = m.writesTo("fio");
    std::vector<uint64_t> order;
    for (auto& r : writes)
      if (r.offset >= Fio::kNandTiming0 && r.offset < Fio::kNandTiming0 + 24) order.push_back(r.offset);
    // Must hold before the loop below indexes six entries.
    ASSERT_EQ(order.size(), 6u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(order[i], Fio::kNandTiming0 + 4 * i);
    // Without this, the words written by the configuration would satisfy the check on the
    // frequency-change handler.
    m.clearTrace();
    callOk("KorvNAND_HandleCoreFreqChange");
    EXPECT_EQ(w(2), up(20) | up(100) << 8 | up(10) << 16 | up(12) << 24);
  }
}

// ---- identification ------------------------------------------------------------------------

TEST_F(NandLayerTest, ReadIdWritesExactlyTheRequestedBytes) {
  bringUp();
  const uint8_t id[5] = {0x01, 0xDA, 0x90, 0x95, 0x46};
  // Runs one step past both ends of the accepted range, 1 to 5.
  for (uint32_t n = 0; n <= 6; n++) {
    SCOPED_TRACE(n);
    // The 0xEE fill exposes any byte written past the request: n = 2 must leave 01 DA EE EE and so
    // on.
    std::vector<uint8_t> pre(8, 0xEE);
    uint64_t buf = m.placeBytes(pre.data(), pre.size());
    m.clearTrace();
    int r = callInt("KorvRTSL_NandReadID", {n, buf});
    auto got = m.readBytes(buf, 8);
    if (n < 1 || n > 5) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(flashWrites(), 0u);
      EXPECT_EQ(got, pre);
      continue;
    }
    EXPECT_EQ(r, 0);
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(got[i], i < n ? id[i] : 0xEE) << "byte " << i;
  }
  EXPECT_EQ(callInt("KorvRTSL_NandReadID", {2, 0}), -1);
}

// ---- erase -----------------------------------------------------------------------------------

TEST_F(NandLayerTest, EraseSuccessFailureAndWriteProtection) {
  bringUp();
  // Block 5 gets data first, so finding it blank proves that the erase happened. Block 6 was blank
  // from the start, so there the -1 carries the result.
  chip().writePage(5 * kPagesPerBlk, std::vector<uint8_t>(kPageSize, 0x12), {});
  chip().failErase(6);
  struct { uint32_t block; int result; bool blankAfter; } cases[] = {{5, 0, true}, {6, -1, true}, {kBlocks, -1, true}};
  for (auto c : cases) {
    SCOPED_TRACE(c.block);
    m.clearTrace();
    EXPECT_EQ(callInt("KorvRTSL_NandEraseBlock", {c.block}), c.result);
    if (c.block >= kBlocks) {
      EXPECT_EQ(flashWrites(), 0u);   // refused before any register
      continue;
    }
    // The last control write must set protection again, after the failed erase as well as the good
    // one.
    EXPECT_NE(lastNandCtrl() & KORV_NAND_CTRL_WRITE_PROTECT_ENABLE, 0u);
    EXPECT_EQ(chip().blockBlank(c.block), c.blankAfter);
  }
}

// ---- page I/O matrix -------------------------------------------------------------------------

enum class Buf { Aligned, Unaligned, Null };
const char* name(Buf b) { return b == Buf::Aligned ? "aligned" : b == Buf::Unaligned ? "+0x20" : "NULL"; }

// i * 7 alone repeats every 256 bytes. Adding i >> 8 shifts each 256-byte run by one, so swapped
// or repeated sectors and pages show up as mismatches.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(seed + i * 7 + (i >> 8));
  return v;
}

TEST_F(NandLayerTest, PageIoMatrix) {
  bringUp();
  // The pointer to the driver's main work buffer sits 16 bytes into its control structure and is
  // read only after bringUp().
  const uint64_t workMain = m.read<uint64_t>(sym("_KorvRTSL_FioCtrl") + 16);
  const Buf kinds[] = {Buf::Aligned, Buf::Unaligned, Buf::Null};
  uint32_t block = 100;
  for (Buf mk : kinds) {
    for (Buf sk : kinds) {
      // With both buffers NULL the request is refused; kRefused has that case.
      if (mk == Buf::Null && sk == Buf::Null) continue;
      SCOPED_TRACE(std::string("main ") + name(mk) + ", spare " + name(sk));
      // Each combination gets a fresh block, since programming over old data would AND the two
      // patterns.
      const uint32_t page = block++ * kPagesPerBlk, pages = 2;
      auto main = pattern(pages * kPageSize, 0x31), spare = pattern(pages * kSpareSize, 0x77);
      auto place = [this](Buf k, const std::vector<uint8_t>& d) -> uint64_t {
        if (k == Buf::Null) return 0;
        // The extra 0x40 bytes keep a buffer moved by 0x20 inside its allocation.
        uint64_t a = m.alloc(d.size() + 0x40) + (k == Buf::Unaligned ? 0x20 : 0);
        m.writeMem(a, d.data(), d.size());
        return a;
      };
      const uint64_t pm = place(mk, main), ps = place(sk, spare);

      // Program.
      m.clearTrace();
      fio.clearTransfers();
      ASSERT_EQ(callInt("KorvRTSL_NandProgram", {page, pages, pm, ps}), 0);
      // Both pages must go out in a single transfer.
      ASSERT_EQ(fio.transfers().size(), 1u);
      EXPECT_EQ(fio.transfers()[0].mainAddr == pm, mk == Buf::Aligned);
      EXPECT_NE(lastNandCtrl() & KORV_NAND_CTRL_WRITE_PROTECT_ENABLE, 0u);
      for (uint32_t p = 0; p < pages; p++) {
        auto gm = chip().mainData(page + p), gs = chip().spareData(page + p);
        // A NULL main buffer must program 0xFF, which leaves those cells blank, and not whatever
        // the work buffer held before.
        for (uint32_t i = 0; i < kPageSize; i++)
          ASSERT_EQ(gm[i], mk == Buf::Null ? 0xFF : main[p * kPageSize + i]) << "main byte " << i;
        for (uint32_t s = 0; s < 4; s++)
          for (uint32_t i = 0; i < 19; i++)   // the free and mark bytes of each slice; 19-31 parity
            ASSERT_EQ(gs[s * 32 + i], sk == Buf::Null ? 0xFF : spare[p * kSpareSize + s * 32 + i]);
      }

      // Read back, clean / corrected / uncorrectable.
      struct { const char* ecc; unsigned flips; int result; } eccCases[] = {{"clean", 0, 0}, {"corrected", 8, 0}, {"uncorrectable", 9, -1}};
      for (auto ec : eccCases) {
        SCOPED_TRACE(ec.ecc);
        // The errors go into the second page, so a verdict taken from the first page alone would
        // miss them.
        chip().injectFlips(page + 1, 2, ec.flips);
        std::vector<uint8_t> fill(pages * kPageSize + 0x40, 0xA5);
        const uint64_t rm = mk == Buf::Null ? 0 : m.alloc(fill.size()) + (mk == Buf::Unaligned ? 0x20 : 0);
        const uint64_t rs = sk == Buf::Null ? 0 : m.alloc(fill.size()) + (sk == Buf::Unaligned ? 0x20 : 0);
        if (rm) m.writeMem(rm, fill.data(), pages * kPageSize);
        if (rs) m.writeMem(rs, fill.data(), pages * kSpareSize);
        fio.clearTransfers();
        EXPECT_EQ(callInt("KorvRTSL_NandRead", {page, pages, rm, rs}), ec.result);
        ASSERT_EQ(fio.transfers().size(), 1u);
        // A NULL main buffer still receives the main bytes, in the work buffer.
        EXPECT_EQ(fio.transfers()[0].mainAddr, mk == Buf::Aligned ? rm : workMain);
        // After an uncorrectable read only the unaligned buffer has a fixed content, its old fill.
        // With an aligned buffer the DMA has already written into it, so its bytes are not
        // checked.
        if (rm) {
          auto got = m.readBytes(rm, pages * kPageSize);
          if (ec.result == 0) {
            EXPECT_EQ(got, main);
          } else if (mk == Buf::Unaligned) {
            EXPECT_EQ(got, std::vector<uint8_t>(got.size(), 0xA5));  // bounced data not copied
          }
        }
        if (rs && ec.result == 0) {
          auto got = m.readBytes(rs, pages * kSpareSize);
          for (uint32_t i = 0; i < pages * kSpareSize; i++)
            if (i % 32 < 19) {
              ASSERT_EQ(got[i], spare[i]) << "spare byte " << i;
            }
        }
      }
      chip().injectFlips(page + 1, 2, 0);
    }
  }
}

TEST_F(NandLayerTest, BlankPageReadsCleanAndProgrammingTwiceIsCaught) {
  bringUp();
  uint64_t buf = m.alloc(kPageSize);
  EXPECT_EQ(callInt("KorvRTSL_NandRead", {700, 1, buf, 0}), 0);   // blank page: ECC skipped
  EXPECT_EQ(m.readBytes(buf, kPageSize), std::vector<uint8_t>(kPageSize, 0xFF));
  auto a = pattern(kPageSize, 1), b = pattern(kPageSize, 2);
  uint64_t pa = m.placeBytes(a.data(), a.size()), pb = m.placeBytes(b.data(), b.size());
  ASSERT_EQ(callInt("KorvRTSL_NandProgram", {700, 1, pa, 0}), 0);
  // The driver reports success for the second program; the damage shows only on reading, so
  // callers must erase first.
  ASSERT_EQ(callInt("KorvRTSL_NandProgram", {700, 1, pb, 0}), 0);   // no erase: the page ANDs
  EXPECT_EQ(callInt("KorvRTSL_NandRead", {700, 1, buf, 0}), -1);    // parity no longer matches
}

struct RefusedCase {
  const char* name;
  uint32_t page, pages;
  // Whether a real buffer or a NULL is passed for each part.
  bool main, spare;
  bool dmaLayerRefuses;   // the flash DMA layer checks only pages, buffers and the device
};
// The last row starts on page 131071, the final one of 2048 * 64, so its second page lies just
// outside the device.
const RefusedCase kRefused[] = {
    {"no pages", 0, 0, true, true, true},
    {"no buffers", 0, 1, false, false, true},
    {"more than a block", 0, 65, true, true, false},
    {"beyond the device", kBlocks * kPagesPerBlk - 1, 2, true, true, false},
};

TEST_F(NandLayerTest, RefusedRequestsTouchNoRegister) {
  bringUp();
  auto& regs = m.requireModel<korvsim::StorageModel>("fio");
  uint64_t buf = m.alloc(65 * kPageSize);
  for (const RefusedCase& c : kRefused) {
    for (const char* fn : {"KorvRTSL_NandRead", "KorvRTSL_NandProgram", "KorvRTSL_NandReadStart",
                           "KorvRTSL_NandProgramStart", "KorvRTSL_FdmaRead", "KorvRTSL_FdmaWrite"}) {
      // The DMA layer does not check block or device limits, so it is called only for the cases it
      // refuses itself.
      if (std::string(fn).find("Fdma") != std::string::npos && !c.dmaLayerRefuses) continue;
      SCOPED_TRACE(std::string(c.name) + " / " + fn);
      const bool program = std::string(fn) == "KorvRTSL_NandProgram";
      // Write protection left off by some other path: a refused program still sets it again.
      if (program) regs.poke(Fio::kNandCtrl, regs.peek(Fio::kNandCtrl) & ~uint64_t(KORV_NAND_CTRL_WRITE_PROTECT_ENABLE));
      // Comes after the poke, so the trace holds only what the firmware writes.
      m.clearTrace();
      EXPECT_EQ(callInt(fn, {c.page, c.pages, c.main ? buf : 0, c.spare ? buf : 0}), -1);
      if (program) {
        auto w = m.writesTo("fio");
        // The one write allowed is the one that sets protection again; the Start and DMA calls
        // must write nothing.
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].offset, Fio::kNandCtrl);
        EXPECT_NE(w[0].value & KORV_NAND_CTRL_WRITE_PROTECT_ENABLE, 0u);
        EXPECT_TRUE(m.writesTo("fdma").empty());
      } else {
        EXPECT_EQ(flashWrites(), 0u);
      }
    }
  }
  EXPECT_TRUE(chip().log().empty());
}

TEST_F(NandLayerTest, WriteProtectionAroundProgramAndFailures) {
  bringUp();
  chip().failProgram(300);
  uint64_t buf = m.alloc(kPageSize);
  struct { uint32_t block; int result; } cases[] = {{301, 0}, {300, -1}};
  for (auto c : cases) {
    SCOPED_TRACE(c.block);
    m.clearTrace();
    EXPECT_EQ(callInt("KorvRTSL_NandProgram", {c.block * kPagesPerBlk, 1, buf, 0}), c.result);
    // Lifted for the transfer, set again afterwards.
    auto ctrls = m.writesTo("fio", Fio::kNandCtrl);
    // At least one write to lift protection and one to restore it; the final value must have the
    // bit set even when the program failed.
    ASSERT_GE(ctrls.size(), 2u);
    bool lifted = false;
    for (auto& r : ctrls) lifted |= (r.value & KORV_NAND_CTRL_WRITE_PROTECT_ENABLE) == 0;
    EXPECT_TRUE(lifted);
    EXPECT_NE(ctrls.back().value & KORV_NAND_CTRL_WRITE_PROTECT_ENABLE, 0u);
  }
  // With the line left asserted the chip refuses: a program must lift it.
  EXPECT_EQ(callInt("KorvRTSL_NandProgram", {302 * kPagesPerBlk, 1, buf, 0}), 0);
  EXPECT_FALSE(chip().pageBlank(302 * kPagesPerBlk));
}

TEST_F(NandLayerTest, DmaErrorFailsTheRead) {
  bringUp();
  uint64_t buf = m.alloc(kPageSize);
  // Any one of these four DMA status bits must be enough to fail the read.
  for (uint32_t bits : {1u << 23, 1u << 24, 1u << 25, 1u << 26}) {
    SCOPED_TRACE(bits);
    fio.injectDmaError(bits);
    EXPECT_EQ(callInt("KorvRTSL_NandRead", {0, 1, buf, 0}), -1);
  }
  // The injected error applies to one transfer only, and the driver must not carry the failure
  // over to the next read.
  EXPECT_EQ(callInt("KorvRTSL_NandRead", {0, 1, buf, 0}), 0);
}

TEST_F(NandLayerTest, CorrectedErrorIsSilentUncorrectableLatched) {
  bringUp();
  uint64_t buf = m.alloc(kPageSize);
  chip().writePage(64, pattern(kPageSize, 9), {});
  chip().injectFlips(64, 3, 5);
  EXPECT_EQ(callInt("KorvRTSL_NandRead", {64, 1, buf, 0}), 0);
  KORV_RTSL_FIO_CTRL_s f = m.readGlobal<KORV_RTSL_FIO_CTRL_s>("_KorvRTSL_FioCtrl");
  // Bit 31 is set, the flip count sits from bit 16 and the sector in the low bits: 5 flips in
  // sector 3.
  EXPECT_EQ(f.EccStatus, (1u << 31) | (5u << 16) | 3u);
  EXPECT_EQ(callInt("KorvRTSL_FioCheckEccStatus"), 0);
  chip().injectFlips(64, 3, 12);
  EXPECT_EQ(callInt("KorvRTSL_NandRead", {64, 1, buf, 0}), -1);
  // The verdict can still be queried after the read has returned.
  EXPECT_EQ(callInt("KorvRTSL_FioCheckEccStatus"), -1);
}

TEST_F(NandLayerTest, InitSequence) {
  m.clearTrace();
  callOk("KorvRTSL_NandInit");
  auto i2s = m.writesTo("i2s");
  ASSERT_EQ(i2s.size(), 2u);
  EXPECT_EQ(i2s[0].value, 0x8u);   // FdmaBurst cleared, then DmaBootSel
  EXPECT_EQ(i2s[1].value, 0x0u);
  auto rst = m.writesTo("rct", 0x74);
  // The value 0x0D must be followed by 0, and no other write may reach this register.
  ASSERT_EQ(rst.size(), 2u);
  EXPECT_EQ(rst[0].value, 0x0Du);
  EXPECT_EQ(rst[1].value, 0x0u);
  EXPECT_EQ(m.requireModel<korvsim::StorageModel>("fio").peek(Fio::kCtrl) & 2u, 0u);   // FIFO mode
  // The three handlers are registered (never taken: the CPU interface stays off).
  const uint64_t table = sym("_KorvGIC_IsrTable");
  // Table entries are 8 bytes wide and indexed by interrupt number, so 104 is found at offset 832.
  EXPECT_EQ(m.read<uint64_t>(table + 8 * 104), sym("FIO_NandCmdISR"));
  EXPECT_EQ(m.read<uint64_t>(table + 8 * 105), sym("FIO_DmaISR"));
  EXPECT_EQ(m.read<uint64_t>(table + 8 * 102), sym("FDMA_ISR"));
}

// Cache maintenance by range over exactly the DMA's buffers: invalidate before and after a
// read, clean before a program.
TEST_F(NandLayerTest, CacheMaintenanceCoversTheDmaBuffers) {
  bringUp();
  const uint64_t main = m.alloc(2 * kPageSize), spare = m.alloc(2 * kSpareSize);
  // Operands are cut down to their 64-byte line and collected in a set, so repeated operations on
  // a line count once.
  auto lines = [this](const char* op) {
    std::set<uint64_t> v;
    for (const auto& o : m.maintenanceOps())
      if (o.name == op) v.insert(o.operand & ~63ull);
    return v;
  };
  // The start of each 64-byte line that [a, a + n) touches. For a line-aligned buffer, 4096 bytes
  // give 64 lines.
  auto span = [](uint64_t a, uint64_t n) {
    std::set<uint64_t> v;
    for (uint64_t l = a & ~63ull; l < a + n; l += 64) v.insert(l);
    return v;
  };
  std::set<uint64_t> both = span(main, 2 * kPageSize);
  for (uint64_t l : span(spare, 2 * kSpareSize)) both.insert(l);

  m.clearMaintenanceOps();
  ASSERT_EQ(callInt("KorvRTSL_NandProgram", {640, 2, main, spare}), 0);
  // Equality of the sets catches lines left out as well as lines outside the buffers, where
  // maintenance could disturb neighbouring data.
  EXPECT_EQ(lines("DC CVAC"), both);
  m.clearMaintenanceOps();
  ASSERT_EQ(callInt("KorvRTSL_NandRead", {640, 2, main, spare}), 0);
  EXPECT_EQ(lines("DC IVAC"), both);
  // The set hides repeats, so the raw operations are counted to show that each line was
  // invalidated twice.
  size_t n = 0;
  for (const auto& o : m.maintenanceOps()) n += o.name == "DC IVAC";
  EXPECT_EQ(n, 2 * both.size());   // before the transfer and again after it
}

}  // namespace
