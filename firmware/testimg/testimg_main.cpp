// The test image's program: sets UART 0's line and prints one line on it by writing the transmit
// holding register directly, then returns to the start code, which stops.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

namespace {
constexpr uintptr_t kUart0 = 0xE8005000;
constexpr uintptr_t kThr = 0x00;           // transmit holding register
constexpr uintptr_t kLsr = 0x14;           // line status register
constexpr uint32_t kLsrThrEmpty = 1u << 5; // transmit holding register empty
constexpr uintptr_t kIer = 0x04;           // interrupt enable (divider high byte with DLAB)
constexpr uintptr_t kLcr = 0x0C;           // line control
constexpr uint32_t kLcrDlab = 1u << 7, kLcr8N1 = 3;

void PutChar(char c) {
  auto* lsr = reinterpret_cast<volatile uint32_t*>(kUart0 + kLsr);
  auto* thr = reinterpret_cast<volatile uint32_t*>(kUart0 + kThr);
  while ((*lsr & kLsrThrEmpty) == 0) {
  }
  *thr = static_cast<uint8_t>(c);
}
}  // namespace

extern "C" void korvtest_puts(const char* s) {
  while (*s) PutChar(*s++);
}

// UART 0 as the console expects it: 115200 baud from the 24 MHz reference (divider 13), 8N1.
extern "C" void korvtest_uart0_line(void) {
  auto reg = [](uintptr_t off) { return reinterpret_cast<volatile uint32_t*>(kUart0 + off); };
  *reg(kLcr) = kLcrDlab;
  *reg(kThr) = 13;   // divider low byte
  *reg(kIer) = 0;    // divider high byte
  *reg(kLcr) = kLcr8N1;
}

extern "C" void korvtest_hello(void) {
  korvtest_uart0_line();
  korvtest_puts("korvsoc: hello from core 0 of the emulated SoC\r\n");
}

// errno lives in thread-local storage (picolibc, local-exec model): strtol's ERANGE shows whether
// TPIDR_EL0 points at the image's TLS block.
extern "C" int korvtest_strtol_errno(const char* s, long* value) {
  errno = 0;
  *value = strtol(s, nullptr, 0);
  return errno;
}

// ---- helpers of the timer and standby tests --------------------------------------------------
#include "KorvRTSL_GIC.h"
#include "KorvRTSL_Timer.h"

extern "C" void korvtest_nothing(void) {}

// A wake-up line for the standby: timer 0 one-shot after 1 ms, its interrupt routed to core 0
// and enabled.
extern "C" void korvtest_standby_wake_timer0(void) {
  static const KORV_INT_CONFIG_s Config = {KORV_INT_HIGH_LEVEL_TRIGGER, KORV_INT_IRQ, 1, Timer_ISR0};
  _KorvRTSL_TimerCtrl[KORV_TIMER0].Config.CounterVal = 1000;
  _KorvRTSL_TimerCtrl[KORV_TIMER0].Config.IntervalVal = 0;
  (void)KorvRTSL_GicIsrHook(KORV_INT_SPI_ID32_TIMER0, &Config);
  KorvRTSL_TimerHandleCoreFreqChange();
  KorvCSL_TimerEnableInt(KORV_TIMER0);
  (void)KorvRTSL_GicIntEnable(KORV_INT_SPI_ID32_TIMER0);
}
