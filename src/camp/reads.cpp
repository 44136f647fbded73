// Placeholder until the reads land.

#include "entry/handlers.h"

int32_t readBit(DriverRequest*) { return DRV_FAIL; }
int32_t readWords(DriverRequest*) { return DRV_FAIL; }
