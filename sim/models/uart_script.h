// The console script: a back end of a UART line that types lines the way a person does, each
// once its prompt has appeared on the console.
//
//   auto& script = korvsim::models::UartScript::on(m.requireModel<korvsim::models::Uart>("uart0"));
//   script.replyAfter("\r\nkrvboot> ", "poweroff\r", 200);
//
// Replies are taken in order, each after its own prompt: once the code has written `prompt` (the
// end of what it sent since the previous reply matches), `line` arrives after whatever is still on
// its way in, one byte every ticksBetween. A power-on of the UART drops the replies not yet sent.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "uart.h"

namespace korvsim::models {

class UartScript : public UartBackEnd {
public:
  // The script on this UART's line, attached the first time it is asked for.
  static UartScript& on(Uart& uart);

  void replyAfter(std::string_view prompt, std::string_view line, uint64_t ticksBetween = 0);
  size_t repliesPending() const { return replies_.size(); }
  // Sees each reply line as its prompt appears and returns what is sent instead (the runner
  // refuses shell lines there).
  void setReplyFilter(std::function<std::string(const std::string&)> filter) { filter_ = std::move(filter); }

  void powerOn() override;
  void byteOut(UartLine& line, uint8_t byte) override;

private:
  struct Reply {
    std::string prompt, line;
    uint64_t ticksBetween;
  };
  std::deque<Reply> replies_;
  std::function<std::string(const std::string&)> filter_;
  std::string tail_;  // the last bytes written, to match the next reply's prompt
};

}  // namespace korvsim::models
