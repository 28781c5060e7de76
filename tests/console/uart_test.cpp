// UART console layer on the emulated SoC: the library's own code, called by symbol.
#include "console_fixture.h"

#include <variant>
#include <vector>

namespace {

using korvtest::consoleConfig;
using korvtest::ConsoleTest;

// The base address is for tests that reach channel 0 over the bus or pass a register base to the
// firmware. The offsets also serve to pick single registers out of the access trace.
constexpr uint64_t kUart0 = 0xE8005000;
constexpr uint64_t kOfsIer = 0x04, kOfsLcr = 0x0C, kOfsMcr = 0x10, kOfsStatus = 0x7C,
                   kOfsReset = 0x88;

// ---- Formatted output ----------------------------------------------------------------------

struct PrintCase {
  const char* name;
  std::string fmt;
  // A string is placed in emulated memory and its address is passed; a number is passed as it
  // stands.
  std::vector<std::variant<uint64_t, std::string>> args;  // up to five
  int result;
  std::string console;
};

class PrintfTest : public ConsoleTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintfTest, SendsTheFormattedTextByteForByte) {
  const PrintCase& c = GetParam();
  bringUpConsole();
  takeConsole();
  // Unused arguments go out as 0. The array bounds a case to five arguments: a sixth would be
  // written past its end.
  uint64_t a[5] = {0, 0, 0, 0, 0};
  for (size_t i = 0; i < c.args.size(); ++i) {
    if (auto* s = std::get_if<std::string>(&c.args[i])) a[i] = m.placeString(*s);
    else a[i] = std::get<uint64_t>(c.args[i]);
  }
  uint64_t fmt = m.placeString(c.fmt);
  // Reads have to be traced too, or a mere poll of the status register would escape the check for
  // zero accesses below.
  m.setTraceReads(true);
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_UartPrintf", {fmt, a[0], a[1], a[2], a[3], a[4]}), c.result);
  EXPECT_EQ(takeConsole(), c.console);
  EXPECT_EQ(uart(0).txDropped(), 0u);
  if (c.console.empty()) {
    EXPECT_EQ(uartAccesses(), 0u) << m.formatTrace();
  }
}

const std::string k600(600, 'x');
// The repeating digits make a lost, doubled or swapped character visible, which a run of one
// letter cannot do. Each step adds one character, so numbered(12) is "012345678901".
std::string numbered(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += std::to_string(i % 10);
  return s.substr(0, n);
}

