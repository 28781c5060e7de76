// DRAM training across reboots on a device the flash programmer programmed: power on, the
// bootstrap seeds the DDR controller's scratch register from the record in block 0 (or leaves it
// as the test set it), the bootloader's state machine saves, soft-resets, starts an SRAM routine
// or boots on. Runs that start a routine stop at its first instruction in SRAM; the test then
// plays the routine's part (the settings it leaves, the scratch value) and the reload stub's
// (the bootloader again from its entry, DRAM as it was). One chain runs the routines themselves
// on the DDR controller model's eye.
#include "models/uart.h"
#include "models/uart_script.h"
#include "../bootstrap/bst_fixture.h"

#include <korv_image.h>
#include <korvsim/elf.h>

#include <cstdio>
#include <functional>
#include <optional>

#include "KorvNVM_Partition.h"
#include "KorvMemMap.h"
#include "bld/KorvBld_Training.h"

namespace {

using korvsim::StopReason;
using Record = KORV_BLD_TRAIN_RECORD_s;

constexpr uint64_t kDdrc = 0xDFFE0800, kScratch = 0xDFFE08B8, kRct = 0xEC170000;
constexpr uint64_t kDdrcWriteDelay = kDdrc + 0xA4, kDdrcReadDelay = kDdrc + 0xA8, kDdrcVref = kDdrc + 0xB4,
                   kDdrcMrs = kDdrc + 0x18;
constexpr uint64_t kDll[4] = {kRct + 0x90, kRct + 0x94, kRct + 0xF0, kRct + 0xF4};
constexpr uint64_t kRingOscCtrl = 0x70C, kFioCtrl = 0xE0001000;
constexpr uint64_t kSram = 0xE0030000, kSramStub = 0xE0030DC0;
constexpr uint64_t kBldEntry = 0x10000000;
constexpr uint64_t kSysTable = KORV_RSVD_SYS_PTB_OFF;
constexpr uint32_t kPageSize = 2048, kRecordInPage1 = 0xE00 - kPageSize;
constexpr uint32_t kDone = 0x4B524F56;
constexpr uint64_t kBudget = 400'000'000;

const std::string kStartRead = "\r\n\r\n\r\n\r\nStart Dram Training Read.\r\n";
const std::string kStartWrite = "Start Dram Training Write.\r\n";
const std::string kFailed = "Last dram training failed.\r\n";
const std::string kBanner = "\r\n# 64-bit Boot-Up Success\r\n#\r\n";
const std::string kNotSaved = "Dram training result not saved, boot goes on untrained.\r\n";
const std::string kAtfLine = "korvcam trusted firmware stub: EL3";

uint64_t bldSymbol(std::string_view name) {
  static const korvsim::ElfImage elf = korvsim::readElf(korvtest::firmwarePath("bootloader/korv_bootloader.elf"));
  return elf.symbols.find(name).value();
}

// Settings a training routine leaves programmed (the bootstrap's defaults as the start).
struct Settings {
  uint32_t writeDelay = 0xC52A54A9, vref = 0x0468D1A3, readDelay = 0x000CE739;
  uint32_t dll[4] = {0x002F080A, 0x002F080A, 0x002F080A, 0x002F080A};
  uint8_t mr14 = 0x07;
};

// A record as the bootloader writes it, with `s` as its values.
Record recordOf(const Settings& s, uint32_t state, uint32_t marker) {
  Record r{};
  r.Valid = KORV_BLD_TRAIN_RECORD_VALID;
  r.WriteDelay = s.writeDelay;
  r.Vref = s.vref;
  for (int i = 0; i < 4; i++) r.Dll[i] = s.dll[i];
  r.Mr14 = 0x010E0000u | s.mr14;
  r.Marker = marker;
  r.ReadDelay = s.readDelay;
  r.State = state;
  return r;
}

class TrainingTest : public ::testing::Test {
protected:
  TrainingTest() : dev(bsttest::programmedDevice()) {
    powerCycle();
    for (uint32_t p = 0; p < 3; p++) block0.push_back(chip().mainData(p));
    erasesBefore = chip().counts(0).erases;   // the programmer's
  }

  // A new machine around the same NAND chip: nothing but the flash survives.
  void powerCycle() {
    bootRom.reset();
    machine = std::make_unique<korvsim::Machine>();
    bsttest::attach(m(), dev.chip);
    m().setConsoleSink([this](unsigned ch, uint8_t b) {
      if (ch == 0) console.push_back(static_cast<char>(b));
    });
    bootRom = std::make_unique<korvsim::NandBoot>(m());
  }
  korvsim::Machine& m() { return *machine; }
  korvsim::NandBoot& boot() { return *bootRom; }

  korvsim::NandChip& chip() { return *dev.chip; }

  // Power on (or a soft reset) to the bootloader's first instruction.
  void start(bool softReset = false) {
    korvsim::StopEvent ev = boot().runToBootloader(softReset);
    instructions += boot().instructions();
    ASSERT_TRUE(boot().reachedBootloader()) << korvtest::describeFailure(m(), ev);
  }
  // The bootloader from where it stands, until it ends, resets or enters SRAM.
  korvsim::StopEvent runBootloader(uint64_t entry = 0) {
    korvsim::RunOptions o;
    o.entry = entry ? entry : m().pc();
    o.el = 3;
    o.budget = kBudget;
    if (playRoutines) o.stopAddress = kSram;
    korvsim::StopEvent ev = m().run(o);
    instructions += m().lastRunInstructions();
    return ev;
  }
  // The routine's end: its settings programmed, the scratch register as it leaves it; then the
  // reload stub starts the bootloader afresh (the bootloader's image is still in DRAM).
  korvsim::StopEvent finishRoutineWith(const Settings& eye, uint32_t state) {
    routineFinding(eye)(state);
    return runBootloader(kBldEntry);
  }
  korvsim::StopEvent finishRoutine(const Settings& s, uint32_t scratch) {
    program(s);
    m().busWrite(kScratch, 4, scratch);
    return runBootloader(kBldEntry);
  }
  // The part of `s` a routine programs: the read routine the read delays, the reference voltages
  // and the DLLs, the write routine the write delays and MR14.
  void program(const Settings& s, bool read, bool write) {
    Settings now = live();
    if (read) {
      now.readDelay = s.readDelay;
      now.vref = s.vref;
      for (int i = 0; i < 4; i++) now.dll[i] = s.dll[i];
    }
    if (write) {
      now.writeDelay = s.writeDelay;
      now.mr14 = s.mr14;
    }
    program(now);
  }
  Settings live() {
    Settings s;
    s.writeDelay = uint32_t(*m().busRead(kDdrcWriteDelay, 4));
    s.vref = uint32_t(*m().busRead(kDdrcVref, 4));
    s.readDelay = uint32_t(*m().busRead(kDdrcReadDelay, 4));
    for (int i = 0; i < 4; i++) s.dll[i] = uint32_t(*m().busRead(kDll[i], 4));
    m().busWrite(kDdrcMrs, 4, 0x000E0000);
    uint64_t v;
    while ((v = *m().busRead(kDdrcMrs, 4)) >> 31) {
    }
    s.mr14 = uint8_t(v);
    return s;
  }
  // Follows the device from the bootloader's entry through soft resets and SRAM routines until it
  // stops for another reason, or until `maxSteps` resets and routines went by (a loop). `routine`
  // plays each routine's part from its scratch state.
  korvsim::StopEvent follow(const std::function<void(uint32_t)>& routine, int maxSteps = 8) {
    korvsim::StopEvent ev = runBootloader();
    for (int step = 0; step < maxSteps; step++) {
      if (ev.reason == StopReason::SoftReset) {
        softResets++;
        ev = boot().runToBootloader(true);
        instructions += boot().instructions();
        if (!boot().reachedBootloader()) return ev;
        ev = runBootloader();
      } else if (ev.reason == StopReason::StopAddress && ev.pc == kSram) {
        routines.push_back(scratch());
        routine(scratch() >> 24);
        ev = runBootloader(kBldEntry);
      } else {
        return ev;
      }
    }
    return ev;
  }
  // A routine that finds `eye` and ends as a successful one does (state kept, progress cleared).
  std::function<void(uint32_t)> routineFinding(const Settings& eye) {
    return [this, eye](uint32_t state) {
      const bool read = (state & ~4u) == 1;
      program(eye, read, !read);
      m().busWrite(kScratch, 4, state << 24);
    };
  }

