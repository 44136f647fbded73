// Placeholder until the writes land.

#include "entry/handlers.h"

int32_t writeBit(DriverRequest*) { return DRV_FAIL; }
int32_t writeWords(DriverRequest*) { return DRV_FAIL; }
