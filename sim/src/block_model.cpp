// Block-model base classes and the static registry.
#include <korvsim/block_model.h>
#include <korvsim/machine.h>

#include <map>

namespace korvsim {

BlockModel::BlockModel(std::string name, uint64_t base, uint64_t size)
    : name_(std::move(name)), base_(base), size_(size) {}
BlockModel::~BlockModel() = default;

// Keeps one array entry per byte of the block for the value, the reset value, the flags and the
// two write masks. No offset answers the bus until defineRegister marks it.
StorageModel::StorageModel(std::string name, uint64_t base, uint64_t size)
    : BlockModel(std::move(name), base, size), bytes_(size), reset_(size), flags_(size),
      readOnly_(size), writeOneToClear_(size) {}

// Spreads the register over its bytes, lowest first: width 4 with reset value 0x12345678 at offset
// 0x10 puts 0x78 at 0x10 and 0x12 at 0x13. Defining an offset again replaces its current value,
// flags and masks too.
void StorageModel::defineRegister(uint64_t offset, unsigned width, uint64_t resetValue,
                                  bool keepOnSoftReset, WriteMasks masks) {
  if (offset + width > size() || width == 0 || width > 8)
    throw Error("block '" + name() + "': register outside the block");
  if (masks.readOnly & masks.writeOneToClear)
    throw Error("block '" + name() + "': register bits both read-only and write-one-to-clear");
  for (unsigned i = 0; i < width; ++i) {
    // Bit 0 marks the byte as defined, bit 1 makes it survive softReset.
    flags_[offset + i] = 1 | (keepOnSoftReset ? 2 : 0);
    reset_[offset + i] = static_cast<uint8_t>(resetValue >> (8 * i));
    bytes_[offset + i] = reset_[offset + i];
    readOnly_[offset + i] = static_cast<uint8_t>(masks.readOnly >> (8 * i));
    writeOneToClear_[offset + i] = static_cast<uint8_t>(masks.writeOneToClear >> (8 * i));
  }
}

void StorageModel::defineRegisters(uint64_t offset, unsigned count, unsigned width,
                                   uint64_t resetValue) {
  for (unsigned i = 0; i < count; ++i) defineRegister(offset + uint64_t(i) * width, width, resetValue);
}

// Only bytes are checked, so an access may cover part of a register or span neighbours; one
// undefined byte refuses it.
bool StorageModel::isDefined(uint64_t offset, unsigned width) const {
  if (offset + width > size()) return false;
  for (unsigned i = 0; i < width; ++i)
    if (!(flags_[offset + i] & 1)) return false;
  return true;
}

// For models and tools: no definition check and no onRead, and bytes past the end of the block
// read as zero.
uint64_t StorageModel::peek(uint64_t offset, unsigned width) const {
  uint64_t v = 0;
  for (unsigned i = 0; i < width && offset + i < size(); ++i)
    v |= uint64_t(bytes_[offset + i]) << (8 * i);
  return v;
}

// Ignores the write masks and does not call onWrite, so a model can change bits that are read-only
// to the program.
void StorageModel::poke(uint64_t offset, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width && offset + i < size(); ++i)
    bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::optional<uint64_t> StorageModel::read(uint64_t offset, unsigned size) {
  if (!isDefined(offset, size)) return std::nullopt;
  uint64_t v = peek(offset, size);
  onRead(offset, size, v);
  return v;
}

bool StorageModel::write(uint64_t offset, unsigned size, uint64_t value) {
  if (!isDefined(offset, size)) return false;
  for (unsigned i = 0; i < size; ++i) {
    const uint8_t old = bytes_[offset + i], ro = readOnly_[offset + i], w1c = writeOneToClear_[offset + i];
    const uint8_t v = static_cast<uint8_t>(value >> (8 * i));
    // With old 0xA5, read-only 0xF0 and write-one-to-clear 0x03, writing 0x0D keeps 0xA0, clears
    // bit 0 and takes 0x0C from the value: the byte becomes 0xAC.
    bytes_[offset + i] = static_cast<uint8_t>((old & ro) | (old & w1c & ~v) | (v & ~(ro | w1c)));
  }
  // onWrite gets the value as written, not the merged one; peek gives what was stored.
  onWrite(offset, size, value);
  return true;
}

// Restores every byte, also those softReset keeps.
void StorageModel::powerOn() { bytes_ = reset_; }

void StorageModel::softReset() {
  for (size_t i = 0; i < bytes_.size(); ++i)
    if (!(flags_[i] & 2)) bytes_[i] = reset_[i];
}

namespace {
struct Entry {
  ModelFactory single;
  MultiModelFactory multi;
};
// A function-local static is built on first use, so a registration object constructed during
// another source file's static initialisation finds the map ready.
std::map<std::string, Entry>& registry() {
  static std::map<std::string, Entry> r;
  return r;
}
std::map<std::string, ModelWiring>& wirings() {
  static std::map<std::string, ModelWiring> w;
  return w;
}
}  // namespace

// A second single factory under the same name replaces the first; a multi factory under that name
// is held beside it.
ModelRegistration::ModelRegistration(const char* name, ModelFactory factory) {
  registry()[name].single = std::move(factory);
}
ModelRegistration::ModelRegistration(const char* name, MultiModelFactory factory) {
  registry()[name].multi = std::move(factory);
}

WiringRegistration::WiringRegistration(const char* name, ModelWiring wiring) {
  wirings()[name] = std::move(wiring);
}

std::vector<std::string> registeredModelFactories() {
  std::vector<std::string> names;
  for (auto& [n, e] : registry()) names.push_back(n);
  return names;
}

// Used by Machine: instantiate every registered model, in name order.
std::vector<std::unique_ptr<BlockModel>> instantiateRegisteredModels(Machine& m) {
  std::vector<std::unique_ptr<BlockModel>> out;
  for (auto& [n, e] : registry()) {
    if (e.single) {
      // A factory may return null to leave its model out of this machine.
      if (auto p = e.single(m)) out.push_back(std::move(p));
    }
    if (e.multi) {
      for (auto& p : e.multi(m))
        if (p) out.push_back(std::move(p));
    }
  }
  return out;
}

// Used by Machine, once the registered models are in: connect their lines.
void runRegisteredWirings(Machine& m) {
  // Runs in name order, so a wiring cannot count on one with a later name having run.
  for (auto& [n, w] : wirings()) w(m);
}

}  // namespace korvsim