  void program(const Settings& s) {
    m().busWrite(kDdrcWriteDelay, 4, s.writeDelay);
    m().busWrite(kDdrcVref, 4, s.vref);
    m().busWrite(kDdrcReadDelay, 4, s.readDelay);
    for (int i = 0; i < 4; i++) m().busWrite(kDll[i], 4, s.dll[i]);
    m().busWrite(kDdrcMrs, 4, 0x010E0000u | s.mr14);
    while (*m().busRead(kDdrcMrs, 4) >> 31) {
    }
  }

  uint32_t scratch() { return static_cast<uint32_t>(*m().busRead(kScratch, 4)); }
  Record flashRecord() {
    Record r;
    std::memcpy(&r, chip().mainData(1).data() + kRecordInPage1, sizeof r);
    return r;
  }
  void writeFlashRecord(const Record& r) {
    std::vector<uint8_t> page = chip().mainData(1);
    std::memcpy(page.data() + kRecordInPage1, &r, sizeof r);
    chip().writePage(1, page, chip().spareData(1));
    block0[1] = page;
  }
  uint32_t block0Erases() { return chip().counts(0).erases - erasesBefore; }

  // Block 0 as the test left it, but for the record (pages 0-1) and a system table whose
  // bootstrap entry records the new image under a valid CRC (page 2).
  void expectOnlyRecordChanged() {
    std::vector<uint8_t> now = chip().mainData(0), before = block0[0];
    EXPECT_EQ(now, before) << "page 0 changed";
    now = chip().mainData(1);
    before = block0[1];
    for (size_t i = 0; i < kPageSize; i++) {
      if (i < kRecordInPage1 || i >= kRecordInPage1 + sizeof(Record)) {
        ASSERT_EQ(now[i], before[i]) << "page 1 byte " << i << " outside the record";
      }
    }
    KORV_SYS_PARTITION_TABLE_s t;
    std::memcpy(&t, chip().mainData(2).data(), sizeof t);
    EXPECT_EQ(t.CRC32, korvimg::crc32({reinterpret_cast<const uint8_t*>(&t), KORV_SYS_PTB_CRC_SIZE}));
    KORV_SYS_PARTITION_TABLE_s old;
    std::memcpy(&old, block0[2].data(), sizeof old);
    std::vector<uint8_t> image = chip().mainData(0), page1 = chip().mainData(1);
    image.insert(image.end(), page1.begin(), page1.end());
    // The bootstrap's entry records the write (size, CRC, written by the bootloader), the rest
    // of the table stays.
    KORV_PARTITION_ENTRY_s& e = t.Entry[KORV_SYS_PARTITION_BOOTSTRAP];
    const KORV_PARTITION_ENTRY_s& o = old.Entry[KORV_SYS_PARTITION_BOOTSTRAP];
    EXPECT_EQ(e.ImageCRC32, korvimg::crc32(image));
    EXPECT_EQ(e.ActualByteSize, 0x1000u);
    EXPECT_EQ(e.ProgramStatus, 0u);
    EXPECT_EQ(e.Attribute, o.Attribute & ~(KORV_PARTITION_ATTR_ERASED | KORV_PARTITION_ATTR_INVALID));
    e.ImageCRC32 = o.ImageCRC32;
    e.ProgramStatus = o.ProgramStatus;
    e.Attribute = o.Attribute;
    t.CRC32 = old.CRC32;
    EXPECT_EQ(std::memcmp(&t, &old, sizeof t), 0) << "system table changed beyond the bootstrap's entry";
  }
  void expectRecordHolds(const Record& r, const Settings& s) {
    EXPECT_EQ(r.Valid, KORV_BLD_TRAIN_RECORD_VALID);
    EXPECT_EQ(r.WriteDelay, s.writeDelay);
    EXPECT_EQ(r.Vref, s.vref);
    for (int i = 0; i < 4; i++) EXPECT_EQ(r.Dll[i], s.dll[i]) << "DLL " << i;
    EXPECT_EQ(r.Mr14, 0x010E0000u | s.mr14);
    EXPECT_EQ(r.ReadDelay, s.readDelay);
  }

  bool has(const std::string& s) const { return console.find(s) != std::string::npos; }
  size_t count(const std::string& s) const {
    size_t n = 0;
    for (size_t at = console.find(s); at != std::string::npos; at = console.find(s, at + 1)) n++;
    return n;
  }
  void expectInOrder(const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const std::string& l : lines) {
      size_t f = console.find(l, at);
      ASSERT_NE(f, std::string::npos) << "missing or out of order: " << l << "\n" << console;
      at = f + l.size();
    }
  }
  // The run stopped at the first instruction of the routine in SRAM, with the MMU off and the
  // routine's bytes (0xD00 from its start) and the reload stub copied there.
  void expectRoutineEntered(const korvsim::StopEvent& ev, std::string_view routine) {
    ASSERT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m(), ev) << console;
    EXPECT_EQ(ev.pc, kSram);
    EXPECT_EQ(m().sysreg(korvsim::sysreg::SCTLR_EL3) & 1u, 0u) << "MMU on";
    EXPECT_EQ(m().readBytes(kSram, 0xD00), m().readBytes(bldSymbol(routine), 0xD00));
    EXPECT_EQ(m().readBytes(kSramStub, 0x240), m().readBytes(bldSymbol("BLD_SramReloadStub"), 0x240));
    EXPECT_NE(*m().busRead(kFioCtrl, 4) & 2u, 0u) << "FIO random read mode";
  }
  std::vector<uint64_t> ringOscWrites() {
    std::vector<uint64_t> v;
    for (const auto& r : m().writesTo("rct", kRingOscCtrl)) v.push_back(r.value);
    return v;
  }

  bsttest::Programmed dev;
  std::unique_ptr<korvsim::Machine> machine;
  std::unique_ptr<korvsim::NandBoot> bootRom;
  std::string console;
  std::vector<std::vector<uint8_t>> block0;   // pages 0-2 as the test left them
  uint64_t instructions = 0;
  uint32_t erasesBefore = 0;
  int softResets = 0;
  std::vector<uint32_t> routines;   // scratch value at each routine's entry
  bool playRoutines = true;         // runs stop at a routine's entry for the test to play it
};

