// Placeholder until the open and close commands land.

#include "entry/handlers.h"

int32_t openDriver(DriverRequest*) { return DRV_FAIL; }
int32_t closeDriver(DriverRequest*) { return DRV_FAIL; }
