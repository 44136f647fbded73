// The serial line commands' shared step. The three handlers themselves are
// declared with the others in entry/handlers.h.
#pragma once

#include <cstdint>

#include "entry/driver_api.h"

// Opens the port named by the work area's serialPortName with its
// serialSettings and serialFlags: the new handle, or 0 when it cannot be
// opened (an unterminated name included). Does not look at serialHandle.
uint32_t openStoredPort(WorkArea* work);
