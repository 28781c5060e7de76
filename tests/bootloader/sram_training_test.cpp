// The SRAM training routines as the training start functions run them: the bootloader's bytes of
// the read- or write-training routine copied to 0xE0030000 and the reload stub to 0xE0030DC0, on a
// device the flash programmer programmed and the bootstrap brought up; the scratch register holds
// the state the bootloader sets (0x01000000 read, 0x03000000 write). Each run ends when the reload
// stub has loaded the bootloader from NAND again and jumps to it. The DDR controller's eye is set
// per case through the settings "ddr.eye.<lane>.*".
#include "../bootstrap/bst_fixture.h"

#include "models/dramc.h"
#include "models/rct.h"

#include <korvsim/elf.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "train/KorvBld_SramTraining.h"

namespace {

using korvsim::StopReason;
using korvsim::models::Ddrc;
using korvsim::models::Rct;

constexpr uint64_t kBld = 0x10000000;
constexpr uint64_t kDdrc = 0xDFFE0800, kRct = 0xEC170000;
constexpr uint64_t kDll[4] = {0x090, 0x094, 0x0F0, 0x0F4};
constexpr uint32_t kRead = 0x01000000, kWrite = 0x03000000;

const korvsim::ElfImage& bootloaderElf() {
  static const korvsim::ElfImage elf = korvsim::readElf(korvtest::firmwarePath("bootloader/korv_bootloader.elf"));
  return elf;
}
uint64_t bldSymbol(std::string_view name) { return bootloaderElf().symbols.find(name).value(); }

// The DLL setting code of a sweep code (32 the zero point; bit 5 sign, bits 4:0 magnitude).
uint32_t dllSetting(int code) { return code >= 32 ? uint32_t(code - 32) : (0x20u | uint32_t(32 - code)); }

struct TrainRun {
  korvsim::StopEvent stop;
  uint64_t instructions = 0, ticks = 0;
  double seconds = 0;
};

class SramTraining : public ::testing::Test {
protected:
  explicit SramTraining(unsigned cores = 1) : dev(bsttest::programmedDevice()), m(korvsim::MachineConfig{.cores = cores}) {
    bsttest::attach(m, dev.chip);
  }

  void setEye(unsigned lane, const std::map<std::string, std::string>& fields) {
    for (const auto& [k, v] : fields) m.setSetting("ddr.eye." + std::to_string(lane) + "." + k, v);
  }
  uint32_t ddrc(uint64_t off) { return static_cast<uint32_t>(*m.busRead(kDdrc + off, 4)); }
  uint32_t rct(uint64_t off) { return static_cast<uint32_t>(m.requireModel<Rct>("rct").peek(off)); }
  Ddrc& ddrcModel() { return m.requireModel<Ddrc>("ddrc"); }
  uint32_t logWord(unsigned i) { return m.read<uint32_t>(KORV_BLD_SRAM_LOG_START + 4 * i); }

  // Power-on to the bootloader's first instruction (the bootstrap brought DRAM up).
  void bringUp() {
    korvsim::StopEvent ev = boot.runToBootloader();
    ASSERT_TRUE(boot.reachedBootloader()) << korvtest::describeFailure(m, ev);
  }