// ---- The state machine, one scratch value at a time ----

enum class End { Boots, SoftReset, ReadRoutine, WriteRoutine };
struct StateCase {
  const char* name;
  uint32_t scratch;
  std::vector<std::string> lines;   // in this order
  End end;
  std::optional<uint32_t> savedState;   // the record's state word after the save, or no save
  uint32_t marker = 0;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class TrainingStates : public TrainingTest, public ::testing::WithParamInterface<StateCase> {};

const std::vector<std::string> kReadResults = {"\r\n\r\nDQ read delay      0x000ce739\r\n",
                                               "DLL0               0x002f080a\r\nDLL1               0x002f080a\r\n"
                                               "DLL2               0x002f080a\r\nDLL3               0x002f080a\r\n",
                                               "DQ CA Vref         0x0468d1a3, (CH_AVref    0000000c, CH_BVref   "
                                               "0000000c)\r\n\r\n\r\n\r\n\r\n"};
const std::vector<std::string> kWriteResults = {
    "\r\n\r\nDQ write delay     0xc52a54a9, (WriteDelay  00000029)\r\n",
    "MR14               0x010e0007, (WriteVref   00000007)\r\n\r\n\r\n\r\n\r\n"};

TEST_P(TrainingStates, FromScratchValue) {
  const StateCase& c = GetParam();
  start();
  m().busWrite(kScratch, 4, c.scratch);
  m().clearTrace();
  korvsim::StopEvent ev = runBootloader();
  expectInOrder(c.lines);

  switch (c.end) {
    case End::Boots:
      ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
      expectInOrder({kBanner, kAtfLine});
      EXPECT_FALSE(has("Start Dram Training")) << console;
      break;
    case End::SoftReset:
      ASSERT_EQ(ev.reason, StopReason::SoftReset) << korvtest::describeFailure(m(), ev) << console;
      EXPECT_FALSE(has(kBanner));
      break;
    case End::ReadRoutine:
      expectRoutineEntered(ev, "BLD_SramReadTraining");
      EXPECT_EQ(scratch(), KORV_BLD_TRAIN_READ_AUTO);
      EXPECT_EQ(ringOscWrites(), (std::vector<uint64_t>{0, 0x1DA}));
      break;
    case End::WriteRoutine:
      expectRoutineEntered(ev, "BLD_SramWriteTraining");
      EXPECT_EQ(scratch(), KORV_BLD_TRAIN_WRITE_AUTO);
      EXPECT_TRUE(ringOscWrites().empty());
      break;
  }

  if (!c.savedState) {
    EXPECT_EQ(block0Erases(), 0u) << "saved";
    EXPECT_EQ(flashRecord().Valid, 0u);
    return;
  }
  EXPECT_EQ(block0Erases(), 1u);
  const Record r = flashRecord();
  expectRecordHolds(r, Settings{});
  EXPECT_EQ(r.State, *c.savedState);
  EXPECT_EQ(r.Marker, c.marker);
  // The save before a read training counts it, the save of the read results the write training
  // that follows; saved write trainings and manual ones start the count afresh.
  EXPECT_EQ(r.Attempts, c.scratch >> 24 <= 1 ? 1u : 0u);
  expectOnlyRecordChanged();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrainingStates,
    ::testing::Values(
        StateCase{"power_on", 0, {kStartRead}, End::ReadRoutine, 0u},
        StateCase{"read_ran", 0x01000000, kReadResults, End::SoftReset, 2u, 0x4B520000},
        StateCase{"read_unfinished", 0x01000100, {kFailed}, End::Boots, std::nullopt},
        // The record already holds state 2 and the values the bootstrap applied: nothing to save.
        StateCase{"write_next", 0x02000000, {kStartWrite}, End::WriteRoutine, std::nullopt},
        StateCase{"write_ran", 0x03000000, kWriteResults, End::SoftReset, 3u, 0x00004F56},
        StateCase{"write_unfinished", 0x03000010, {kFailed}, End::Boots, std::nullopt},
        StateCase{"manual_read_ran", 0x05000000, kReadResults, End::SoftReset, 5u, 0x4B520000},
        StateCase{"manual_read_unfinished", 0x05800000, {kFailed}, End::Boots, std::nullopt},
        StateCase{"manual_write_ran", 0x07000000, kWriteResults, End::SoftReset, 7u, 0x00004F56},
        StateCase{"manual_write_unfinished", 0x07000001, {kFailed}, End::Boots, std::nullopt},
        StateCase{"trained", kDone, {"\r\nDram read and write has been trained\r\n"}, End::Boots, std::nullopt},
        StateCase{"read_half", 0x4B520000, {"\r\nDram read training done\r\n"}, End::Boots, std::nullopt},
        // State byte 0 with the write half: the read half is trained again.
        StateCase{"write_half", 0x00004F56, {"\r\nDram write training done\r\n", kStartRead}, End::ReadRoutine, 0u},
        StateCase{"manual_request", 0x4B4F5256, {"\r\nPlease try dram training manually\r\n"}, End::Boots,
                  std::nullopt},
        StateCase{"record_not_applied", 0x4B6F7276, {}, End::Boots, std::nullopt},
        StateCase{"other_state", 0x09000000, {}, End::Boots, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The save ----

// The record takes the routine's settings; the save reads only the two bootstrap pages and
// rewrites block 0 with nothing else changed.
TEST_F(TrainingTest, SaveStoresTheTrainedSettingsOnly) {
  Settings s;
  s.writeDelay = 0xC0C1C2C3 & 0xCFFFFFFF;
  s.vref = 0x01234567 & 0x0FFFFFFF;
  s.readDelay = 0x000A5A5A;
  s.dll[0] = 0x002F0811;
  s.dll[1] = 0x002F0822;
  s.dll[2] = 0x002F0833;
  s.dll[3] = 0x002F0804;
  s.mr14 = 0x55;
  start();
  const size_t logStart = chip().log().size();
  program(s);
  m().busWrite(kScratch, 4, KORV_BLD_TRAIN_READ_AUTO);
  korvsim::StopEvent ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::SoftReset) << korvtest::describeFailure(m(), ev) << console;
  const Record r = flashRecord();
  expectRecordHolds(r, s);
  EXPECT_EQ(r.State, 2u);
  EXPECT_EQ(r.Marker, 0x4B520000u);
  expectOnlyRecordChanged();
  EXPECT_TRUE(has("DQ read delay      0x000a5a5a\r\nDLL0               0x002f0811\r\n")) << console;

  // Reads: main's page 2, then pages 0 and 1 for the save, the read-back of what it wrote.
  std::vector<uint32_t> before, after;
  bool erased = false;
  for (size_t i = logStart; i < chip().log().size(); i++) {
    const auto& op = chip().log()[i];
    if (op.op == korvsim::NandOp::Erase) erased = true;
    if (op.op == korvsim::NandOp::Read) (erased ? after : before).push_back(op.page);
    EXPECT_EQ(op.block, 0u) << "an operation outside block 0";
  }
  EXPECT_EQ(before, (std::vector<uint32_t>{2, 0, 1}));
  for (uint32_t p : after) EXPECT_LT(p, 3u);
}

// A RAM system table that fails its CRC is not written to flash: no save, no reset.
TEST_F(TrainingTest, SystemTableCrcMismatchSkipsTheSave) {
  start();
  m().write<uint32_t>(kSysTable + 0x50 + 0x30, m().read<uint32_t>(kSysTable + 0x50 + 0x30) ^ 0x100);   // BOOTLOADER RamLoadAddr
  m().busWrite(kScratch, 4, KORV_BLD_TRAIN_READ_AUTO);
  korvsim::StopEvent ev = runBootloader();
  EXPECT_NE(ev.reason, StopReason::SoftReset) << console;
  expectInOrder({"System partition check fail.\r\n", kNotSaved, kBanner});
  EXPECT_FALSE(has("DQ read delay"));
  EXPECT_EQ(block0Erases(), 0u);
  EXPECT_EQ(chip().mainData(2), block0[2]);
  EXPECT_EQ(scratch() >> 24, 0u) << "a later soft reset starts over";
}

// A system table without a bootstrap entry: nothing could be stored, so nothing is saved.
TEST_F(TrainingTest, EmptyBootstrapEntrySkipsTheSave) {
  start();
  KORV_SYS_PARTITION_TABLE_s t = m().read<KORV_SYS_PARTITION_TABLE_s>(kSysTable);
  t.Entry[KORV_SYS_PARTITION_BOOTSTRAP].ActualByteSize = 0;
  t.CRC32 = korvimg::crc32({reinterpret_cast<const uint8_t*>(&t), KORV_SYS_PTB_CRC_SIZE});
  m().write(kSysTable, t);
  m().busWrite(kScratch, 4, KORV_BLD_TRAIN_WRITE_AUTO);
  korvsim::StopEvent ev = runBootloader();
  EXPECT_NE(ev.reason, StopReason::SoftReset) << console;
  expectInOrder({"Get partition info fail.\r\n", kNotSaved, kBanner});
  EXPECT_EQ(block0Erases(), 0u);
}

// A save whose block-0 write fails: no soft reset, the boot goes on. (Block 0 is left without
// its tables, so the boot ends in the shell, which the test powers off.)
TEST_F(TrainingTest, FailedSaveBootsWithoutReset) {
  start();
  chip().failProgram(0);
  korvsim::models::UartScript::on(m().requireModel<korvsim::models::Uart>("uart0")).replyAfter("\r\nkrvboot> ", "poweroff\r", 200);
  m().busWrite(kScratch, 4, KORV_BLD_TRAIN_WRITE_AUTO);
  korvsim::StopEvent ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m(), ev) << console;
  expectInOrder({"System partition write fail.\r\n", kNotSaved, kBanner});
  EXPECT_EQ(scratch(), 0u);
}

// The same before a read training (the record's page does not read): the count of starts cannot
// be stored, so none starts.
TEST_F(TrainingTest, FailedLoadStartsNoTraining) {
  start();
  chip().injectFlips(1, 3, 64);   // the record's sector, past what ECC corrects
  korvsim::StopEvent ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
  expectInOrder({"System partition load fail.\r\n", kNotSaved, kBanner, kAtfLine});
  EXPECT_FALSE(has("Start Dram Training"));
  EXPECT_EQ(block0Erases(), 0u);
}

// A read training that keeps failing is started KORV_BLD_TRAIN_MAX_ATTEMPTS times; then the
// device boots untrained, also after a power cycle, without writing again.
TEST_F(TrainingTest, FailingTrainingIsBounded) {
  start();
  korvsim::StopEvent ev = runBootloader();
  for (uint32_t n = 1; n <= KORV_BLD_TRAIN_MAX_ATTEMPTS; n++) {
    expectRoutineEntered(ev, "BLD_SramReadTraining");
    EXPECT_EQ(flashRecord().Attempts, n);
    ev = finishRoutine(Settings{}, 0);   // no window: the routine clears the scratch register
  }
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
  const std::string exhausted = "Dram training failed 3 times, boot goes on untrained.\r\n";
  expectInOrder({exhausted, kBanner, kAtfLine});
  EXPECT_EQ(count(kStartRead), KORV_BLD_TRAIN_MAX_ATTEMPTS);
  const uint32_t erases = block0Erases();

  console.clear();
  powerCycle();
  start();
  ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
  expectInOrder({exhausted, kBanner});
  EXPECT_FALSE(has("Start Dram Training"));
  EXPECT_EQ(block0Erases(), erases);
}

// Before a read training, a valid record keeps its trained values, whatever a failed sweep left
// in the registers.
TEST_F(TrainingTest, StateZeroKeepsTrainedValues) {
  Settings trained;
  trained.writeDelay = 0xC1020408;
  trained.dll[2] = 0x002F0823;
  trained.mr14 = 0x12;
  writeFlashRecord(recordOf(trained, 0, 0));   // the bootstrap applies it and seeds state 0
  start();
  EXPECT_EQ(*m().busRead(kDdrcWriteDelay, 4), trained.writeDelay) << "the bootstrap applied the record";
  Settings garbage;
  garbage.writeDelay = 0xDFFFFFFF;
  garbage.vref = 0;
  garbage.dll[0] = 0x3F;
  garbage.mr14 = 0x7F;
  program(garbage);
  korvsim::StopEvent ev = runBootloader();
  expectRoutineEntered(ev, "BLD_SramReadTraining");
  const Record r = flashRecord();
  expectRecordHolds(r, trained);
  EXPECT_EQ(r.State, 0u);
  EXPECT_EQ(r.Attempts, 1u);
  expectOnlyRecordChanged();
}

// ---- The whole chain ----

// The eye the routines find: values of their own in every field.
Settings chosenEye() {
  Settings e;
  e.readDelay = 0x00046A12;
  e.vref = 0x03C78F1E;          // 0x1E in every lane's field
  e.dll[0] = 0x002F0803;
  e.dll[1] = 0x002F0825;
  e.dll[2] = 0x002F0800;
  e.dll[3] = 0x002F0811;
  e.writeDelay = 0xC0A1428A;
  e.mr14 = 0x55;
  return e;
}

// A fresh device, the routines played: read training, soft reset, write training, soft reset, the
// trained boot and the hand-off; then a power cycle boots trained at once.
TEST_F(TrainingTest, FreshDeviceTrainsThenBoots) {
  const Settings eye = chosenEye();
  start();
  korvsim::StopEvent ev = follow(routineFinding(eye));
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
  const uint64_t untrainedTicks = m().ticks(), untrainedInstr = instructions;
  expectInOrder({kStartRead, "\r\n\r\nDQ read delay      0x00046a12\r\n",
                 "DLL0               0x002f0803\r\nDLL1               0x002f0825\r\n"
                 "DLL2               0x002f0800\r\nDLL3               0x002f0811\r\n",
                 "DQ CA Vref         0x03c78f1e, (CH_AVref    00000011, CH_BVref   00000011)\r\n",
                 kStartWrite, "\r\n\r\nDQ write delay     0xc0a1428a, (WriteDelay  0000000a)\r\n",
                 "MR14               0x010e0055, (WriteVref   00000055)\r\n",
                 "\r\nDram read and write has been trained\r\n", kBanner, "\r\n# Load ATF\r\n#\r\n",
                 "\r\n# Load Kernel\r\n#\r\n", "\r\n# Enter ATF\r\n#\r\n",
                 kAtfLine + ", MMU off, I-cache off, D-cache off, hand-off 0x00000000 0x00020001\r\n"});
  EXPECT_EQ(softResets, 2);
  EXPECT_EQ(routines, (std::vector<uint32_t>{KORV_BLD_TRAIN_READ_AUTO, KORV_BLD_TRAIN_WRITE_AUTO}));
  EXPECT_EQ(count(kBanner), 1u) << "the banner only on the trained boot";
  const Record r = flashRecord();
  expectRecordHolds(r, eye);
  EXPECT_EQ(r.Marker, kDone);
  EXPECT_EQ(r.State, 3u);
  EXPECT_EQ(r.Attempts, 0u);
  expectOnlyRecordChanged();
  EXPECT_EQ(block0Erases(), 3u) << "a save before the read routine and one after each routine";

  // Power cycle: the bootstrap applies the record and seeds the marker; nothing trains.
  console.clear();
  powerCycle();
  const size_t logStart = chip().log().size();
  instructions = 0;
  start();
  EXPECT_EQ(scratch(), kDone);
  EXPECT_EQ(live().writeDelay, eye.writeDelay);
  EXPECT_EQ(live().readDelay, eye.readDelay);
  EXPECT_EQ(live().vref, eye.vref);
  EXPECT_EQ(live().mr14, eye.mr14);
  for (int i = 0; i < 4; i++) EXPECT_EQ(live().dll[i], eye.dll[i]);
  const uint32_t bootstrapPages = boot().chipPagesRead();
  ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
  expectInOrder({"\r\nDram read and write has been trained\r\n", kBanner, "\r\n# Enter ATF\r\n#\r\n", kAtfLine});
  EXPECT_FALSE(has("Start Dram Training"));
  EXPECT_EQ(block0Erases(), 3u);

  uint32_t pages = 0;
  for (size_t i = logStart; i < chip().log().size(); i++) pages += chip().log()[i].op == korvsim::NandOp::Read;
  const bsttest::PackageImage atf = bsttest::packageImage("atf");
  const uint32_t imagePages = (uint32_t(atf.body.size()) + 2047) / 2048 + 0x2000 / 2048;
  std::printf("[ measure  ] power-on to the hand-off: untrained %llu instructions, %.2f ms virtual (the routines' "
              "own run not included); trained %llu instructions, %.2f ms virtual; NAND pages read on the "
              "trained boot: %u to the bootloader, %u by it (images %u pages + tables)\n",
              static_cast<unsigned long long>(untrainedInstr), untrainedTicks / 24000.0,
              static_cast<unsigned long long>(instructions), m().ticks() / 24000.0,
              bootstrapPages, pages - bootstrapPages, imagePages);
  EXPECT_LE(pages - bootstrapPages, imagePages + 4);
}

// The same with the SRAM routines themselves, on an eye the test chooses per lane: the record
// holds the eye's centres.
TEST_F(TrainingTest, FreshDeviceTrainsOnTheEye) {
  playRoutines = false;
  powerCycle();
  for (int n = 0; n < 4; n++) {
    auto set = [&](const char* field, int lo, int hi) {
      m().setSetting("ddr.eye." + std::to_string(n) + "." + field, std::to_string(lo) + ":" + std::to_string(hi));
    };
    set("read_delay", 4 + n, 10 + n);         // centre 7 + n
    set("dll", 22 + 2 * n, 42 + 2 * n);       // centre 32 + 2n: setting 2n
    set("read_vref", 12 + n, 40 + n);         // common to all lanes 15..40
    set("write_delay", 22 + 2 * n, 42 + 2 * n);   // centre 32 + 2n
    set("write_vref", 18 + n, 46 + n);        // channel A (lanes 0, 1): 19..46
  }
  start();
  korvsim::StopEvent ev = follow([](uint32_t) {});
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
  const uint64_t untrainedTicks = m().ticks(), untrainedInstr = instructions;
  expectInOrder({kStartRead, "\r\n\r\nDQ read delay      0x", "DLL3               0x002f0806\r\n", kStartWrite,
                 "\r\n\r\nDQ write delay     0x", "\r\nDram read and write has been trained\r\n", kBanner,
                 "\r\n# Enter ATF\r\n#\r\n",
                 kAtfLine + ", MMU off, I-cache off, D-cache off, hand-off 0x00000000 0x00020001\r\n"});
  EXPECT_EQ(softResets, 2);
  EXPECT_EQ(count(kBanner), 1u);

  const Record r = flashRecord();
  EXPECT_EQ(r.Valid, KORV_BLD_TRAIN_RECORD_VALID);
  EXPECT_EQ(r.Marker, kDone);
  EXPECT_EQ(r.State, 3u);
  for (uint32_t n = 0; n < 4; n++) {
    SCOPED_TRACE("lane " + std::to_string(n));
    EXPECT_EQ((r.ReadDelay >> (1 + 5 * n)) & 0xF, 7 + n);
    EXPECT_EQ(r.Dll[n] & 0x3F, 2 * n);
    EXPECT_EQ((r.Vref >> (7 * n)) & 0x7F, 28u);
    EXPECT_EQ((r.WriteDelay >> (7 * n)) & 0x7F, 32 + 2 * n);
  }
  EXPECT_EQ(r.Mr14 & 0xFF, 32u - 6u) << "channel A's write centre, then the write routine's 6 codes below it";
  expectOnlyRecordChanged();

  // Power cycle: nothing trains, the bootstrap applies every word of the record.
  console.clear();
  powerCycle();
  instructions = 0;
  const size_t logStart = chip().log().size();
  start();
  const Settings now = live();
  EXPECT_EQ(now.readDelay, r.ReadDelay);
  EXPECT_EQ(now.vref, r.Vref);
  EXPECT_EQ(now.writeDelay, r.WriteDelay);
  EXPECT_EQ(0x010E0000u | now.mr14, r.Mr14);
  for (int i = 0; i < 4; i++) EXPECT_EQ(now.dll[i], r.Dll[i]);
  const uint32_t bootstrapPages = boot().chipPagesRead();
  ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
  expectInOrder({"\r\nDram read and write has been trained\r\n", kBanner, kAtfLine});
  EXPECT_FALSE(has("Start Dram Training"));
  uint32_t pages = 0;
  for (size_t i = logStart; i < chip().log().size(); i++) pages += chip().log()[i].op == korvsim::NandOp::Read;
  std::printf("[ measure  ] with the SRAM routines, power-on to the hand-off: untrained %llu instructions, %.2f ms "
              "virtual; trained %llu instructions, %.2f ms virtual, NAND pages read %u (%u to the bootloader)\n",
              static_cast<unsigned long long>(untrainedInstr), untrainedTicks / 24000.0,
              static_cast<unsigned long long>(instructions), m().ticks() / 24000.0, pages, bootstrapPages);
}

// A lane whose write eye never opens: read training succeeds every time, write training fails
// every time. Each automatic training counts against the bound, so block 0 is rewritten at most
// KORV_BLD_TRAIN_MAX_ATTEMPTS times over the device's power-ons, and a power-on after the bound
// neither trains nor writes.
TEST_F(TrainingTest, FailingWriteEyeRewritesBlock0ABoundedNumberOfTimes) {
  playRoutines = false;
  constexpr int kPowerOns = 5;
  std::vector<uint32_t> erasesPerPowerOn;
  for (int n = 0; n < kPowerOns; n++) {
    SCOPED_TRACE("power-on " + std::to_string(n + 1));
    const uint32_t before = block0Erases();
    console.clear();
    powerCycle();
    m().setSetting("ddr.eye.0.write_delay", "none");
    start();
    korvsim::StopEvent ev = follow([](uint32_t) {}, 16);
    ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
    expectInOrder({"Dram training failed 3 times, boot goes on untrained.\r\n", kBanner, kAtfLine});
    erasesPerPowerOn.push_back(block0Erases() - before);
    if (n > 0) {
      EXPECT_FALSE(has("Start Dram Training")) << console;
      EXPECT_EQ(erasesPerPowerOn.back(), 0u);
    }
  }
  EXPECT_LE(block0Erases(), KORV_BLD_TRAIN_MAX_ATTEMPTS);
  EXPECT_EQ(flashRecord().Attempts, KORV_BLD_TRAIN_MAX_ATTEMPTS);
  std::string perPowerOn;
  for (uint32_t e : erasesPerPowerOn) perPowerOn += " " + std::to_string(e);
  std::printf("[ measure  ] write eye always failing: block-0 erases over %d power-ons: %u (per power-on:%s)\n",
              kPowerOns, block0Erases(), perPowerOn.c_str());
}

// The count used up by a write training that fails (read failed once, then passed): the record
// goes back to state 0 with one last save, so no later power-on is seeded into write training;
// a shell `training` command then starts the count afresh.
TEST_F(TrainingTest, BoundEndingInAFailedWriteTraining) {
  start();
  korvsim::StopEvent ev = runBootloader();
  expectRoutineEntered(ev, "BLD_SramReadTraining");
  ev = finishRoutine(Settings{}, 0);                          // read: no window
  expectRoutineEntered(ev, "BLD_SramReadTraining");
  ev = finishRoutine(Settings{}, KORV_BLD_TRAIN_READ_AUTO);   // read passes
  ASSERT_EQ(ev.reason, StopReason::SoftReset) << korvtest::describeFailure(m(), ev) << console;
  EXPECT_EQ(flashRecord().Attempts, KORV_BLD_TRAIN_MAX_ATTEMPTS) << "the write training to come is counted";
  start(true);
  ev = runBootloader();
  expectRoutineEntered(ev, "BLD_SramWriteTraining");
  ev = finishRoutine(Settings{}, 0);                          // write: no window
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
  expectInOrder({"Dram training failed 3 times, boot goes on untrained.\r\n", kBanner});
  EXPECT_EQ(flashRecord().State, 0u);
  EXPECT_EQ(block0Erases(), KORV_BLD_TRAIN_MAX_ATTEMPTS + 1);

  for (int n = 0; n < 2; n++) {
    console.clear();
    powerCycle();
    start();
    EXPECT_EQ(scratch(), 0u);
    ev = runBootloader();
    ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
    EXPECT_FALSE(has("Start Dram Training")) << console;
    EXPECT_EQ(block0Erases(), KORV_BLD_TRAIN_MAX_ATTEMPTS + 1);
  }

  // `training read` typed at the shell: the count starts afresh before the routine, so after it
  // fails the automatic read training runs again.
  console.clear();
  powerCycle();
  start();
  auto& script = korvsim::models::UartScript::on(m().requireModel<korvsim::models::Uart>("uart0"));
  script.replyAfter("# iDSP   freq: ", "\r", 200);   // a key inside the autoboot window
  script.replyAfter("\r\nkrvboot> ", "training read\r", 200);
  ev = runBootloader();
  expectRoutineEntered(ev, "BLD_SramReadTraining");
  EXPECT_EQ(scratch(), KORV_BLD_TRAIN_READ_MANUAL);
  EXPECT_EQ(flashRecord().Attempts, 0u);
  ev = finishRoutine(Settings{}, 0);
  expectRoutineEntered(ev, "BLD_SramReadTraining");
  EXPECT_EQ(flashRecord().Attempts, 1u);
}

// A power cut at any operation of a save after a routine: the next power-on trains again or boots
// trained, within a bounded number of resets; or, for a cut between block 0's erase and the
// program of its last page, block 0 lacks a page and the device does not start from NAND (block 0
// holds the one copy of the bootstrap and the system table; the programmer writes it again).
TEST_F(TrainingTest, PowerCutDuringTheSave) {
  const Settings eye = chosenEye();
  const korvsim::NandChip fresh = chip();
  for (uint32_t state : {1u, 3u}) {
    int noBoot = 0, booted = 0;
    for (uint64_t n = 1;; n++) {
      SCOPED_TRACE("save of state " + std::to_string(state) + ", cut after operation " + std::to_string(n));
      chip() = fresh;
      powerCycle();
      console.clear();
      start();
      // To the reload after the routine whose save is cut.
      korvsim::StopEvent ev = runBootloader();
      if (state == 3) {
        ASSERT_EQ(ev.pc, kSram);
        ev = finishRoutineWith(eye, 1);
        ASSERT_EQ(ev.reason, StopReason::SoftReset) << console;
        start(true);
        ev = runBootloader();
      }
      ASSERT_EQ(ev.pc, kSram) << console;
      program(eye, state == 1, state == 3);
      m().busWrite(kScratch, 4, state << 24);
      chip().powerCutAfter(n);
      ev = runBootloader(kBldEntry);
      if (!chip().poweredOff()) {
        chip().powerCutAfter(0);
        ASSERT_EQ(ev.reason, StopReason::SoftReset) << "the save went through" << console;
        EXPECT_GT(n, 3u);
        break;
      }
      ASSERT_EQ(ev.reason, StopReason::ModelStop) << korvtest::describeFailure(m(), ev);

      chip().restorePower();
      powerCycle();
      console.clear();
      softResets = 0;
      routines.clear();
      ev = boot().runToBootloader();
      if (!boot().reachedBootloader()) {
        EXPECT_TRUE(chip().pageBlank(0) || chip().pageBlank(1) || chip().pageBlank(2))
            << "block 0 whole, yet no boot";
        noBoot++;
        continue;
      }
      booted++;
      ev = follow(routineFinding(eye));
      ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
      expectInOrder({kBanner, kAtfLine});
      EXPECT_LE(softResets, 2);
      EXPECT_LE(routines.size(), 2u);
      if (!routines.empty()) {
        EXPECT_EQ(routines.back(), KORV_BLD_TRAIN_WRITE_AUTO);
      }
      const Record r = flashRecord();
      EXPECT_EQ(r.Marker, kDone);
      expectRecordHolds(r, eye);
    }
    std::printf("[ measure  ] power cut in the save of state %u: %d cuts boot (training again or trained), %d "
                "leave block 0 without a page\n", state, booted, noBoot);
    EXPECT_GT(booted, 0);
  }
}

// ---- The shell's `training` ----

// A trained device stopped at the shell's entry (everything set up by main).
class TrainingShell : public TrainingTest {
protected:
  void SetUp() override {
    writeFlashRecord(trained);
    start();
    ASSERT_EQ(scratch(), kDone) << "the bootstrap seeds the marker";
    korvsim::RunOptions o;
    o.entry = m().pc();
    o.budget = kBudget;
    o.stopAddress = bldSymbol("BLD_Shell");
    korvsim::StopEvent ev = m().run(o);
    ASSERT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m(), ev) << console;
    shell = m().pc();
    console.clear();
  }
  // `training WORD [ARG1 [ARG2]]` as the shell passes it; the run ends when it returns, enters
  // SRAM or stops.
  korvsim::StopEvent training(const char* word, const char* arg1 = nullptr, const char* arg2 = nullptr) {
    auto str = [this](const char* s) { return s ? m().placeString(s) : uint64_t(0); };
    m().setX(0, str(word));
    m().setX(1, str(arg1));
    m().setX(2, str(arg2));
    m().setX(30, shell);
    korvsim::RunOptions o;
    o.entry = bldSymbol("BLD_ShellTraining");
    o.budget = kBudget;
    o.sp = m().sp();
    o.stopAddress = std::string_view(word) == "verify" ? shell : kSram;
    return m().run(o);
  }

  Settings trainedSettings() {
    Settings s;
    s.writeDelay = 0xC0000000u | 3u | 3u << 7 | 3u << 14 | 3u << 21;
    s.vref = 0x7C;
    s.dll[0] = 0x002F0822;   // -2
    s.dll[1] = 0x002F081E;   // +30
    s.dll[2] = 0x002F0820;   // 0
    s.dll[3] = 0x002F0801;   // +1
    s.mr14 = 0x02;
    return s;
  }
  Record trained = [this] {
    Record r = recordOf(trainedSettings(), 3, kDone);
    r.VerifyPattern = 3;
    return r;
  }();
  uint64_t shell = 0;
};

struct VerifyCase {
  const char* name;
  const char* step;
  const char* pattern;
  std::string offsets;     // the offset line
  uint32_t next, fail;     // the next pattern (stored) and the fail-case pattern
};
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class TrainingVerify : public TrainingShell, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(TrainingVerify, NextPatternInTheRecord) {
  const VerifyCase& c = GetParam();
  korvsim::StopEvent ev = training("verify", c.step, c.pattern);
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m(), ev) << console;
  char next[64], fail[64];
  std::snprintf(next, sizeof next, "Next Test Pattern is 0x%08x\r\n", c.next);
  std::snprintf(fail, sizeof fail, "(Fail Case Test Pattern is 0x%08x\r\n", c.fail);
  expectInOrder({"Offset " + c.offsets + "\n\r", next, fail, "DQ write delay     0x", "MR14               0x",
                 "DQ CA Vref         0x", "DLL0 0x"});
  Record want = trained;
  want.VerifyPattern = c.next;
  const Record r = flashRecord();
  EXPECT_EQ(std::memcmp(&r, &want, sizeof r), 0) << "only the pattern word changes";
  EXPECT_EQ(r.Marker, kDone) << "the marker stays: the next power-on does not train";
  expectOnlyRecordChanged();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrainingVerify,
    ::testing::Values(
        VerifyCase{"step_above_2", "5", "0", "(WDelay 0) (WVref 0) (RDelay 0) (RVref 0)", 0x00000001, 0x00000005},
        VerifyCase{"read_phase_ends", "2", "0x00000808", "(WDelay 0) (WVref 0) (RDelay -8) (RVref -8)", 0x00000909,
                   0x00050909},
        VerifyCase{"pattern_from_record", nullptr, nullptr, "(WDelay 0) (WVref 0) (RDelay 0) (RVref 6)", 0x00000004,
                   0x00000005},
        VerifyCase{"read_delay_carry", "1", "0x00000308", "(WDelay 0) (WVref 0) (RDelay 3) (RVref -4)", 0x00000400,
                   0x00000405},
        VerifyCase{"write_phase", "1", "0x03040909", "(WDelay 3) (WVref 4) (RDelay 0) (RVref 0)", 0x03050909,
                   0x03050909},
        VerifyCase{"write_phase_last_column", "2", "0x07080909", "(WDelay -6) (WVref -8) (RDelay 0) (RVref 0)",
                   0x08000909, 0x08050909},
        VerifyCase{"negative_step_clamped", "-100", "4", "(WDelay 0) (WVref 0) (RDelay 0) (RVref -8)", 0x00000005,
                   0x00000005},
        VerifyCase{"index_above_9_is_9", "2", "0x0000FF01", "(WDelay 0) (WVref 0) (RDelay 0) (RVref 2)", 0x00010901,
                   0x00050901}),
    [](const auto& info) { return std::string(info.param.name); });

