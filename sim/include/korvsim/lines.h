// Lines between block models: the interrupt, clock and reset signals a block sends or takes, and
// the links to the one peer block it works with. The SoC's wiring (sim/models/soc_wiring.cpp)
// connects them once when a Machine is built; a model never looks another one up by name.
//
// A model owns its lines as members, each naming itself for messages:
//
//   class Wdt : public korvsim::StorageModel {
//     ...
//     korvsim::ClockLine clock_{*this, "APB clock"};        // clock_.hz() when it starts
//     korvsim::ResetLine chipReset_{*this, "chip reset"};   // chipReset_.pulse() at expiry
//   };
//
// Machine::addModel refuses (korvsim::Error "block 'wdt': clock line 'APB clock' is not wired")
// a model with a line left unconnected once the machine is built, and the machine checks its own
// models after the wiring, so inside a run every line leads somewhere. Using an unconnected line
// outside a machine throws the same Error.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace korvsim {

class BlockModel;

class Line {
public:
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  const std::string& name() const { return name_; }
  virtual bool wired() const = 0;
  // "block 'timer': interrupt line 'timer 3'"
  std::string describe() const;
  // Throws Error "<describe()> is not wired" unless wired().
  void requireWired() const;

protected:
  // Joins owner.lines(); the line lives as long as its owner (a member of it).
  Line(BlockModel& owner, const char* kind, std::string name);
  ~Line() = default;

private:
  const BlockModel& owner_;
  const char* kind_;
  std::string name_;
};

// The receiving end of interrupt lines: the interrupt controller.
class InterruptController {
public:
  virtual void setPending(unsigned id, bool on) = 0;
  // Whether line `id` would reach `core` once pending.
  virtual bool routes(unsigned id, int core) const = 0;

protected:
  ~InterruptController() = default;
};

// An interrupt output of a block, wired to one input (`id`) of the interrupt controller.
class IrqLine : public Line {
public:
  IrqLine(BlockModel& owner, std::string name) : Line(owner, "interrupt line", std::move(name)) {}
  void connect(InterruptController& controller, unsigned id) {
    controller_ = &controller;
    id_ = id;
  }
  bool wired() const override { return controller_ != nullptr; }

  void raise() { controller().setPending(id_, true); }
  bool reaches(int core) const { return controller().routes(id_, core); }

private:
  InterruptController& controller() const {
    requireWired();
    return *controller_;
  }
  InterruptController* controller_ = nullptr;
  unsigned id_ = 0;
};

// A clock input of a block: the rate its source gives at the moment of asking.
class ClockLine : public Line {
public:
  ClockLine(BlockModel& owner, std::string name) : Line(owner, "clock line", std::move(name)) {}
  void connect(std::function<double()> rate) { rate_ = std::move(rate); }
  bool wired() const override { return static_cast<bool>(rate_); }

  double hz() const {
    requireWired();
    return rate_();
  }

private:
  std::function<double()> rate_;
};

// A reset output of a block, wired to what records or performs the reset.
class ResetLine : public Line {
public:
  ResetLine(BlockModel& owner, std::string name) : Line(owner, "reset line", std::move(name)) {}
  void connect(std::function<void()> sink) { sink_ = std::move(sink); }
  bool wired() const override { return static_cast<bool>(sink_); }

  void pulse() {
    requireWired();
    sink_();
  }

private:
  std::function<void()> sink_;
};

// The peer block a block works with directly (the flash DMA with the flash I/O block, the
// interrupt distributor with its CPU interface).
template <class T>
class PeerLink : public Line {
public:
  PeerLink(BlockModel& owner, std::string name) : Line(owner, "link", std::move(name)) {}
  void connect(T& peer) { peer_ = &peer; }
  bool wired() const override { return peer_ != nullptr; }

  T& operator*() const {
    requireWired();
    return *peer_;
  }
  T* operator->() const { return &**this; }

private:
  T* peer_ = nullptr;
};

}  // namespace korvsim