  // The start function's copy of `routine` and of the reload stub, and the scratch state.
  void place(const char* routine, uint32_t scratch) {
    std::vector<uint8_t> code = m.readBytes(bldSymbol(routine), KORV_BLD_SRAM_TRAIN_COPY);
    m.writeMem(KORV_BLD_SRAM_TRAIN_ADDR, code.data(), code.size());
    stub = m.readBytes(bldSymbol("BLD_SramReloadStub"), KORV_BLD_SRAM_RELOAD_SIZE);
    m.writeMem(KORV_BLD_SRAM_RELOAD_ADDR, stub.data(), stub.size());
    EXPECT_TRUE(m.busWrite(kDdrc + Ddrc::kScratch, 4, scratch));
  }
  // Where `label` of the routine lies in its SRAM copy.
  static uint64_t inSram(const char* routine, const char* label) {
    return KORV_BLD_SRAM_TRAIN_ADDR + bldSymbol(label) - bldSymbol(routine);
  }
  // Runs from `entry` (the routine's start, or where the last run stopped) until `until`.
  korvsim::StopEvent runTo(uint64_t entry, uint64_t until) {
    korvsim::RunOptions o;
    o.entry = entry;
    o.stopAddress = until;
    o.sp = entry == KORV_BLD_SRAM_TRAIN_ADDR ? KORV_BLD_SRAM_STACK_TOP : m.sp();
    o.budget = 400'000'000;
    return m.run(o);
  }
  // Places `routine` and runs it until it reaches `label`; returns the label's SRAM address.
  uint64_t runToLabel(const char* routine, uint32_t scratch, const char* label) {
    place(routine, scratch);
    const uint64_t at = inSram(routine, label);
    korvsim::StopEvent ev = runTo(KORV_BLD_SRAM_TRAIN_ADDR, at);
    EXPECT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m, ev);
    return at;
  }
  // The whole routine, to the reloaded bootloader's entry; the bootloader's image in DRAM is
  // spoiled first, so that only the reload puts it back.
  TrainRun train(const char* routine, uint32_t scratch) {
    place(routine, scratch);
    bldImage = m.readBytes(kBld, 0x20000);
    m.fillMem(kBld, 0, 0x20000);
    logStart = dev.chip->log().size();
    m.clearTrace();
    TrainRun r;
    const uint64_t t0 = m.ticks();
    const auto w0 = std::chrono::steady_clock::now();
    r.stop = runTo(KORV_BLD_SRAM_TRAIN_ADDR, kBld);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    r.instructions = m.lastRunInstructions();
    r.ticks = m.ticks() - t0;
    return r;
  }
  uint32_t pagesReadSince() const {
    uint32_t n = 0;
    const auto& log = dev.chip->log();
    for (size_t i = logStart; i < log.size(); i++) n += log[i].op == korvsim::NandOp::Read;
    return n;
  }
  // The run reached the reloaded bootloader, whose image is back in DRAM.
  // The NAND timing registers keep what the bootstrap set (the stub does not copy them again).
  void expectReloaded(const TrainRun& r) {
    ASSERT_EQ(r.stop.reason, StopReason::StopAddress) << korvtest::describeFailure(m, r.stop);
    EXPECT_EQ(m.readBytes(kBld, 0x20000), bldImage);
    EXPECT_FALSE(m.dramTraining());
    // The training request and its release, each written once.
    const auto req = m.writesTo("ddrc", Ddrc::kReqAck);
    ASSERT_EQ(req.size(), 2u);
    EXPECT_EQ(req[0].value >> 26 & 1, 1u);
    EXPECT_EQ(req[1].value >> 26 & 1, 0u);
    for (uint64_t t = 0x128; t <= 0x13C; t += 4) EXPECT_EQ(m.writesTo("fio", t).size(), 0u) << "NAND Timing";
  }

  bsttest::Programmed dev;
  korvsim::Machine m;
  korvsim::NandBoot boot{m};
  std::vector<uint8_t> bldImage, stub;
  size_t logStart = 0;
};

// ---- Layout -----------------------------------------------------------------------------------

// The three images back to back in the bootloader's data, each of the size its copy assumes.
TEST(SramTrainingLayout, ImagesBackToBack) {
  const korvsim::SymbolTable& sym = bootloaderElf().symbols;
  const korvsim::Symbol* rd = sym.get("BLD_SramReadTraining");
  const korvsim::Symbol* wr = sym.get("BLD_SramWriteTraining");
  const korvsim::Symbol* st = sym.get("BLD_SramReloadStub");
  ASSERT_TRUE(rd && wr && st);
  EXPECT_EQ(rd->size, KORV_BLD_SRAM_READ_TRAIN_SIZE);
  EXPECT_EQ(wr->size, KORV_BLD_SRAM_WRITE_TRAIN_SIZE);
  EXPECT_EQ(st->size, KORV_BLD_SRAM_RELOAD_SIZE);
  EXPECT_EQ(wr->address, rd->address + KORV_BLD_SRAM_READ_TRAIN_SIZE);
  EXPECT_EQ(st->address, wr->address + KORV_BLD_SRAM_WRITE_TRAIN_SIZE);
}

// ---- Read training ------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::map<unsigned, std::map<std::string, std::string>> eyes;   // lane -> settings (default others)
  uint32_t ringOsc;
  uint32_t readDelay[4];   // expected fields of +0xA8
  int dll[4];              // expected DLL codes (32 = zero)
  uint32_t vref;           // expected +0xB4 field (all four)
  uint32_t log[7];         // expected log words (passes 2 and 3 repeat the first pass's two words)
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTraining : public SramTraining, public ::testing::WithParamInterface<ReadCase> {};

