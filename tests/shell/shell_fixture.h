// Fixture of the bootloader console tests: the test image with the NAND layer up and its tables
// laid out, the console on UART 0, and a way to type at the shell: the bytes are queued on UART
// 0's receive side at the line's pace, the shell opened, and the run ends at the closing
// "poweroff" (the power controller stops the machine).
#pragma once

#include "../flash/flash_fixture.h"
#include "models/uart.h"
#include "models/uart_script.h"

#include "KorvRTSL_UART.h"

#include <string>
#include <vector>

namespace shelltest {

constexpr uint64_t kTicksPerRxByte = 200;  // faster than the line, slower than the shell's poll

class ShellTest : public flashtest::FlashTest {
protected:
  using Uart = korvsim::models::Uart;

  ShellTest() : uart(m.requireModel<Uart>("uart0")) {}

  void SetUp() override {
    ASSERT_EQ(callInt("KorvRTSL_PllInit", {24000000, 0}), 0);
    ASSERT_EQ(callInt("KorvRTSL_UartInit"), 0);
    KORV_UART_CONFIG_s c{};
    c.BaudRate = 115200;
    c.DataBit = KORV_UART_DATA_8;
    c.Parity = KORV_UART_PARITY_NONE;
    c.StopBit = KORV_UART_STOP_1;
    c.FlowCtrl = KORV_UART_FLOW_CTRL_NONE;
    ASSERT_EQ(callInt("KorvRTSL_UartConfig", {0, m.placeBytes(&c, sizeof c)}), 0);
    ASSERT_EQ(callInt("KorvRTSL_UartPrintfInit", {0, 512, m.alloc(512)}), 0);
    bringUp();
    callOk("KorvRTSL_NandSetWritePtbFlag", {1});
    ASSERT_EQ(callInt("KorvRTSL_NandInitPtbBbt"), 0);
    callOk("KorvRTSL_NandSetWritePtbFlag", {0});
    takeConsole();
  }

  std::string takeConsole() {
    std::string s = uart.output();
    uart.flush();
    uart.clearOutput();
    return s;
  }

  // Opens the shell (BLD_Shell(1)) and types each line once the prompt is there, then
  // "poweroff\r"; returns the console.
  std::string typeLines(std::vector<std::string> lines) {
    takeConsole();
    lines.push_back("poweroff\r");
    for (const auto& l : lines) korvsim::models::UartScript::on(uart).replyAfter("\r\nkrvboot> ", l, kTicksPerRxByte);
    korvsim::CallOptions o;
    o.budget = 400'000'000;
    auto r = call("BLD_Shell", {1}, o);
    EXPECT_EQ(r.stop.reason, korvsim::StopReason::PowerOff) << r.stop.message;
    EXPECT_EQ(korvsim::models::UartScript::on(uart).repliesPending(), 0u);
    return takeConsole();
  }
  // The same with the lines of `input`, each ending after its CR or LF.
  std::string typeAtShell(const std::string& input) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t i = 0; i < input.size(); ++i)
      if (input[i] == '\r' || input[i] == '\n') {
        lines.push_back(input.substr(from, i + 1 - from));
        from = i + 1;
      }
    if (from < input.size()) lines.push_back(input.substr(from));
    return typeLines(lines);
  }

  // Runs one line through the dispatcher; returns the console.
  std::string runLine(const std::string& line) {
    takeConsole();
    uint64_t p = m.placeBytes(line.c_str(), line.size() + 1);
    callOk("BLD_ShellRunLine", {p});
    return takeConsole();
  }

  Uart& uart;
};

}  // namespace shelltest
