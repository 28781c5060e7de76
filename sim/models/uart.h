// UART model: the three console UARTs (0xE8005000, 0xE0032000, 0xE0033000), 16550-style.
//
//   - DLAB (line control bit 7) switches offsets 0x00 / 0x04 between data / interrupt enable and
//     the divider latch (low / high byte).
//   - The transmit FIFO has a set depth and sends one byte every set number of virtual-clock
//     ticks, so a fast writer sees "TX FIFO not full" (status bit 1) drop and come back; a byte
//     written while the FIFO is full is lost (counted in txDropped()).
//   - Every byte the code places in the transmit FIFO is captured in order per channel and goes
//     to the machine's console sink as it enters the FIFO (the runner shows UART 0 live). A FIFO
//     or UART reset discards what has not been sent yet.
//   - Received bytes are injected at chosen virtual times; they enter the receive FIFO when the
//     clock reaches that time (line status bit 0, status bit 3, data at 0x00).
//   - What sits on the other end of the line is a back end (UartBackEnd): it sees each byte the
//     code places in the transmit FIFO and sends bytes in at chosen times through UartLine. The
//     console script (prompts and replies, uart_script.h) is one.
//
// Settings (read at the first use after power-on):
//   uart.tx_fifo_depth       FIFO depth in bytes, transmit and receive (default 16)
//   uart.tx_ticks_per_byte   virtual-clock ticks one byte takes on the wire (default 16)
//   uart.clock_hz            the UART clock the divider divides (default 24 MHz, the reference)
//   uart.console_baud        the rate the console on the line expects (default 115200)
//
// A byte written while the line settings do not match the console's (baud rate off by more than
// 3 %, no divider, a word other than 8N1) is not delivered: the run stops, saying why.
// Only the register offsets of the block exist; any other offset, an access wider than 4 bytes
// or crossing a register, and a write to a read-only register stop the run.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <korvsim/block_model.h>

namespace korvsim::models {

// The terminal's end of a UART line: the virtual time, and the receive side a back end sends into.
class UartLine {
public:
  virtual uint64_t now() const = 0;
  // Bytes that arrive at virtual time atTick, one every ticksBetween.
  virtual void send(std::string_view bytes, uint64_t atTick, uint64_t ticksBetween) = 0;
  // The virtual time of the last byte still on its way in, if any.
  virtual std::optional<uint64_t> lastArrival() const = 0;

protected:
  ~UartLine() = default;
};

// What is on the other end of a UART line.
class UartBackEnd {
public:
  virtual ~UartBackEnd() = default;
  // The UART powered on: the line starts afresh.
  virtual void powerOn() {}
  // A byte the code placed in the transmit FIFO (as it enters the FIFO).
  virtual void byteOut(UartLine& line, uint8_t byte) = 0;
};

class Uart : public BlockModel, private UartLine {
public:
  static constexpr unsigned kChannels = 3;
  static constexpr uint64_t kBase[kChannels] = {0xE8005000, 0xE0032000, 0xE0033000};
  static constexpr uint64_t kSize = 0x1000;
  static constexpr unsigned kDefaultFifoDepth = 16;
  static constexpr uint64_t kDefaultTicksPerByte = 16;
  static constexpr uint64_t kDefaultClockHz = 24'000'000;   // the reference clock UartInit selects
  static constexpr uint64_t kDefaultConsoleBaud = 115200;

  explicit Uart(unsigned channel);

  std::optional<uint64_t> read(uint64_t offset, unsigned size) override;
  bool write(uint64_t offset, unsigned size, uint64_t value) override;
  void powerOn() override;
  // Chip soft reset: the registers and FIFOs reset, but the capture, the bytes still queued (sent
  // first: the virtual clock does not run during the busy count before a reset) and the receive
  // bytes scheduled by the test survive, like the terminal on the other end of the line.
  void softReset() override;

  unsigned channel() const { return channel_; }

