// The DRAM interface's settings per byte lane against the eye the DDR controller model was given
// (runner/training_view.cpp).
#pragma once

#include <string>

namespace korvsim {
class Machine;
}

// Lines for a person: the scratch register's training state, then per lane the read delay, DLL
// code and read reference voltage, the write delay and write reference voltage, each on a ruler
// of the eye's range with its centre, and whether the lane passes.
std::string describeTraining(korvsim::Machine& m);
