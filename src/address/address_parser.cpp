// Placeholder until the address parser lands.

#include "entry/handlers.h"

int32_t parseAddress(DriverRequest*) { return DRV_FAIL; }
int32_t checkBlockAddress(DriverRequest*) { return DRV_FAIL; }
