// What the facets of a Machine share: its state (MachineImpl, sim/src/machine_impl.h) and the
// errors of the host-side API. Machine (korvsim/machine.h) is one object; its public face is split
// by concern into the facet classes of this folder it derives from (machine.h lists them).
#pragma once

#include <memory>
#include <stdexcept>

namespace korvsim {

class Machine;
struct MachineImpl;

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The one state under every facet (a virtual base: a Machine holds it once).
class MachineState {
public:
  MachineState(const MachineState&) = delete;
  MachineState& operator=(const MachineState&) = delete;

protected:
  MachineState() = default;
  ~MachineState();
  // The whole machine, for a facet that needs another facet's part.
  Machine& self() const;

  using Impl = MachineImpl;

  std::unique_ptr<MachineImpl> impl_;
};

}  // namespace korvsim
