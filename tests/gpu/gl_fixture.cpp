// The leak suppressions of Mesa's software GL, once for the test program.

#include "tests/gpu/gl_fixture.h"

#include "tests/host/mesa_leaks.h"

void gl_test_pin_driver() { pin_gl_driver(); }