// The offsets move the trained values inside their own fields: no field spills into the next
// lane or into the command bits, however far the offset reaches.
TEST_F(TrainingShell, VerifyOffsetsStayInTheirFields) {
  // Read phase, offsets -8 for the write delay, MR14 and the read reference voltage.
  ASSERT_EQ(training("verify", "2", "0x08080008").reason, StopReason::StopAddress) << console;
  EXPECT_TRUE(has("Offset (WDelay -8) (WVref -8) (RDelay 0) (RVref -8)\n\r")) << console;
  EXPECT_TRUE(has("DQ write delay     0xd0000000\r\n")) << console;
  EXPECT_EQ(*m().busRead(kDdrcWriteDelay, 4), 0xC0000000u) << "latch bit cleared after the write";
  EXPECT_TRUE(has("MR14               0x010e0000, (WriteVref   00000000)\r\n")) << console;
  EXPECT_EQ(m().lastWrite("ddrc", 0x18).value_or(0), 0x010E0000u);
  EXPECT_TRUE(has("DQ CA Vref         0x0fffffff\r\n")) << console;
  EXPECT_EQ(*m().busRead(kDdrcVref, 4), 0x0FFFFFFFu);
  EXPECT_TRUE(has("DLL0 0x002f0822, DLL1 0x002f081e, DLL2 0x002f0820, DLL3 0x002f0801\r\n")) << console;

  // Read delay +8 and -8: sign-magnitude codes with the magnitude kept to five bits.
  console.clear();
  ASSERT_EQ(training("verify", "2", "0x00000400").reason, StopReason::StopAddress) << console;
  EXPECT_TRUE(has("DLL0 0x002f0806, DLL1 0x002f081f, DLL2 0x002f0808, DLL3 0x002f0809\r\n")) << console;
  console.clear();
  ASSERT_EQ(training("verify", "2", "0x00000800").reason, StopReason::StopAddress) << console;
  EXPECT_TRUE(has("DLL0 0x002f082a, DLL1 0x002f0816, DLL2 0x002f0828, DLL3 0x002f0827\r\n")) << console;
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(*m().busRead(kDll[i], 4), std::vector<uint64_t>({0x002F082A, 0x002F0816, 0x002F0828, 0x002F0827})[i]);
}

