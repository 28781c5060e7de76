// Block models: the C++ stand-ins for the SoC's register blocks, and the registry through which
// they join every Machine.
//
// A block model claims one address range [base, base + size) inside one of the register windows
// (0xE0000000 4 MB, 0xE8000000 2 MB, 0xEC000000 4 MB, 0xF0000000 2 MB, 0xDFFE0000 64 KB) and is
// called for every CPU access to it. Writing a model:
//
//   // sim/models/wdt.cpp
//   #include <korvsim/block_model.h>
//   namespace {
//   class Wdt : public korvsim::StorageModel {
//   public:
//     Wdt() : StorageModel("wdt", 0xE800C000, 0x1000) {
//       defineRegisters(0x00, 4);          // four 32-bit registers, plain storage, reset value 0
//       defineRegister(0x10, 4, 0x1234);   // one register with a reset value
//     }
//   protected:
//     void onWrite(uint64_t off, unsigned size, uint64_t value) override {
//       if (off == 0x08 && value == 0x4755) machine().requestStop(korvsim::StopReason::SoftReset,
//                                                                  "watchdog reset");
//     }
//   };
//   }
//   KORVSIM_REGISTER_MODEL(wdt, [](korvsim::Machine&) { return std::make_unique<Wdt>(); });
//
// No shared file is edited to add a model: the sim core is linked as an object library, so the
// registration object of every file in sim/models/ is part of every executable.
//
// Rules the machine enforces for every model:
//   - read() returning std::nullopt, or write() returning false, means "this offset is not a
//     register of the block": the run stops with StopReason::UnknownRegister and a message naming
//     the block, offset, access size, direction, PC and nearest symbol.
//   - Accesses are 1, 2 or 4 bytes, the size the CPU instruction used; offset is relative to
//     base(). A 64-bit CPU access reaches the model as two 32-bit accesses, low word first
//     (Unicorn splits it); busRead/busWrite from DMA models may use 8.
//   - Every access is recorded in the Machine's trace (writes always; reads when enabled) with the
//     model's name, before read()/write() is called (so a stop raised inside the callback still
//     shows the access). Every access advances the virtual clock by Machine::kTicksPerMmioAccess.
//   - Models reach the rest of the system only through machine() (memory as a DMA master, the
//     clock, stop events, settings) and through their lines (lines.h): the interrupt, clock and
//     reset lines and peer links the SoC's wiring connects when the machine is built, not by
//     looking another model up by name while the code runs.
//   - A stop requested inside read()/write() ends the run after the current instruction; the
//     remaining accesses of that instruction's block no longer reach any model.
//   - The trace record's PC is the accessing instruction (found by decoding forward from the
//     start of Unicorn's translation block, which is all Unicorn reports).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <korvsim/lines.h>

namespace korvsim {

class Machine;

class BlockModel {
public:
  // name: the instance name tests use to fetch the model ("uart0", "rct", "nand", ...).
  BlockModel(std::string name, uint64_t base, uint64_t size);
  virtual ~BlockModel();
  BlockModel(const BlockModel&) = delete;
  BlockModel& operator=(const BlockModel&) = delete;

  const std::string& name() const { return name_; }
  uint64_t base() const { return base_; }
  uint64_t size() const { return size_; }

  // CPU (or DMA-master) access to base() + offset. See the rules above.
  virtual std::optional<uint64_t> read(uint64_t offset, unsigned size) = 0;
  virtual bool write(uint64_t offset, unsigned size, uint64_t value) = 0;

  // Power-on: every register takes its reset value. Called once when the model joins a machine
  // and again on Machine::powerOn().
  virtual void powerOn() {}
  // Chip soft reset (Machine::softReset()): by default the same as power-on; a model whose
  // registers survive a soft reset (the DRAM controller's scratch register) overrides this.
  virtual void softReset() { powerOn(); }
  // Power back after the chip powered itself down (Machine::restorePower()): by default the
  // same as power-on; a model of the always-on domain keeps its state.
  virtual void powerRestored() { powerOn(); }

  // Set by the Machine when the model is added; valid for the model's whole life.
  Machine& machine() const { return *machine_; }