// Per lane: the read delay with the widest voltage window, the middle of the DLL margins, one
// reference voltage for all lanes from their common window; scratch bits 23:0 cleared, state kept.
TEST_P(ReadTraining, ProgramsTheEyeCentres) {
  const ReadCase& c = GetParam();
  for (const auto& [lane, fields] : c.eyes) setEye(lane, fields);
  m.setSetting("ring_osc_obsv", std::to_string(c.ringOsc));
  bringUp();
  const uint32_t vrefTop = ddrc(Ddrc::kVref) & 0xF0000000u;
  const uint32_t delayOther = ddrc(Ddrc::kReadDelay) & ~0x000F7BDEu;   // bits outside the four fields
  TrainRun r = train("BLD_SramReadTraining", kRead);
  expectReloaded(r);

  EXPECT_EQ(ddrc(Ddrc::kScratch), kRead);
  for (unsigned l = 0; l < 4; l++) {
    SCOPED_TRACE("lane " + std::to_string(l));
    EXPECT_EQ((ddrc(Ddrc::kReadDelay) >> (1 + 5 * l)) & 0xF, c.readDelay[l]);
    EXPECT_EQ(rct(kDll[l]) & 0x3F, dllSetting(c.dll[l]));
    EXPECT_EQ((ddrc(Ddrc::kVref) >> (7 * l)) & 0x7F, c.vref);
  }
  EXPECT_EQ(ddrc(Ddrc::kVref) & 0xF0000000u, vrefTop);
  EXPECT_EQ(ddrc(Ddrc::kReadDelay) & ~0x000F7BDEu, delayOther);
  for (unsigned i = 0; i < 7; i++) EXPECT_EQ(logWord(i), c.log[i]) << "log word " << i;
  EXPECT_EQ(m.read<uint32_t>(KORV_BLD_SRAM_STACK_TOP), KORV_BLD_SRAM_LOG_START + 28) << "28 bytes of log";
  // The stub read the three table pages and the bootloader's blocks again.
  EXPECT_EQ(pagesReadSince(), 3 + 64 * boot.bootloader().blkCount);
}

