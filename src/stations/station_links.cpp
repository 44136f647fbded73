// Placeholder until the TCP station links land.

#include "entry/handlers.h"

int32_t reconnectStation(DriverRequest*) { return DRV_FAIL; }
