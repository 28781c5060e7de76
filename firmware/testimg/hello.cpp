// The test image's program: prints one line on UART 0 by writing the transmit holding register
// directly, then returns to the start code, which stops.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

namespace {
constexpr uintptr_t kUart0 = 0xE8005000;
constexpr uintptr_t kThr = 0x00;           // transmit holding register
constexpr uintptr_t kLsr = 0x14;           // line status register
constexpr uint32_t kLsrThrEmpty = 1u << 5; // transmit holding register empty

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

extern "C" void korvtest_hello(void) {
  korvtest_puts("korvsoc: hello from core 0 of the emulated SoC\r\n");
}

// errno lives in thread-local storage (picolibc, local-exec model): strtol's ERANGE shows whether
// TPIDR_EL0 points at the image's TLS block.
extern "C" int korvtest_strtol_errno(const char* s, long* value) {
  errno = 0;
  *value = strtol(s, nullptr, 0);
  return errno;
}