// Expected values: lane voltage window v = 47 - (the lane's +0xB4 field); the voltage centre is
// the middle of the widest window, the common window narrows by the taper at each end per DLL step
// while it stays 16 wide; +0xB4 := 47 - m, m = (largest common start + smallest common end - 1) / 2.
INSTANTIATE_TEST_SUITE_P(
    Eyes, ReadTraining,
    ::testing::Values(
        // Default eye: read delays 3+N:9+N, DLL 26+N:38+N, +0xB4 fields 8+N:36+N.
        ReadCase{"default_eye", {}, 0x4800, {6, 7, 8, 9}, {32, 33, 34, 35}, 24,
                 {0x21182019, 0x23162217, 0x21182019, 0x23162217, 0x21182019, 0x23162217, 0x211E110E}},
        ReadCase{"chosen_centres",
                 {{0, {{"read_delay", "2:8"}, {"dll", "20:36"}, {"read_vref", "14:44"}}},
                  {1, {{"read_delay", "6:12"}, {"dll", "30:40"}, {"read_vref", "10:40"}}},
                  {2, {{"read_delay", "0:4"}, {"dll", "24:34"}, {"read_vref", "12:42"}}},
                  {3, {{"read_delay", "9:15"}, {"dll", "28:44"}, {"read_vref", "6:38"}}}},
                 0x4800, {5, 9, 2, 12}, {28, 35, 29, 36}, 26,
                 {0x23161C12, 0x24191D14, 0x23161C12, 0x24191D14, 0x23161C12, 0x24191D14, 0x211A110A}},
        // Read delays 8 and 9 of lane 0 have equally wide windows: the smaller stays.
        ReadCase{"equal_windows_keep_smaller_delay", {{0, {{"read_delay", "8:11"}}}}, 0x4800, {9, 7, 8, 9},
                 {32, 33, 34, 35}, 24,
                 {0x21182019, 0x23162217, 0x21182019, 0x23162217, 0x21182019, 0x23162217, 0x211E110E}},
        // Ring oscillator bits 15:8: 0x4B keeps m, 0x4C adds 5.
        ReadCase{"ring_osc_0x4B", {}, 0x4BFF, {6, 7, 8, 9}, {32, 33, 34, 35}, 24,
                 {0x21182019, 0x23162217, 0x21182019, 0x23162217, 0x21182019, 0x23162217, 0x211E110E}},
        ReadCase{"ring_osc_0x4C", {}, 0x4C00, {6, 7, 8, 9}, {32, 33, 34, 35}, 19,
                 {0x21182019, 0x23162217, 0x21182019, 0x23162217, 0x21182019, 0x23162217, 0x211E110E}}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

// A DLL lock value moves the DLL sweeps (codes 0x20 - L up to 0x40 - L) and the coarse sweep's code
// (0x30 - L): a lane whose lock value is 24 is found and centred the same.
TEST_F(SramTraining, ReadTrainingFollowsTheLaneLockValue) {
  m.setSetting("ddr.dll_lock.1", "24");
  setEye(1, {{"dll", "14:30"}});   // holds 0x30 - 24 = 24, the coarse sweep's code
  bringUp();
  expectReloaded(train("BLD_SramReadTraining", kRead));
  EXPECT_EQ(ddrc(Ddrc::kScratch), kRead);
  EXPECT_EQ(rct(kDll[1]) & 0x3F, dllSetting(22));
  EXPECT_EQ((ddrc(Ddrc::kReadDelay) >> 6) & 0xF, 7u);
}

// A lane with no window: the whole scratch register 0 and every register the routine programs
// keeps its entry value (what the bootstrap set up); the routine still reloads the bootloader.
// With every lane failing no lane's window reaches the overall word either.
class ReadTrainingFails : public SramTraining, public ::testing::WithParamInterface<std::vector<unsigned>> {};

TEST_P(ReadTrainingFails, KeepsTheEntryValues) {
  for (unsigned l : GetParam()) setEye(l, {{"read_vref", "none"}});
  bringUp();
  const uint32_t a8 = ddrc(Ddrc::kReadDelay), b4 = ddrc(Ddrc::kVref);
  uint32_t dll[4];
  for (unsigned l = 0; l < 4; l++) dll[l] = rct(kDll[l]);
  EXPECT_EQ(b4, 0x0468D1A3u) << "the bootstrap's value";
  expectReloaded(train("BLD_SramReadTraining", kRead));

  EXPECT_EQ(ddrc(Ddrc::kScratch), 0u);
  EXPECT_EQ(ddrc(Ddrc::kReadDelay), a8);
  EXPECT_EQ(ddrc(Ddrc::kVref), b4);
  for (unsigned l = 0; l < 4; l++) EXPECT_EQ(rct(kDll[l]), dll[l]) << "lane " << l;
  EXPECT_EQ(logWord(6) == 0x00FF00FFu, GetParam().size() == 4) << "overall word " << std::hex << logWord(6);
}

INSTANTIATE_TEST_SUITE_P(Lanes, ReadTrainingFails,
                         ::testing::Values(std::vector<unsigned>{2}, std::vector<unsigned>{0, 1, 2, 3}),
                         [](const ::testing::TestParamInfo<std::vector<unsigned>>& i) {
                           return i.param.size() == 4 ? std::string("every_lane") : std::string("lane_2");
                         });

// ---- Write training -----------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::map<unsigned, std::map<std::string, std::string>> eyes;
  uint32_t writeDelay[4];  // expected fields of +0xA4
  uint8_t mr14[2];         // expected MR14 of channels A and B
  uint32_t log[3];
  uint32_t progress;       // scratch bits 15:0 before the final clear: a nibble per lane
};
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteTraining : public SramTraining, public ::testing::WithParamInterface<WriteCase> {};

// Per lane the write-delay centre into +0xA4; per channel MR14 from its two lanes' voltage centres
// less 6; scratch bits 23:0 cleared.
TEST_P(WriteTraining, ProgramsTheEyeCentres) {
  const WriteCase& c = GetParam();
  for (const auto& [lane, fields] : c.eyes) setEye(lane, fields);
  bringUp();
  TrainRun r = train("BLD_SramWriteTraining", kWrite);
  expectReloaded(r);

  EXPECT_EQ(ddrc(Ddrc::kScratch), kWrite);
  EXPECT_EQ(ddrc(Ddrc::kWriteDelay),
            0xD0000000u | c.writeDelay[0] | c.writeDelay[1] << 7 | c.writeDelay[2] << 14 | c.writeDelay[3] << 21);
  for (unsigned ch = 0; ch < 2; ch++) EXPECT_EQ(ddrcModel().operatingMr14(ch), c.mr14[ch]) << "channel " << ch;
  for (unsigned i = 0; i < 3; i++) EXPECT_EQ(logWord(i), c.log[i]) << "log word " << i;
  EXPECT_EQ(m.read<uint32_t>(KORV_BLD_SRAM_STACK_TOP), KORV_BLD_SRAM_LOG_START + 12) << "12 bytes of log";
  // Each lane's progress nibble moved up between lanes: 1 when every wide-enough point of the
  // margin sweep reached both ends, 2 when points reaching one end followed.
  std::vector<uint64_t> scratch;
  for (const auto& w : m.writesTo("ddrc", Ddrc::kScratch)) scratch.push_back(w.value);
  ASSERT_GE(scratch.size(), 2u);
  EXPECT_EQ(scratch[scratch.size() - 2], kWrite | c.progress);
  EXPECT_EQ(scratch.back(), kWrite);
}

INSTANTIATE_TEST_SUITE_P(
    Eyes, WriteTraining,
    ::testing::Values(
        // Default eye: write delays 24+2N:40+2N, write Vref levels 14+N:42+N.
        WriteCase{"default_eye", {}, {32, 34, 36, 38}, {0x16, 0x18}, {0x22172016, 0x26192418, 0x2D281611},
                  0x2222},
        WriteCase{"chosen_centres",
                  {{0, {{"write_delay", "10:30"}, {"write_vref", "20:40"}}},
                   {1, {{"write_delay", "30:50"}, {"write_vref", "22:44"}}},
                   {2, {{"write_delay", "0:20"}, {"write_vref", "10:50"}}},
                   {3, {{"write_delay", "40:62"}, {"write_vref", "16:36"}}}},
                  // lane 2's window ends where the sweep does, at index 47: centre 28
                  {20, 40, 10, 51}, {0x19, 0x15}, {0x281B1418, 0x33140A16, 0x24231110}, 0x1121}),
    [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// A lane with no window: scratch 0, +0xA4 and both channels' MR14 as they were on entry.
TEST_F(SramTraining, WriteTrainingFailedLaneKeepsTheEntryValues) {
  setEye(2, {{"write_delay", "none"}});
  bringUp();
  const uint32_t a4 = ddrc(Ddrc::kWriteDelay);
  const uint8_t mr14[2] = {ddrcModel().operatingMr14(0), ddrcModel().operatingMr14(1)};
  EXPECT_EQ(mr14[0], 0x07) << "the bootstrap's value";
  expectReloaded(train("BLD_SramWriteTraining", kWrite));
  EXPECT_EQ(ddrc(Ddrc::kScratch), 0u);
  EXPECT_EQ(ddrc(Ddrc::kWriteDelay), a4);
  EXPECT_EQ(ddrcModel().operatingMr14(0), mr14[0]);
  EXPECT_EQ(ddrcModel().operatingMr14(1), mr14[1]);
}

// MR14 codes of a voltage centre: above 50 the range-2 encoding (i - 30) | 0x40, else i. The sweep
// reaches index 47 at most, so the log words the results come from are set at the results step.
TEST_F(SramTraining, WriteCentreToMr14Code) {
  bringUp();
  const uint64_t results = runToLabel("BLD_SramWriteTraining", kWrite, "sram_wr_results");
  ASSERT_FALSE(HasFailure());
  // Channel A: lanes 0 and 1 at 51 (write delays 5, 6); channel B: lanes 2 and 3 at 50 (7, 8).
  m.write<uint32_t>(KORV_BLD_SRAM_LOG_START, 51 | 5 << 8 | 51 << 16 | 6 << 24);
  m.write<uint32_t>(KORV_BLD_SRAM_LOG_START + 4, 50 | 7 << 8 | 50 << 16 | 8 << 24);
  korvsim::StopEvent ev = runTo(results, kBld);
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m, ev);
  EXPECT_EQ(ddrcModel().operatingMr14(0), 0x55);
  EXPECT_EQ(ddrcModel().operatingMr14(1), 0x32);
  EXPECT_EQ(ddrc(Ddrc::kWriteDelay), 0xD0000000u | 5 | 6 << 7 | 7 << 14 | 8 << 21);
  EXPECT_EQ(ddrc(Ddrc::kScratch), kWrite);
}

// ---- DRAM under training, log bound, speed ------------------------------------------------------

// From the training request to its release DRAM refuses every access, by any core: a second
// core that polls DRAM while core 0 trains ends the run, with a message saying DRAM is under
// training; one parked at a WFE (as the start code parks cores 1-3) lets the training finish.
struct OtherCoreCase {
  const char* name;
  std::vector<uint32_t> program;  // core 1's code at 0xFFFF8000 (x1 = 0x2400, in the window)
  bool stops;
};
void PrintTo(const OtherCoreCase& c, std::ostream* os) { *os << c.name; }

class DramUnderTraining : public SramTraining, public ::testing::WithParamInterface<OtherCoreCase> {
protected:
  DramUnderTraining() : SramTraining(2) {}
};

TEST_P(DramUnderTraining, OtherCore) {
  const OtherCoreCase& c = GetParam();
  bringUp();
  place("BLD_SramReadTraining", kRead);
  m.writeMem(0xFFFF8000, c.program.data(), 4 * c.program.size());
  m.startCore(1, 0xFFFF8000);
  m.setX(1, 0x2400, 1);

  korvsim::StopEvent ev = runTo(KORV_BLD_SRAM_TRAIN_ADDR, kBld);
  if (!c.stops) {
    EXPECT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m, ev);
    EXPECT_EQ(ddrc(Ddrc::kScratch), kRead);
    return;
  }
  EXPECT_EQ(ev.reason, StopReason::InvalidMemory) << ev.message;
  EXPECT_EQ(ev.core, 1);
  EXPECT_NE(ev.message.find("DRAM under training"), std::string::npos) << ev.message;
  EXPECT_EQ(ev.address, 0x2400u);
  EXPECT_TRUE(m.dramTraining());
}

INSTANTIATE_TEST_SUITE_P(
    Cores, DramUnderTraining,
    ::testing::Values(OtherCoreCase{"polls_dram", {0xB9400020, 0x17FFFFFF}, true},   // ldr w0, [x1]; b .-4
                      OtherCoreCase{"parked_wfe", {0xD503205F, 0x17FFFFFF}, false}), // wfe; b .-4
    [](const ::testing::TestParamInfo<OtherCoreCase>& i) { return std::string(i.param.name); });

// The log stops below the reload stub: with the write pointer two words under it, the later
// words are dropped and the stub is intact for the reload.
TEST_F(SramTraining, LogStaysBelowTheReloadStub) {
  bringUp();
  const uint64_t pass = runToLabel("BLD_SramReadTraining", kRead, "rd_pass");
  ASSERT_FALSE(HasFailure());
  m.write<uint32_t>(KORV_BLD_SRAM_STACK_TOP, KORV_BLD_SRAM_RELOAD_ADDR - 8);
  korvsim::StopEvent ev = runTo(pass, kBld);
  ASSERT_EQ(ev.reason, StopReason::StopAddress) << korvtest::describeFailure(m, ev);
  EXPECT_EQ(m.read<uint32_t>(KORV_BLD_SRAM_RELOAD_ADDR - 8), 0x21182019u);
  EXPECT_EQ(m.read<uint32_t>(KORV_BLD_SRAM_RELOAD_ADDR - 4), 0x23162217u);
  EXPECT_EQ(m.read<uint32_t>(KORV_BLD_SRAM_STACK_TOP), KORV_BLD_SRAM_RELOAD_ADDR);
  EXPECT_EQ(m.readBytes(KORV_BLD_SRAM_RELOAD_ADDR, KORV_BLD_SRAM_RELOAD_SIZE), stub);
}

// Both routines in full, with the figures: instructions, virtual time, wall time.
TEST_F(SramTraining, Measure) {
  bringUp();
  TrainRun rd = train("BLD_SramReadTraining", kRead);
  expectReloaded(rd);
  TrainRun wr = train("BLD_SramWriteTraining", kWrite);
  expectReloaded(wr);
  std::printf("[ measure  ] read training %llu instructions, %.1f ms virtual, %.2f s wall; write training %llu "
              "instructions, %.1f ms virtual, %.2f s wall (each to the reloaded bootloader's entry, %llu "
              "read-calibration and write-check commands in all)\n",
              static_cast<unsigned long long>(rd.instructions), rd.ticks / 24000.0, rd.seconds,
              static_cast<unsigned long long>(wr.instructions), wr.ticks / 24000.0, wr.seconds,
              static_cast<unsigned long long>(ddrcModel().patternCommands()));
  EXPECT_LT(rd.seconds + wr.seconds, 10.0);
}

}  // namespace
