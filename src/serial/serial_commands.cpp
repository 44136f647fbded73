// Placeholder until the serial commands land.

#include "entry/handlers.h"

int32_t closeSerial(DriverRequest*) { return DRV_FAIL; }
int32_t openSerial(DriverRequest*) { return DRV_FAIL; }
int32_t reopenSerial(DriverRequest*) { return DRV_FAIL; }