// The end of the series stops the bootloader; nothing is written.
TEST_F(TrainingShell, VerifyEndOfSeries) {
  korvsim::StopEvent ev = training("verify", "2", "0x08080909");
  EXPECT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
  EXPECT_TRUE(has("ALL training verify done\r\n")) << console;
  EXPECT_FALSE(has("Next Test Pattern"));
  EXPECT_EQ(block0Erases(), 0u);
}

// Half a marker is not a trained device: refused, nothing written.
TEST_F(TrainingShell, VerifyRefusedWithoutFullMarker) {
  m().busWrite(kScratch, 4, 0x4B520000);
  ASSERT_EQ(training("verify", "2", "0").reason, StopReason::StopAddress) << console;
  EXPECT_EQ(console, "Dram training have not been done!\r\n");
  EXPECT_EQ(block0Erases(), 0u);
}

// `training read` from the shell: the routine runs, the reloaded bootloader saves it as a manual
// read training (record state 5) and soft-resets; the bootstrap then seeds the full marker again.
TEST_F(TrainingShell, ManualReadTrainingIsSavedAndBootsTrained) {
  korvsim::StopEvent ev = training("read");
  expectRoutineEntered(ev, "BLD_SramReadTraining");
  EXPECT_EQ(console, "Start Dram Training Read.\r\n");
  EXPECT_EQ(scratch(), KORV_BLD_TRAIN_READ_MANUAL);
  Settings s = trainedSettings();
  s.readDelay = 0x00012345;
  s.dll[1] = 0x002F0805;
  ev = finishRoutine(s, KORV_BLD_TRAIN_READ_MANUAL);
  ASSERT_EQ(ev.reason, StopReason::SoftReset) << korvtest::describeFailure(m(), ev) << console;
  Record r = flashRecord();
  expectRecordHolds(r, s);
  EXPECT_EQ(r.State, 5u);
  EXPECT_EQ(r.Marker, kDone);
  expectOnlyRecordChanged();

  console.clear();
  start(/*softReset=*/true);
  EXPECT_EQ(scratch(), kDone);
  EXPECT_EQ(*m().busRead(kDdrcReadDelay, 4), 0x00012345u) << "the bootstrap applied the record";
  ev = runBootloader();
  ASSERT_EQ(ev.reason, StopReason::WaitForInterrupt) << korvtest::describeFailure(m(), ev) << console;
  expectInOrder({"\r\nDram read and write has been trained\r\n", kBanner, kAtfLine});
}