  // ---- Transmit side ----
  // Everything the code placed in the transmit FIFO since power-on (or clearOutput()) and that
  // was not discarded by a reset: the bytes already sent and those still queued.
  std::string output() const;
  // Only the bytes that have left the FIFO by the current virtual time.
  std::string transmitted();
  void clearOutput();
  // Sends what is still queued at once.
  void flush();
  size_t txPending();
  // Bytes written while the FIFO was full (lost on the line).
  uint64_t txDropped() const { return dropped_; }
  // Holds the transmitter: the FIFO stops draining (a stalled line).
  void holdTransmitter(bool hold);
  unsigned fifoDepth() {
    sync();
    return depth_;
  }
  uint64_t ticksPerByte() {
    sync();
    return ticksPerByte_;
  }

  // ---- Receive side ----
  // Queues bytes that arrive at virtual time atTick (default: now), one every ticksBetween.
  void injectRx(std::string_view bytes, std::optional<uint64_t> atTick = std::nullopt,
                uint64_t ticksBetween = 0);
  // Bytes injected and not yet read by the code (scheduled or in the receive FIFO).
  size_t rxPending() const { return rxSchedule_.size() + rxFifo_.size(); }
  // Reads of the line or UART status while nothing was received or on its way (a program that
  // polls for input), and bytes the code wrote to the transmit FIFO: together they tell a
  // program waiting for input from one that works.
  uint64_t idleStatusReads() const { return idleStatusReads_; }
  uint64_t bytesWritten() const { return bytesWritten_; }

  // ---- Back ends on the other end of the line ----
  // Attaches a back end (kept until the UART goes; each sees the bytes in the order attached).
  UartBackEnd& attach(std::unique_ptr<UartBackEnd> backEnd);
  // The attached back end of type T, or nullptr.
  template <class T> T* backEnd() const {
    for (const auto& b : backEnds_)
      if (T* t = dynamic_cast<T*>(b.get())) return t;
    return nullptr;
  }

  // ---- Register state, without side effects ----
  uint32_t divisor() const { return (dlh_ & 0xFF) << 8 | (dll_ & 0xFF); }
  uint32_t lineCtrl() const { return lcr_; }
  uint32_t modemCtrl() const { return mcr_; }
  uint32_t irqEnable() const { return ier_; }
  uint32_t fifoCtrl() const { return fcr_; }
  uint32_t dmaCtrl() const { return dma_; }

private:
  struct RxByte {
    uint64_t tick;
    uint8_t byte;
  };
  uint64_t now() const override;
  void send(std::string_view bytes, uint64_t atTick, uint64_t ticksBetween) override;
  std::optional<uint64_t> lastArrival() const override;
  void readSettings();
  void resetRegisters();
  void discardTx();
  void sync();
  bool known(uint64_t offset, unsigned size) const;
  std::string lineFault() const;
  unsigned txCapacity() const;
  uint32_t iir() const;
  uint32_t lsr() const;
  uint32_t usr() const;

  unsigned channel_;
  unsigned depth_ = kDefaultFifoDepth;
  uint64_t ticksPerByte_ = kDefaultTicksPerByte;
  uint64_t clockHz_ = kDefaultClockHz, consoleBaud_ = kDefaultConsoleBaud;
  bool settingsRead_ = false;
  bool hold_ = false;
  uint32_t dll_ = 0, dlh_ = 0, ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, msr_ = 0, dma_ = 0;
  uint32_t srr_ = 0, htx_ = 0, rxTrig_ = 0, txTrig_ = 0;
  bool overrun_ = false;
  std::deque<uint8_t> txFifo_;
  std::deque<uint8_t> rxFifo_;
  std::deque<RxByte> rxSchedule_;
  uint64_t txStart_ = 0;  // virtual time the byte at the FIFO head started on the line
  std::string sent_;      // bytes that left the FIFO
  uint64_t dropped_ = 0;
  uint64_t idleStatusReads_ = 0, bytesWritten_ = 0;
  std::vector<std::unique_ptr<UartBackEnd>> backEnds_;
};

}  // namespace korvsim::models