// The lengths 511 and 512 sit on either side of the cut: numbered(512) loses just its last digit,
// the '1' at index 511. A cut text still returns 0, whereas an empty result returns -1 even though
// its format string is valid.
INSTANTIATE_TEST_SUITE_P(
    Console, PrintfTest,
    ::testing::Values(
        PrintCase{"EmptyFormatSendsNothing", "", {}, -1, ""},
        PrintCase{"EmptyResultSendsNothing", "%s", {std::string("")}, -1, ""},
        PrintCase{"PlainText", "\r\nhello\r\n", {}, 0, "\r\nhello\r\n"},
        PrintCase{"EscapeSequencesPassUnchanged", "\033[4l\033[A\033[23CPASS\r\n\033[0;41m", {}, 0,
                  "\033[4l\033[A\033[23CPASS\r\n\033[0;41m"},
        PrintCase{"Conversions", "\r%s %d.%d 0x%x 0x%08x\r\n",
                  {std::string("ver"), uint64_t{1}, uint64_t{0}, uint64_t{0xA324EB90}, uint64_t{0x3f}},
                  0, "\rver 1.0 0xa324eb90 0x0000003f\r\n"},
        PrintCase{"Exactly511Characters", "%s", {numbered(511)}, 0, numbered(511)},
        PrintCase{"512CharactersAreCutTo511", "%s", {numbered(512)}, 0, numbered(511)},
        PrintCase{"600CharactersAreCutTo511", "%s", {k600}, 0, std::string(511, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

// Clock, UART set-up and channel configuration all succeed here, so the -1 comes from the one step
// left out, KorvRTSL_UartPrintfInit.
TEST_F(ConsoleTest, TextBeforePrintfInitIsDropped) {
  ASSERT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);
  ASSERT_EQ(callInt("KorvRTSL_UartInit"), 0);
  ASSERT_EQ(configure(0, consoleConfig()), 0);
  EXPECT_EQ(callInt("KorvRTSL_UartPrintf", {m.placeString("early\r\n")}), -1);
  EXPECT_EQ(uart(0).output(), "");
}

TEST_F(ConsoleTest, PrintfWaitsOutAFullFifoAndLosesNothing) {
  // A 4-byte FIFO that needs 64 ticks a byte: the writer outruns the line many times over.
  m.setSetting("uart.tx_fifo_depth", "4");
  // Both settings must be in place before the console is brought up, since the model takes them
  // over at its first use after power-on.
  m.setSetting("uart.tx_ticks_per_byte", "64");
  bringUpConsole();
  takeConsole();
  m.setTraceReads(true);
  m.clearTrace();
  std::string text = numbered(300);
  ASSERT_EQ(callInt("KorvRTSL_UartPrintf", {m.placeString("%s\r\n"), m.placeString(text)}), 0);

  // Counts the status reads that found bit 1, "not full", clear. The text is 300 + 2 = 302 bytes,
  // so more than 300 such reads means about one wait or more for each byte sent.
  size_t fullReads = 0;
  for (const auto& r : m.trace())
    if (r.block == "uart0" && !r.write && r.offset == kOfsStatus && !(r.value & 2)) ++fullReads;
  EXPECT_GT(fullReads, 300u) << "the FIFO was never full";
  // The line kept pace in virtual time: all but the FIFO's last bytes are out when it returns.
  EXPECT_GE(uart(0).transmitted().size(), text.size() + 2 - 4);
  // The whole text must appear in order, including the up to four bytes that may still have been
  // in the FIFO when the call returned.
  EXPECT_EQ(takeConsole(), text + "\r\n");
  EXPECT_EQ(uart(0).txDropped(), 0u);
}

// ---- Polled write --------------------------------------------------------------------------

TEST_F(ConsoleTest, WriteFillsTheFifoAndReturnsZeroWhenFull) {
  bringUpConsole();
  takeConsole();
  Uart& u = uart(0);
  // With the transmitter held no byte leaves the FIFO, so the first call can place exactly one
  // FIFO depth. The 20 bytes offered must be no fewer than that depth for the expected count to
  // hold.
  u.holdTransmitter(true);
  std::string data = numbered(20);
  uint64_t buf = m.placeString(data);
  EXPECT_EQ(callInt("KorvRTSL_UartWrite", {0, 20, buf}), static_cast<int>(u.fifoDepth()));
  // A full FIFO gives 0, not the -1 of a bad argument, so a caller can tell "try again" from
  // "refused".
  EXPECT_EQ(callInt("KorvRTSL_UartWrite", {0, 4, buf}), 0);
  u.holdTransmitter(false);
  EXPECT_EQ(takeConsole(), data.substr(0, u.fifoDepth()));
  // Zero drops shows that the routine stopped at the full FIFO by itself and did not write on and
  // let the model discard the excess.
  EXPECT_EQ(u.txDropped(), 0u);
}

struct BadWrite {
  const char* name;
  // Kept at 64 bits so that a case can hold a channel beyond one byte. 0x100 has a low byte of 0,
  // which is a valid channel, so its refusal shows that the value is not cut to eight bits before
  // the check.
  uint64_t channel;
  int64_t size;
  bool nullBuffer;
};

class WriteArgsTest : public ConsoleTest, public ::testing::WithParamInterface<BadWrite> {};

TEST_P(WriteArgsTest, RefusedWithoutTouchingTheUart) {
  const BadWrite& c = GetParam();
  bringUpConsole();
  takeConsole();
  uint64_t buf = c.nullBuffer ? 0 : m.placeString("abcd");
  m.setTraceReads(true);
  m.clearTrace();
  // The cast sign-extends, so -1 arrives as all ones and reads as -1 whether the callee looks at
  // 32 or 64 bits.
  EXPECT_EQ(callInt("KorvRTSL_UartWrite", {c.channel, static_cast<uint64_t>(c.size), buf}), -1);
  EXPECT_EQ(uartAccesses(), 0u) << m.formatTrace();
  EXPECT_EQ(takeConsole(), "");
}

INSTANTIATE_TEST_SUITE_P(Console, WriteArgsTest,
                         ::testing::Values(BadWrite{"SizeZero", 0, 0, false},
                                           BadWrite{"SizeNegative", 0, -1, false},
                                           BadWrite{"NullBuffer", 0, 4, true},
                                           BadWrite{"Channel3", 3, 4, false},
                                           BadWrite{"ChannelAbove255", 0x100, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, PrintfInitRefusesBadArguments) {
  // A real buffer, so that in the calls that pass it the channel or the size is the only thing to
  // refuse.
  uint64_t buf = m.alloc(512);
  EXPECT_EQ(callInt("KorvRTSL_UartPrintfInit", {3, 512, buf}), -1);
  EXPECT_EQ(callInt("KorvRTSL_UartPrintfInit", {0, 0, buf}), -1);
  EXPECT_EQ(callInt("KorvRTSL_UartPrintfInit", {0, static_cast<uint64_t>(-5), buf}), -1);
  EXPECT_EQ(callInt("KorvRTSL_UartPrintfInit", {0, 512, 0}), -1);
  // None of them took effect: printing is still dropped.
  EXPECT_EQ(callInt("KorvRTSL_UartPrintf", {m.placeString("x")}), -1);
}

// ---- Channel configuration -----------------------------------------------------------------

TEST_F(ConsoleTest, ConfigRefusesBadArgumentsWithoutTouchingAnyRegister) {
  ASSERT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);
  ASSERT_EQ(callInt("KorvRTSL_UartInit"), 0);
  KORV_UART_CONFIG_s cfg = consoleConfig();
  // The firmware can only follow addresses in emulated memory, so the host structure is copied
  // there first. With this valid pointer, the first call below can fail only on its channel.
  uint64_t pcfg = m.placeBytes(&cfg, sizeof cfg);
  // Tracing starts after the set-up calls, whose own register writes would otherwise fill the
  // trace that has to stay empty.
  m.setTraceReads(true);
  m.clearTrace();
  EXPECT_EQ(callInt("KorvRTSL_UartConfig", {3, pcfg}), -1);
  EXPECT_EQ(callInt("KorvRTSL_UartConfig", {0, 0}), -1);
  EXPECT_TRUE(m.trace().empty()) << m.formatTrace();
}

struct DividerCase {
  uint32_t baud;
  // The expected value is 24000000 / (16 * baud), rounded to nearest: 9600 gives 156.25 and so
  // 156, while 3000000 gives 0.5 and so 1. A baud rate of 0 expects divisor 0 and still a
  // successful return.
  uint32_t divisor;
};

class DividerTest : public ConsoleTest, public ::testing::WithParamInterface<DividerCase> {};

TEST_P(DividerTest, NearestDivisorOfTheReferenceClock) {
  const DividerCase& c = GetParam();
  ASSERT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);
  ASSERT_EQ(callInt("KorvRTSL_UartInit"), 0);
  // The divider is written in two halves, and the high one shares its offset with the interrupt
  // enable. 5000 is 0x1388, so at 300 baud a high byte of 0x13 would show up there if DLAB were
  // not set in time.
  for (unsigned ch = 0; ch < 3; ++ch) {
    ASSERT_EQ(configure(ch, consoleConfig(c.baud)), 0);
    EXPECT_EQ(uart(ch).divisor(), c.divisor) << "channel " << ch;
    // DLAB is off again, and the divider's high byte did not land in the interrupt enable.
    EXPECT_EQ(uart(ch).lineCtrl(), 3u) << "channel " << ch;
    EXPECT_EQ(uart(ch).irqEnable(), 0xBDu) << "channel " << ch;
  }
}

INSTANTIATE_TEST_SUITE_P(Console, DividerTest,
                         ::testing::Values(DividerCase{115200, 13}, DividerCase{9600, 156},
                                           DividerCase{1200, 1250}, DividerCase{300, 5000},
                                           DividerCase{3000000, 1}, DividerCase{0, 0}),
                         [](const auto& info) { return "Baud" + std::to_string(info.param.baud); });

struct LineCase {
  const char* name;
  KORV_UART_DATA_BIT_e data;
  KORV_UART_PARITY_e parity;
  KORV_UART_STOP_e stop;
  uint32_t lineCtrl;
};

class LineCtrlTest : public ConsoleTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineCtrlTest, LineControlFromTheConfiguration) {
  const LineCase& c = GetParam();
  ASSERT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);
  ASSERT_EQ(callInt("KorvRTSL_UartInit"), 0);
  KORV_UART_CONFIG_s cfg = consoleConfig();
  cfg.DataBit = c.data;
  cfg.Parity = c.parity;
  cfg.StopBit = c.stop;
  ASSERT_EQ(configure(0, cfg), 0);
  // The whole register is compared, so a DLAB bit (0x80) left on would fail here as well.
  EXPECT_EQ(uart(0).lineCtrl(), c.lineCtrl);
  EXPECT_EQ(uart(0).divisor(), 13u);
}

// Bits 0 and 1 hold the data bits less 5, bit 2 the longer stop, bit 3 parity on and bit 4 even
// parity. Data5Even2 is thus 0 | 0x04 | 0x08 | 0x10 = 0x1C. Stop lengths 1.5 and 2 share bit 2 and
// so give the same value.
INSTANTIATE_TEST_SUITE_P(
    Console, LineCtrlTest,
    ::testing::Values(
        LineCase{"Data8None1", KORV_UART_DATA_8, KORV_UART_PARITY_NONE, KORV_UART_STOP_1, 0x03},
        LineCase{"Data8Odd1", KORV_UART_DATA_8, KORV_UART_PARITY_ODD, KORV_UART_STOP_1, 0x0B},
        LineCase{"Data8Even1", KORV_UART_DATA_8, KORV_UART_PARITY_EVEN, KORV_UART_STOP_1, 0x1B},
        LineCase{"Data8None1_5", KORV_UART_DATA_8, KORV_UART_PARITY_NONE, KORV_UART_STOP_1_5, 0x07},
        LineCase{"Data8None2", KORV_UART_DATA_8, KORV_UART_PARITY_NONE, KORV_UART_STOP_2, 0x07},
        LineCase{"Data5Even2", KORV_UART_DATA_5, KORV_UART_PARITY_EVEN, KORV_UART_STOP_2, 0x1C},
        LineCase{"Data7Odd1", KORV_UART_DATA_7, KORV_UART_PARITY_ODD, KORV_UART_STOP_1, 0x0A}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlowCase {
  const char* name;
  uint32_t before;  // modem control before
  uint64_t flow;    // KORV_UART_FLOW_CTRL_e, or an out-of-range value
  uint32_t after;
};

class FlowCtrlTest : public ConsoleTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(FlowCtrlTest, ModemControlBitsFiveAndOneOnly) {
  const FlowCase& c = GetParam();
  // Presetting the register shows which bits the routine leaves alone; starting from 0 would hide
  // a write that wipes the others.
  ASSERT_TRUE(m.busWrite(kUart0 + kOfsMcr, 4, c.before));
  callOk("KorvCSL_UartSetFlowCtrl", {kUart0, c.flow});
  EXPECT_EQ(uart(0).modemCtrl(), c.after);
}

// Bit 5 is 0x20 and bit 1 is 0x02. The software case starts at 0x3D, loses 0x20 to become 0x1D and
// gains 0x02 to become 0x1F; the bits in 0x1D survive in both cases that start with them set.
INSTANTIATE_TEST_SUITE_P(Console, FlowCtrlTest,
                         ::testing::Values(FlowCase{"HardwareSetsAutoFlowAndRts", 0x00, 1, 0x22},
                                           FlowCase{"SoftwareClearsAutoFlowSetsRts", 0x3D, 2, 0x1F},
                                           FlowCase{"NoneClearsBoth", 0x3F, 0, 0x1D},
                                           FlowCase{"UnknownValueActsAsNone", 0x22, 7, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, ConfigFlowControlReachesTheModemControl) {
  ASSERT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);
  ASSERT_EQ(callInt("KorvRTSL_UartInit"), 0);
  KORV_UART_CONFIG_s cfg = consoleConfig();
  cfg.FlowCtrl = KORV_UART_FLOW_CTRL_HARDWARE;
  ASSERT_EQ(configure(1, cfg), 0);
  EXPECT_EQ(uart(1).modemCtrl(), 0x22u);
}

TEST_F(ConsoleTest, ConfigResetsThenSetsUpFifoAndInterrupts) {
  ASSERT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);
  ASSERT_EQ(callInt("KorvRTSL_UartInit"), 0);
  for (unsigned ch = 0; ch < 3; ++ch) {
    // Cleared for each channel, so that the first and last writes looked up below belong to this
    // configuration and not to the set-up.
    m.clearTrace();
    ASSERT_EQ(configure(ch, consoleConfig()), 0);
    std::string blk = "uart" + std::to_string(ch);
    auto resets = m.writesTo(blk, kOfsReset);
    // The reset is a pair of writes: 7 asserts it and 0 releases it. Without the second the block
    // would be left in reset.
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(resets[0].value, 7u);
    EXPECT_EQ(resets[1].value, 0u);
    auto ier = m.writesTo(blk, kOfsIer);
    // The list can also hold the high byte of the divider, which goes to the same offset while
    // DLAB is set, so only its first entry is checked.
    ASSERT_FALSE(ier.empty());
    EXPECT_EQ(ier.front().value, 0u);  // interrupts off before the reset
    EXPECT_LT(ier.front().seq, resets[0].seq);
    // Channel 0 gets a different FIFO set-up from channels 1 and 2; bit 0, the FIFO enable, is set
    // in both values.
    EXPECT_EQ(uart(ch).fifoCtrl(), ch == 0 ? 0x31u : 0x09u);
    EXPECT_EQ(uart(ch).irqEnable(), 0xBDu);
    EXPECT_EQ(uart(ch).dmaCtrl() & 1u, 0u);
    EXPECT_FALSE(m.lastWrite(blk, kOfsLcr).value() & 0x80) << "DLAB left on";
  }
}

// ---- Set-up of the three channels ------------------------------------------------------------

TEST_F(ConsoleTest, InitSelectsTheReferenceClockAndRegistersTheEntryPoints) {
  ASSERT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);
  // Non-zero values are planted first, so that the zeros read back prove that the set-up clears
  // the callbacks rather than finding them clear.
  m.writeGlobal<uint64_t>("_KorvRTSL_UartTxIsrCallBack", 0x1234);
  m.writeGlobal<uint64_t>("_KorvRTSL_UartRxIsrCallBack", 0x5678);
  m.clearTrace();
  ASSERT_EQ(callInt("KorvRTSL_UartInit"), 0);

  EXPECT_EQ(m.readGlobal<uint64_t>("_KorvRTSL_UartTxIsrCallBack"), 0u);
  EXPECT_EQ(m.readGlobal<uint64_t>("_KorvRTSL_UartRxIsrCallBack"), 0u);
  EXPECT_EQ(callOk("KorvRTSL_PllGetUart0Clk"), 24000000u);
  EXPECT_EQ(callOk("KorvRTSL_PllGetUart1Clk"), 24000000u);
  EXPECT_EQ(callOk("KorvRTSL_PllGetUart2Clk"), 24000000u);

  struct {
    unsigned id;
    const char* entry;
  } lines[] = {{93, "UART_Chan0ISR"}, {112, "UART_Chan1ISR"}, {125, "UART_Chan2ISR"}};
  uint64_t table = sym("_KorvGIC_IsrTable");
  for (unsigned ch = 0; ch < 3; ++ch) {
    SCOPED_TRACE(lines[ch].entry);
    // The table is indexed by interrupt number with 8-byte entries, so number 93 sits at byte
    // offset 744.
    EXPECT_EQ(m.read<uint64_t>(table + 8 * lines[ch].id), sym(lines[ch].entry));
    KORV_INT_INFO_s info{};
    uint64_t pinfo = m.placeBytes(&info, sizeof info);
    ASSERT_EQ(callInt("KorvRTSL_GicGetIntInfo", {lines[ch].id, pinfo}), 0);
    // The call fills the copy in emulated memory, so it has to be read back before the host
    // structure shows anything but zeros.
    m.readMem(pinfo, &info, sizeof info);
    EXPECT_EQ(info.Config.IntSense, KORV_INT_HIGH_LEVEL_TRIGGER);
    EXPECT_EQ(info.Config.IntType, KORV_INT_FIQ);
    EXPECT_EQ(info.Config.TargetCore, 1u);
    EXPECT_EQ(info.IntEnable, 1u);
    auto ier = m.writesTo("uart" + std::to_string(ch), kOfsIer);
    // The line is enabled at the interrupt controller, yet the single write to the UART's own
    // enable register is 0, so no source in the UART can raise it until a channel is configured.
    ASSERT_EQ(ier.size(), 1u);
    EXPECT_EQ(ier[0].value, 0u);
  }
}

// ---- Interrupt handler (registered, never taken by the programs; called directly here) ------

KORV_RTSL_UART_CTRL_s readCtrl(const korvsim::Machine& m, unsigned ch) {
  KORV_RTSL_UART_CTRL_s c;
  // Reads one element of the firmware's control array, so the host's layout of the structure must
  // match the firmware's in size and field offsets. The result is a snapshot: call again after
  // each handler run.
  m.readMem(m.symbol("_KorvRTSL_UartCtrl") + ch * sizeof c, &c, sizeof c);
  return c;
}

TEST_F(ConsoleTest, ReceivedBytesFillTheRingAndWrap) {
  ASSERT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);
  ASSERT_EQ(callInt("KorvRTSL_UartInit"), 0);
  uint64_t ring = m.alloc(4);
  KORV_UART_CONFIG_s cfg = consoleConfig();
  cfg.MaxRxRingBufSize = 4;
  // The value is an address in emulated memory that merely travels in a host pointer; it must not
  // be dereferenced here.
  cfg.pRxRingBuf = reinterpret_cast<uint8_t*>(ring);
  ASSERT_EQ(configure(0, cfg), 0);

  const std::string in = "abcde";
  // Each byte is injected and handled on its own, so the handler runs five times against a ring of
  // four.
  for (char ch : in) {
    uart(0).injectRx(std::string(1, ch));
    callOk("UART_Chan0ISR", {93});
  }
  KORV_RTSL_UART_CTRL_s c = readCtrl(m, 0);
  // DataSize counts all five bytes although the ring holds four. The write index wraps, 5 mod 4 =
  // 1, and 'e' replaces 'a' in slot 0. ReadPtr stays at 0 because nothing here takes bytes out.
  EXPECT_EQ(c.RxBufCtrl.DataSize, 5);
  EXPECT_EQ(c.RxBufCtrl.WritePtr, 1);
  EXPECT_EQ(c.RxBufCtrl.ReadPtr, 0);
  auto bytes = m.readBytes(ring, 4);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ebcd");
  EXPECT_EQ(uart(0).rxPending(), 0u);
}

TEST_F(ConsoleTest, ReceivedByteWithoutARingIsReadAndDropped) {
  bringUpConsole();
  ASSERT_EQ(configure(1, consoleConfig()), 0);  // no ring
  uart(1).injectRx("q");
  callOk("UART_Chan1ISR", {112});
  // The byte has to be read even with nowhere to put it: the line is level-triggered, so an unread
  // byte would keep the request raised.
  EXPECT_EQ(uart(1).rxPending(), 0u);
  EXPECT_EQ(readCtrl(m, 1).RxBufCtrl.DataSize, 0);
}

TEST_F(ConsoleTest, TransmitInterruptSendsTheRestAndThenMasksItself) {
  bringUpConsole();
  takeConsole();
  Uart& u = uart(0);
  std::string data = numbered(20);
  uint64_t ctrl = sym("_KorvRTSL_UartCtrl");
  // The pending transmission is set up directly in the control block. Channel 0 is the first
  // element of the array, so the field offsets apply to the symbol's address as it is.
  m.write<int32_t>(ctrl + offsetof(KORV_RTSL_UART_CTRL_s, TxDataSize), 20);
  m.write<uint64_t>(ctrl + offsetof(KORV_RTSL_UART_CTRL_s, pTxDataBuf), m.placeString(data));
  ASSERT_TRUE(m.busWrite(kUart0 + kOfsIer, 4, 0xBD | 0x02));

  u.holdTransmitter(true);
  callOk("UART_Chan0ISR", {93});  // fills the FIFO, then leaves the interrupt on
  // The two handler calls split the 20 bytes, so the FIFO depth must lie between 10 and 19: a
  // deeper one would leave nothing for the second call, a shallower one would need a third.
  EXPECT_EQ(readCtrl(m, 0).TxDataSize, static_cast<int>(20 - u.fifoDepth()));
  EXPECT_EQ(u.irqEnable(), 0xBFu);
  u.holdTransmitter(false);
  // Empties the FIFO, so that the second handler call finds room for everything that is left.
  u.flush();
  callOk("UART_Chan0ISR", {93});  // the rest; nothing left, so the interrupt goes off
  EXPECT_EQ(readCtrl(m, 0).TxDataSize, 0);
  // Only bit 1, the transmit interrupt, goes off: 0xBF becomes 0xBD and the other enables stay as
  // configured.
  EXPECT_EQ(u.irqEnable(), 0xBDu);
  EXPECT_EQ(takeConsole(), data);
}

}  // namespace
