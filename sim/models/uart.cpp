/*
 * Models a UART that does its work only when it is used: sync() works out from the machine's tick
 * count which queued bytes have left and which scheduled bytes have arrived. Register reads and
 * writes call it before they touch any state, so they see the FIFOs as of the current tick. Sent
 * bytes go from write() through txFifo_ to sent_, and reach the console and the back ends as they
 * enter the FIFO. Received bytes go from injectRx() through rxSchedule_ to rxFifo_ and leave
 * through read().
 */
#include "uart.h"

#include <algorithm>
#include <cstdio>

#include <korvsim/machine.h>

namespace korvsim::models {

namespace {
// Register offsets.
enum : uint64_t {
  // Offset 0x08 is two registers: a read gives iir(), a write goes to the FIFO control value fcr_.
  kData = 0x00, kIer = 0x04, kIir = 0x08, kLcr = 0x0C, kMcr = 0x10, kLsr = 0x14, kMsr = 0x18,
  kDma = 0x28, kUsr = 0x7C, kTfl = 0x80, kRfl = 0x84, kSrr = 0x88, kHtx = 0xA4, kRxTrig = 0xAC,
  kTxTrig = 0xB0, kCpr = 0xF4, kUcv = 0xF8, kCtr = 0xFC,
};
constexpr uint32_t kLcrDlab = 1u << 7;
constexpr uint32_t kFcrEnable = 1u << 0, kFcrRxReset = 1u << 1, kFcrTxReset = 1u << 2;
constexpr uint32_t kIerRx = 1u << 0, kIerTx = 1u << 1, kIerLine = 1u << 2, kIerModem = 1u << 3;
constexpr uint32_t kCompVersion = 0x3430312A;   // component version word
constexpr uint32_t kPeripheralId = 0x44570110;  // component type word
}  // namespace

// The channel indexes kBase, so it must be below kChannels.
Uart::Uart(unsigned channel)
    : BlockModel("uart" + std::to_string(channel), kBase[channel], kSize), channel_(channel) {}

void Uart::powerOn() {
  // Makes the next sync() read the settings again, which lets a machine be configured after this
  // call.
  settingsRead_ = false;
  resetRegisters();
  rxSchedule_.clear();
  for (auto& b : backEnds_) b->powerOn();
  sent_.clear();
  dropped_ = 0;
  hold_ = false;
}

void Uart::softReset() {
  // Must come before the register reset, which discards whatever is still in txFifo_.
  flush();
  resetRegisters();
}

void Uart::resetRegisters() {
  // A zero divider makes lineFault() refuse data until the code programs one, and a zero fcr_ cuts
  // the transmit capacity to one byte.
  dll_ = dlh_ = ier_ = fcr_ = lcr_ = mcr_ = msr_ = dma_ = srr_ = htx_ = rxTrig_ = txTrig_ = 0;
  overrun_ = false;
  discardTx();
  rxFifo_.clear();
}

void Uart::discardTx() {
  txFifo_.clear();
  // Restarts the byte timer, so the time spent on a discarded byte is not credited to the next
  // one.
  txStart_ = machine().ticks();
}

unsigned Uart::txCapacity() const { return (fcr_ & kFcrEnable) ? depth_ : 1; }

// What keeps the console from reading the line as sent: a baud rate off the console's by more
// than 3 % (UART clock / (16 x divider); no divider sends nothing), a word other than 8 data
// bits, no parity, 1 stop bit. Empty when the line matches.
std::string Uart::lineFault() const {
  char buf[160];
  const uint32_t div = divisor();
  if (div == 0) return "no baud divider programmed (the line does not run)";
  const double baud = double(clockHz_) / (16.0 * div);
  // With the defaults the accepted range is 111744 to 118656 baud: divider 13 gives 24000000 / 208
  // = 115385 and passes, divider 12 gives 125000 and fails.
  if (baud < 0.97 * double(consoleBaud_) || baud > 1.03 * double(consoleBaud_)) {
    std::snprintf(buf, sizeof buf, "divider %u of a %llu Hz clock gives %.0f baud, the console runs at %llu",
                  div, static_cast<unsigned long long>(clockHz_), baud,
                  static_cast<unsigned long long>(consoleBaud_));
    return buf;
  }
  if ((lcr_ & 3) != 3 || (lcr_ & (1u << 2)) || (lcr_ & (1u << 3))) {
    std::snprintf(buf, sizeof buf, "line control 0x%02x: %u data bits, %s parity, %s stop bits; the console expects 8N1",
                  lcr_ & 0xFF, 5 + (lcr_ & 3), (lcr_ & 8) ? ((lcr_ & 0x10) ? "even" : "odd") : "no",
                  (lcr_ & 4) ? "2 (1.5)" : "1");
    return buf;
  }
  return {};
}

// The settings take effect at the first use after power-on (a machine is configured after it
// is made, and its models are powered on when it is made).
void Uart::readSettings() {
  settingsRead_ = true;
  // The lower bounds of 1 here and below keep a zero or negative setting from becoming a FIFO that
  // holds nothing or a huge unsigned number.
  depth_ = static_cast<unsigned>(
      std::clamp<int64_t>(machine().settingInt("uart.tx_fifo_depth", kDefaultFifoDepth), 1, 4096));
  clockHz_ = static_cast<uint64_t>(std::max<int64_t>(1, machine().settingInt("uart.clock_hz", int64_t(kDefaultClockHz))));
  consoleBaud_ = static_cast<uint64_t>(std::max<int64_t>(1, machine().settingInt("uart.console_baud", int64_t(kDefaultConsoleBaud))));
  ticksPerByte_ = static_cast<uint64_t>(std::max<int64_t>(
      1, machine().settingInt("uart.tx_ticks_per_byte", static_cast<int64_t>(kDefaultTicksPerByte))));
}

// Brings both FIFOs up to the current virtual time.
void Uart::sync() {
  if (!settingsRead_) readSettings();
  uint64_t now = machine().ticks();
  // The empty check also means that time spent idle never counts towards the next byte.
  if (now < txStart_ || txFifo_.empty() || hold_ || (htx_ & 1)) {
    txStart_ = now;  // idle or halted: the head byte starts when the line runs again
  } else {
    // Advancing txStart_ by whole byte times, not to now, keeps the remainder. At 16 ticks a byte,
    // a start at 100 and a call at 140 send two bytes and leave txStart_ at 132, so the third is
    // due at 148.
    while (!txFifo_.empty() && now - txStart_ >= ticksPerByte_) {
      sent_.push_back(static_cast<char>(txFifo_.front()));
      txFifo_.pop_front();
      txStart_ += ticksPerByte_;
    }
    if (txFifo_.empty()) txStart_ = now;
  }
  // The schedule is sorted by tick, so the loop can stop at the first future byte. Bytes due while
  // the FIFO is full are lost: if 20 fall due between two calls with an empty FIFO of depth 16, 16
  // are kept, 4 are dropped and the overrun flag is set.
  while (!rxSchedule_.empty() && rxSchedule_.front().tick <= now) {
    if (rxFifo_.size() < depth_) rxFifo_.push_back(rxSchedule_.front().byte);
    else overrun_ = true;
    rxSchedule_.pop_front();
  }
}

// Needs no sync(): that only moves bytes from txFifo_ to the end of sent_, so the joined string is
// the same before and after.
std::string Uart::output() const {
  std::string s = sent_;
  s.append(txFifo_.begin(), txFifo_.end());
  return s;
}

std::string Uart::transmitted() {
  sync();
  return sent_;
}

void Uart::clearOutput() {
  sync();
  sent_.clear();
}

void Uart::flush() {
  sync();
  // Moves the queue regardless of byte times, and also when the transmitter is held or halted.
  sent_.append(txFifo_.begin(), txFifo_.end());
  discardTx();
}

size_t Uart::txPending() {
  sync();
  return txFifo_.size();
}

void Uart::holdTransmitter(bool hold) {
  // Settles the bytes due under the old hold state first. On release this sets txStart_ to now, so
  // the head byte takes its full time from there.
  sync();
  hold_ = hold;
}

void Uart::injectRx(std::string_view bytes, std::optional<uint64_t> atTick,
                    uint64_t ticksBetween) {
  uint64_t t = atTick.value_or(machine().ticks());
  for (char c : bytes) {
    RxByte rb{t, static_cast<uint8_t>(c)};
    // upper_bound places a byte after those with the same tick, so a string injected with
    // ticksBetween 0 keeps its order, and separate injections may overlap in time.
    auto it = std::upper_bound(rxSchedule_.begin(), rxSchedule_.end(), rb,
                               [](const RxByte& a, const RxByte& b) { return a.tick < b.tick; });
    rxSchedule_.insert(it, rb);
    t += ticksBetween;
  }
}

UartBackEnd& Uart::attach(std::unique_ptr<UartBackEnd> backEnd) {
  backEnds_.push_back(std::move(backEnd));
  // The reference stays valid when more back ends are attached, because the vector moves the
  // pointers and not the objects.
  return *backEnds_.back();
}

uint64_t Uart::now() const { return machine().ticks(); }

void Uart::send(std::string_view bytes, uint64_t atTick, uint64_t ticksBetween) {
  injectRx(bytes, atTick, ticksBetween);
}

std::optional<uint64_t> Uart::lastArrival() const {
  if (rxSchedule_.empty()) return std::nullopt;
  // The last entry has the latest tick because injectRx() keeps the schedule sorted.
  return rxSchedule_.back().tick;
}

// Interrupt identification: the highest-priority enabled cause, bits 7:6 set with the FIFOs on.
uint32_t Uart::iir() const {
  uint32_t fifoBits = (fcr_ & kFcrEnable) ? 0xC0 : 0;
  // The order of these tests is the priority: with an overrun and received data both enabled and
  // pending, the code reads 6, and 4 only once the overrun flag is cleared.
  if ((ier_ & kIerLine) && overrun_) return fifoBits | 6;
  if ((ier_ & kIerRx) && !rxFifo_.empty()) return fifoBits | 4;
  if ((ier_ & kIerTx) && txFifo_.empty()) return fifoBits | 2;
  if ((ier_ & kIerModem) && (msr_ & 0x0F)) return fifoBits | 0;
  return fifoBits | 1;  // nothing pending
}

uint32_t Uart::lsr() const {
  uint32_t v = 0;
  if (!rxFifo_.empty()) v |= 1u << 0;            // data ready
  if (overrun_) v |= 1u << 1;                    // overrun
  // Both bits go together because a byte stays in txFifo_ until its time on the wire is over.
  if (txFifo_.empty()) v |= (1u << 5) | (1u << 6);  // TX FIFO empty, transmitter empty
  return v;
}

uint32_t Uart::usr() const {
  uint32_t v = 0;
  if (!txFifo_.empty()) v |= 1u << 0;               // busy
  if (txFifo_.size() < txCapacity()) v |= 1u << 1;  // TX FIFO not full
  if (txFifo_.empty()) v |= 1u << 2;                // TX FIFO empty
  if (!rxFifo_.empty()) v |= 1u << 3;               // RX FIFO not empty
  if (rxFifo_.size() >= depth_) v |= 1u << 4;       // RX FIFO full
  return v;
}

bool Uart::known(uint64_t off, unsigned size) const {
  // An access must lie within one 4-byte register: 2 bytes at offset 2 pass, 2 bytes at offset 3
  // do not.
  if (size == 0 || size > 4 || (off & 3) + size > 4) return false;
  switch (off & ~uint64_t(3)) {
    case kData: case kIer: case kIir: case kLcr: case kMcr: case kLsr: case kMsr: case kDma:
    case kUsr: case kTfl: case kRfl: case kSrr: case kHtx: case kRxTrig: case kTxTrig:
    case kCpr: case kUcv: case kCtr:
      return true;
    default:
      return false;
  }
}

std::optional<uint64_t> Uart::read(uint64_t offset, unsigned size) {
  if (!known(offset, size)) return std::nullopt;
  sync();
  uint32_t v = 0;
  switch (offset & ~uint64_t(3)) {
    case kData:
      if (lcr_ & kLcrDlab) {
        v = dll_;
      } else if (!rxFifo_.empty()) {
        // Reading data consumes the byte; with nothing received the read gives 0.
        v = rxFifo_.front();
        rxFifo_.pop_front();
      }
      break;
    case kIer: v = (lcr_ & kLcrDlab) ? dlh_ : ier_; break;
    case kIir: v = iir(); break;
    case kLcr: v = lcr_; break;
    case kMcr: v = mcr_; break;
    case kLsr:
      v = lsr();
      // Cleared only after lsr() has put the flag in v, so an overrun is reported by one read.
      overrun_ = false;
      if (rxFifo_.empty() && rxSchedule_.empty()) idleStatusReads_++;
      break;
    case kMsr: v = msr_; msr_ &= ~0x0Fu; break;  // read clears the delta bits
    case kDma: v = dma_; break;
    case kUsr:
      v = usr();
      if (rxFifo_.empty() && rxSchedule_.empty()) idleStatusReads_++;
      break;
    case kTfl: v = static_cast<uint32_t>(txFifo_.size()); break;
    case kRfl: v = static_cast<uint32_t>(rxFifo_.size()); break;
    case kSrr: v = srr_; break;
    case kHtx: v = htx_; break;
    case kRxTrig: v = rxTrig_; break;
    case kTxTrig: v = txTrig_; break;
    case kCpr: v = (depth_ / 16) << 16; break;  // FIFO depth in units of 16
    case kUcv: v = kCompVersion; break;
    case kCtr: v = kPeripheralId; break;
  }
  // Narrow reads pick their bytes out of the full register: at depth 16 the register at 0xF4 is
  // 0x10000, and a one-byte read at 0xF6 shifts by 16 and gives 1.
  unsigned shift = 8 * static_cast<unsigned>(offset & 3);
  uint64_t mask = (size == 4) ? 0xFFFFFFFFull : ((1ull << (8 * size)) - 1);
  return (v >> shift) & mask;
}

bool Uart::write(uint64_t offset, unsigned size, uint64_t value) {
  if (!known(offset, size)) return false;
  sync();
  unsigned shift = 8 * static_cast<unsigned>(offset & 3);
  uint32_t mask = (size == 4) ? 0xFFFFFFFFu
                              : static_cast<uint32_t>(((1ull << (8 * size)) - 1) << shift);
  // Replaces only the bytes the access covers: a one-byte write at 0x0D has mask 0xFF00 and leaves
  // the other three bytes of the line control value alone.
  auto merge = [&](uint32_t old) {
    return (old & ~mask) | ((static_cast<uint32_t>(value) << shift) & mask);
  };

  switch (offset & ~uint64_t(3)) {
    case kData:
      if (lcr_ & kLcrDlab) {
        dll_ = merge(dll_);
      } else if (shift == 0) {
        // Checked before the capacity, so a byte refused here is neither queued nor counted as
        // written or dropped.
        if (std::string why = lineFault(); !why.empty()) {
          // The terminal at the other end would see garbage: the byte is not delivered.
          char msg[64];
          std::snprintf(msg, sizeof msg, "%s: byte 0x%02x not delivered: ", name().c_str(),
                        static_cast<unsigned>(value & 0xFF));
          machine().requestStop(StopReason::ModelStop, msg + why);
        } else if (txFifo_.size() < txCapacity()) {
          if (txFifo_.empty()) txStart_ = machine().ticks();
          uint8_t byte = static_cast<uint8_t>(value);
          txFifo_.push_back(byte);
          bytesWritten_++;
          machine().emitConsole(channel_, byte);
          // A back end may answer from inside this call: send() only adds to rxSchedule_, and the
          // reply enters the receive FIFO at a later sync().
          for (auto& b : backEnds_) b->byteOut(*this, byte);
        } else {
          ++dropped_;
        }
      }
      break;
    case kIer:
      if (lcr_ & kLcrDlab) dlh_ = merge(dlh_);
      else ier_ = merge(ier_);
      break;
    case kIir: {  // FIFO control; the reset bits clear themselves
      uint32_t fcr = merge(fcr_);
      if (fcr & kFcrRxReset) rxFifo_.clear();
      if (fcr & kFcrTxReset) discardTx();
      fcr_ = fcr & ~(kFcrRxReset | kFcrTxReset);
      break;
    }
    case kLcr: lcr_ = merge(lcr_); break;
    case kMcr: mcr_ = merge(mcr_); break;
    case kMsr: msr_ = merge(msr_); break;
    case kDma: dma_ = merge(dma_); break;
    case kSrr: {
      // Merged before resetRegisters() zeroes srr_ and stored after it, so the register reads back
      // the value written.
      uint32_t srr = merge(srr_);
      if (srr & 1) resetRegisters();  // the whole UART, FIFOs included
      if (srr & 2) { rxFifo_.clear(); overrun_ = false; }
      if (srr & 4) discardTx();
      srr_ = srr;
      break;
    }
    // While bit 0 is set, sync() sends nothing. The sync() at the top of this write has already
    // settled the bytes due before the change.
    case kHtx: htx_ = merge(htx_); break;
    case kRxTrig: rxTrig_ = merge(rxTrig_); break;
    case kTxTrig: txTrig_ = merge(txTrig_); break;
    // Reached by the offsets known() accepts that have no case above: the status, FIFO level and
    // identification registers.
    default: {
      char msg[128];
      std::snprintf(msg, sizeof msg, "%s: write 0x%llx to read-only register +0x%02llx",
                    name().c_str(), static_cast<unsigned long long>(value),
                    static_cast<unsigned long long>(offset));
      machine().requestStop(StopReason::ModelStop, msg);
      break;
    }
  }
  return true;
}

}  // namespace korvsim::models

// Builds one model per channel, named uart0 to uart2.
KORVSIM_REGISTER_MODELS(uart, [](korvsim::Machine&) {
  std::vector<std::unique_ptr<korvsim::BlockModel>> v;
  for (unsigned ch = 0; ch < korvsim::models::Uart::kChannels; ++ch)
    v.push_back(std::make_unique<korvsim::models::Uart>(ch));
  return v;
});
