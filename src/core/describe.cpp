// Placeholder until the description lands.

#include "entry/handlers.h"

int32_t describeDriver(DriverRequest*) { return DRV_FAIL; }