  // The model's lines (members of it), in the order they were constructed.
  const std::vector<const Line*>& lines() const { return lines_; }

private:
  friend class MachineModels;
  friend class Line;
  std::string name_;
  uint64_t base_;
  uint64_t size_;
  Machine* machine_ = nullptr;
  std::vector<const Line*> lines_;
};

// Bits of a StorageModel register that a CPU write does not simply store (poke() stores them all).
struct WriteMasks {
  uint64_t readOnly = 0;         // a write keeps their stored value
  uint64_t writeOneToClear = 0;  // a write of 1 clears them, a write of 0 keeps them
};

// A model whose registers are plain storage that reads back what was written, unless the
// register's WriteMasks or a hook say otherwise. Only offsets declared with defineRegister()/defineRegisters() are known; any other
// offset fails the run. Storage is per byte, so byte/half/word/dword accesses inside declared
// registers all work (little-endian). An access that straddles into an undeclared byte is unknown.
class StorageModel : public BlockModel {
public:
  StorageModel(std::string name, uint64_t base, uint64_t size);

  std::optional<uint64_t> read(uint64_t offset, unsigned size) override;
  bool write(uint64_t offset, unsigned size, uint64_t value) override;
  void powerOn() override;   // every register back to its reset value
  void softReset() override; // registers marked keepOnSoftReset keep their value

  // Value of the stored bytes [offset, offset + width) without side effects (tests, hooks).
  uint64_t peek(uint64_t offset, unsigned width = 4) const;
  // Store without side effects or trace (tests preset a status, hooks update read-only bits).
  void poke(uint64_t offset, uint64_t value, unsigned width = 4);
  bool isDefined(uint64_t offset, unsigned width = 1) const;

protected:
  // Declare a register of `width` bytes at `offset`.
  void defineRegister(uint64_t offset, unsigned width = 4, uint64_t resetValue = 0,
                      bool keepOnSoftReset = false, WriteMasks masks = {});
  // Declare `count` consecutive registers of `width` bytes starting at `offset`.
  void defineRegisters(uint64_t offset, unsigned count, unsigned width = 4,
                       uint64_t resetValue = 0);

  // Hooks. onRead runs before the stored value is returned and may change it (`value` holds the
  // stored bytes on entry). onWrite runs after the bytes are stored; peek() shows the new value.
  // Either may call machine().requestStop(...).
  virtual void onRead(uint64_t offset, unsigned size, uint64_t& value) { (void)offset; (void)size; (void)value; }
  virtual void onWrite(uint64_t offset, unsigned size, uint64_t value) { (void)offset; (void)size; (void)value; }

private:
  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> reset_;
  std::vector<uint8_t> flags_;  // bit 0: defined, bit 1: keep on soft reset
  std::vector<uint8_t> readOnly_, writeOneToClear_;  // the WriteMasks, per byte
};

// ---- Registry ----------------------------------------------------------------------------------
// A factory makes one model instance for a new Machine. A factory that returns nullptr adds
// nothing (e.g. a model that only makes sense with a setting). One registration may need several
// instances (three UARTs): register one factory per instance, or use KORVSIM_REGISTER_MODELS with
// a factory returning a vector.
using ModelFactory = std::function<std::unique_ptr<BlockModel>(Machine&)>;
using MultiModelFactory = std::function<std::vector<std::unique_ptr<BlockModel>>(Machine&)>;

struct ModelRegistration {
  ModelRegistration(const char* name, ModelFactory factory);
  ModelRegistration(const char* name, MultiModelFactory factory);
};

// A wiring connects the lines of the registered models (the SoC's wiring, sim/models/
// soc_wiring.cpp). A Machine that instantiates the registered models runs every registered wiring
// once, in name order, after adding them; then every line of every model must be wired.
using ModelWiring = std::function<void(Machine&)>;
struct WiringRegistration {
  WiringRegistration(const char* name, ModelWiring wiring);
};

// Names of every registered factory, in name order (a Machine instantiates them in this order,
// so the set of models and their order is the same in every run).
std::vector<std::string> registeredModelFactories();

}  // namespace korvsim

#define KORVSIM_CAT2_(a, b) a##b
#define KORVSIM_CAT_(a, b) KORVSIM_CAT2_(a, b)
// KORVSIM_REGISTER_MODEL(id, factory): `id` is a plain identifier naming the registration.
#define KORVSIM_REGISTER_MODEL(id, ...)                                                       \
  static ::korvsim::ModelRegistration KORVSIM_CAT_(korvsim_model_reg_, id)(                    \
      #id, ::korvsim::ModelFactory(__VA_ARGS__))
#define KORVSIM_REGISTER_MODELS(id, ...)                                                      \
  static ::korvsim::ModelRegistration KORVSIM_CAT_(korvsim_model_reg_, id)(                    \
      #id, ::korvsim::MultiModelFactory(__VA_ARGS__))
#define KORVSIM_REGISTER_WIRING(id, ...)                                                      \
  static ::korvsim::WiringRegistration KORVSIM_CAT_(korvsim_wiring_reg_, id)(                  \
      #id, ::korvsim::ModelWiring(__VA_ARGS__))
