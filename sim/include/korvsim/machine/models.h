// The Machine's block models (one per register block, found by name or by address) and the
// settings they and the runs read (boot straps, NAND image path, fault injection, ...). A facet of
// korvsim::Machine (see state.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <korvsim/block_model.h>
#include <korvsim/machine/state.h>

namespace korvsim {

class MachineModels : protected virtual MachineState {
public:
  // ---- Block models ----
  BlockModel& addModel(std::unique_ptr<BlockModel> model);  // throws on overlap / outside windows
  BlockModel* findModel(std::string_view name) const;
  template <class T> T* model(std::string_view name) const {
    return dynamic_cast<T*>(findModel(name));
  }
  template <class T> T& requireModel(std::string_view name) const {
    T* p = model<T>(name);
    if (!p) throw Error("no block model named '" + std::string(name) + "' of the requested type");
    return *p;
  }
  BlockModel* modelAt(uint64_t addr) const;
  std::vector<BlockModel*> models() const;

  // ---- Settings ----
  void setSetting(const std::string& key, std::string value);
  std::string setting(const std::string& key, const std::string& fallback = "") const;
  int64_t settingInt(const std::string& key, int64_t fallback = 0) const;
  bool hasSetting(const std::string& key) const;

protected:
  MachineModels() = default;
  ~MachineModels() = default;
};

}  // namespace korvsim
