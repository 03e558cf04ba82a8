// The match fixture helper lives in tests/support/, shared with the application tests.
#pragma once

#include "tests/support/match_fixture.hpp"