// The line typed at the krvboot prompt (autoboot window interrupted) reaches the same command.
TEST_F(TrainingShell, TypedAtThePrompt) {
  auto& uart = m().requireModel<korvsim::models::Uart>("uart0");
  uart.injectRx("\r");
  auto& script = korvsim::models::UartScript::on(uart);
  script.replyAfter("\r\nkrvboot> ", "training verify 5 0\r", 200);
  script.replyAfter("\r\nkrvboot> ", "poweroff\r", 200);
  korvsim::RunOptions o;
  o.entry = m().pc();
  o.budget = kBudget;
  korvsim::StopEvent ev = m().run(o);
  ASSERT_EQ(ev.reason, StopReason::PowerOff) << korvtest::describeFailure(m(), ev) << console;
  expectInOrder({"krvboot> training verify 5 0\r\n", "Offset (WDelay 0) (WVref 0) (RDelay 0) (RVref 0)\n\r",
                 "Next Test Pattern is 0x00000001\r\n", "(Fail Case Test Pattern is 0x00000005\r\n",
                 "krvboot> poweroff"});
  EXPECT_EQ(flashRecord().VerifyPattern, 1u);
  EXPECT_EQ(flashRecord().Marker, kDone);
}

// `training write` starts the write routine with the manual state.
TEST_F(TrainingShell, ManualWriteTrainingStarts) {
  korvsim::StopEvent ev = training("write");
  expectRoutineEntered(ev, "BLD_SramWriteTraining");
  EXPECT_EQ(console, "Start Dram Training Write.\r\n");
  EXPECT_EQ(scratch(), KORV_BLD_TRAIN_WRITE_MANUAL);
}

}  // namespace
