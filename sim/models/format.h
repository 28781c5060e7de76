// The models' messages format with korvsim/format.h (hex()); this name stays for the files that
// include it.
#pragma once

#include <korvsim/format.h>
