// Console test fixture: the library test image with the programs' console start-up.
#pragma once

#include <korv_fixture.h>
#include <models/uart.h>

#include <cstring>
#include <string>
#include <string_view>

#include "KorvRTSL_UART.h"

namespace korvtest {

// 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control: the programs' console.
inline KORV_UART_CONFIG_s consoleConfig(uint32_t baud = 115200) {
  KORV_UART_CONFIG_s c;
  std::memset(&c, 0, sizeof c);
  c.BaudRate = baud;
  c.DataBit = KORV_UART_DATA_8;
  c.Parity = KORV_UART_PARITY_NONE;
  c.StopBit = KORV_UART_STOP_1;
  c.FlowCtrl = KORV_UART_FLOW_CTRL_NONE;
  return c;
}

class ConsoleTest : public TestImage {
protected:
  using Uart = korvsim::models::Uart;

  Uart& uart(unsigned channel) { return m.requireModel<Uart>("uart" + std::to_string(channel)); }
  int callInt(std::string_view fn, std::initializer_list<uint64_t> args = {}) {
    return static_cast<int32_t>(callOk(fn, args));
  }
  int configure(unsigned channel, const KORV_UART_CONFIG_s& cfg) {
    return callInt("KorvRTSL_UartConfig", {channel, m.placeBytes(&cfg, sizeof cfg)});
  }
  // The programs' start-up order: clocks, UART set-up, channel 0, 512-byte print buffer.
  void bringUpConsole() {
    ASSERT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);
    ASSERT_EQ(callInt("KorvRTSL_UartInit"), 0);
    ASSERT_EQ(configure(0, consoleConfig()), 0);
    printBuf = m.alloc(512);
    ASSERT_EQ(callInt("KorvRTSL_UartPrintfInit", {0, 512, printBuf}), 0);
  }
  // Everything channel 0 carried since the last call (queued bytes included), then a clean line.
  std::string takeConsole(unsigned channel = 0) {
    Uart& u = uart(channel);
    std::string s = u.output();
    u.flush();
    u.clearOutput();
    return s;
  }
  // Accesses to any UART since the trace was last cleared.
  size_t uartAccesses() const {
    size_t n = 0;
    for (const auto& r : m.trace())
      if (r.block.substr(0, 4) == "uart") ++n;
    return n;
  }

  uint64_t printBuf = 0;
};

}  // namespace korvtest
