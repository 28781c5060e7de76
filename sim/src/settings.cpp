// Settings (boot straps, NAND image path, fault injection, ...) and the console sink.
#include "machine_impl.h"

namespace korvsim {

void MachineModels::setSetting(const std::string& key, std::string value) { impl_->settings[key] = std::move(value); }
// The fallback stands in only for an absent key; a value stored as empty text comes back empty.
std::string MachineModels::setting(const std::string& key, const std::string& fallback) const {
  auto it = impl_->settings.find(key);
  return it == impl_->settings.end() ? fallback : it->second;
}
int64_t MachineModels::settingInt(const std::string& key, int64_t fallback) const {
  auto it = impl_->settings.find(key);
  if (it == impl_->settings.end()) return fallback;
  // Base 0 takes the radix from the prefix: "0x10" gives 16, "010" gives 8, "10" gives 10. Text
  // that doesn't start with a number throws instead of yielding the fallback.
  return std::stoll(it->second, nullptr, 0);
}
bool MachineModels::hasSetting(const std::string& key) const { return impl_->settings.count(key) != 0; }
void MachineTrace::setConsoleSink(ConsoleSink sink) { impl_->console = std::move(sink); }
void MachineTrace::emitConsole(unsigned channel, uint8_t byte) {
  // Calling an empty std::function would throw, so without a sink the byte is dropped.
  if (impl_->console) impl_->console(channel, byte);
}

}  // namespace korvsim
