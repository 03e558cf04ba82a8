// The verification harness as the program's entry point takes it: the runs behind
// "--verify-ball-tracking" and "--verify-explain".
#pragma once

#include "app/entry.hpp"

namespace kestrova::app {

Harnesses verification_harnesses();

}  // namespace kestrova::app
