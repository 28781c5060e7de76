/*
 * Watches each byte the UART sends and answers the prompt at the front of the queue with its line.
 * Only one prompt is looked for at a time, in a sliding tail of the output.
 */
#include "uart_script.h"

#include <algorithm>
#include <memory>

namespace korvsim::models {

UartScript& UartScript::on(Uart& uart) {
  if (UartScript* s = uart.backEnd<UartScript>()) return *s;
  return static_cast<UartScript&>(uart.attach(std::make_unique<UartScript>()));
}

void UartScript::replyAfter(std::string_view prompt, std::string_view line, uint64_t ticksBetween) {
  replies_.push_back({std::string(prompt), std::string(line), ticksBetween});
}

void UartScript::powerOn() {
  replies_.clear();
  tail_.clear();
}

void UartScript::byteOut(UartLine& line, uint8_t byte) {
  if (replies_.empty()) return;
  tail_.push_back(static_cast<char>(byte));
  const Reply& r = replies_.front();
  if (tail_.size() > r.prompt.size()) tail_.erase(0, tail_.size() - r.prompt.size());
  if (tail_ != r.prompt) return;
  // After whatever is still on its way, as on one line.
  uint64_t at = line.now();
  if (auto last = line.lastArrival()) at = std::max(at, *last + r.ticksBetween);
  // Copied because pop_front destroys the entry r refers to, while its line and spacing are still
  // needed below.
  const Reply reply = r;
  replies_.pop_front();
  line.send(filter_ ? filter_(reply.line) : reply.line, at, reply.ticksBetween);
  tail_.clear();
}

}  // namespace korvsim::models
