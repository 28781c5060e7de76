// The UART model itself, driven over the bus the way the firmware drives it: the divider latch
// behind DLAB, the transmit FIFO on the virtual clock, FIFO resets, receive bytes at set times.
#include <korv_fixture.h>
#include <models/uart.h>

namespace {

using korvsim::models::Uart;

constexpr uint64_t kBase = 0xE0032000;  // UART 1
constexpr uint64_t kData = 0x00, kIer = 0x04, kFcr = 0x08, kLcr = 0x0C, kLsr = 0x14,
                   kStatus = 0x7C, kTxLevel = 0x80, kRxLevel = 0x84, kReset = 0x88;

class UartModelTest : public korvtest::TestImage {
protected:
  // The line as the console expects it: 115200 baud from the 24 MHz clock (divider 13), 8N1.
  UartModelTest() { setLine(13, 0x03); }
  Uart& u = m.requireModel<Uart>("uart1");
  uint32_t rd(uint64_t off) { return static_cast<uint32_t>(m.busRead(kBase + off, 4).value()); }
  void wr(uint64_t off, uint32_t v) { ASSERT_TRUE(m.busWrite(kBase + off, 4, v)); }
  void setLine(uint32_t divider, uint32_t lcr) {
    wr(kLcr, 0x80);
    wr(kData, divider & 0xFF);
    wr(kIer, divider >> 8);
    wr(kLcr, lcr);
  }
};

TEST_F(UartModelTest, DividerLatchSitsBehindDlab) {
  wr(kIer, 0x05);
  wr(kLcr, 0x83);
  wr(kData, 0x34);  // divider low, not a character
  wr(kIer, 0x12);   // divider high, not the interrupt enable
  EXPECT_EQ(rd(kData), 0x34u);
  EXPECT_EQ(rd(kIer), 0x12u);
  wr(kLcr, 0x03);
  EXPECT_EQ(u.divisor(), 0x1234u);
  EXPECT_EQ(rd(kIer), 0x05u);
  EXPECT_EQ(u.output(), "");
  setLine(13, 0x03);
  wr(kData, 'A');
  EXPECT_EQ(u.output(), "A");
}

// Line settings the console cannot read: the byte is not delivered and the stop says why.
TEST_F(UartModelTest, WrongLineSettingsRefuseTheByte) {
  struct Case { uint32_t divider, lcr; const char* why; };
  const Case cases[] = {
      {0x1234, 0x03, "divider 4660 of a 24000000 Hz clock gives 322 baud, the console runs at 115200"},
      {156, 0x03, "gives 9615 baud"},                  // 9600 baud: the divider of another rate
      {12, 0x03, "gives 125000 baud"},                 // 8.5 % fast
      {0, 0x03, "no baud divider programmed"},
      {13, 0x02, "7 data bits"},
      {13, 0x0B, "odd parity"},
      {13, 0x07, "2 (1.5) stop bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    setLine(c.divider, c.lcr);
    wr(kData, 'x');
    EXPECT_EQ(u.output(), "");
    EXPECT_EQ(m.lastStop().reason, korvsim::StopReason::ModelStop);
    EXPECT_THAT(m.lastStop().message, ::testing::HasSubstr(c.why));
  }
  setLine(13, 0x03);
  wr(kData, 'y');
  EXPECT_EQ(u.output(), "y");
}

TEST_F(UartModelTest, TransmitFifoFillsAndDrainsOnTheVirtualClock) {
  m.setSetting("uart.tx_fifo_depth", "8");
  m.setSetting("uart.tx_ticks_per_byte", "100");
  m.powerOn();   // the settings take effect at the first use after power-on
  setLine(13, 0x03);
  wr(kFcr, 0x01);
  for (char c : std::string("0123456789")) wr(kData, static_cast<uint8_t>(c));
  EXPECT_EQ(u.txDropped(), 2u);  // the ninth and tenth found the FIFO full
  EXPECT_EQ(rd(kTxLevel), 8u);
  EXPECT_EQ(rd(kStatus) & 0x6u, 0u);  // neither "not full" nor "empty"
  EXPECT_EQ(rd(kLsr) & 0x60u, 0u);
  m.advanceTicks(250);
  EXPECT_EQ(u.transmitted(), "01");
  EXPECT_NE(rd(kStatus) & 0x2u, 0u);  // room again
  m.advanceTicks(1000);
  EXPECT_EQ(u.transmitted(), "01234567");
  EXPECT_EQ(rd(kLsr) & 0x60u, 0x60u);
  EXPECT_EQ(rd(kStatus) & 0x4u, 0x4u);
}

TEST_F(UartModelTest, FifoDisabledHoldsOneByte) {
  u.holdTransmitter(true);
  wr(kData, 'a');
  EXPECT_EQ(rd(kStatus) & 0x2u, 0u);
  wr(kData, 'b');
  EXPECT_EQ(u.txDropped(), 1u);
  u.holdTransmitter(false);
  EXPECT_EQ(u.output(), "a");
}

TEST_F(UartModelTest, ResetsDiscardWhatWasNotSent) {
  wr(kFcr, 0x01);
  u.holdTransmitter(true);
  wr(kData, 'x');
  wr(kFcr, 0x01 | 0x04);  // TX FIFO reset
  EXPECT_EQ(rd(kTxLevel), 0u);
  wr(kData, 'y');
  wr(kReset, 7);          // the whole UART
  wr(kReset, 0);
  EXPECT_EQ(rd(kTxLevel), 0u);
  EXPECT_EQ(u.fifoCtrl(), 0u);
  u.holdTransmitter(false);
  EXPECT_EQ(u.output(), "");
}

TEST_F(UartModelTest, ReceivedBytesArriveAtTheirTime) {
  uint64_t t = m.ticks();
  u.injectRx("hi", t + 1000, 500);
  EXPECT_EQ(rd(kLsr) & 1u, 0u);
  m.advanceTicks(1000);
  EXPECT_EQ(rd(kLsr) & 1u, 1u);
  EXPECT_EQ(rd(kRxLevel), 1u);
  EXPECT_EQ(rd(kData), uint32_t('h'));
  EXPECT_EQ(rd(kLsr) & 1u, 0u);
  m.advanceTicks(500);
  EXPECT_NE(rd(kStatus) & 0x8u, 0u);
  EXPECT_EQ(rd(kData), uint32_t('i'));
  EXPECT_EQ(u.rxPending(), 0u);
}

TEST_F(UartModelTest, CaptureSurvivesAChipSoftReset) {
  wr(kFcr, 0x01);
  wr(kLcr, 0x03);
  u.holdTransmitter(true);
  wr(kData, 'r');
  u.injectRx("k", m.ticks() + 5000);
  m.softReset();
  EXPECT_EQ(u.lineCtrl(), 0u);
  EXPECT_EQ(u.fifoCtrl(), 0u);
  EXPECT_EQ(u.output(), "r");
  EXPECT_EQ(u.rxPending(), 1u);
}

TEST_F(UartModelTest, OnlyTheBlocksRegistersExist) {
  EXPECT_FALSE(m.busRead(kBase + 0x20, 4).has_value());
  EXPECT_EQ(m.lastStop().reason, korvsim::StopReason::UnknownRegister);
}

}  // namespace
