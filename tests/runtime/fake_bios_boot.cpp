// Boot of the fake generated set, apart from the shared fixture so that test
// programs linking a real generated set can use the fixture.
#include "tests/fakegen/fakegen.h"
#include "tests/runtime/runtime_fixture.h"

int fake_bios_boot()
{
    fakegen_reset();
    return bios_boot();
}
