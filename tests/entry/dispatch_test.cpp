// Dispatch through OrxMain: codes without a handler and codes outside the
// table are refused without calling anything.

#include <gtest/gtest.h>

#include "entry/driver_api.h"
#include "support/message_capture.h"

namespace {

TEST(Dispatch, CodesWithoutHandlerGiveErrorAndReportNothing) {
  MessageCapture capture;
  for (int32_t command : {0, 8, 9, 16, 17, 255, -1, -16, INT32_MIN, INT32_MAX}) {
    DriverRequest request{};
    request.command = command;
    EXPECT_EQ(OrxMain(&request), DRV_ERROR) << "command " << command;
  }
  EXPECT_TRUE(capture.messages().empty());
}

}  // namespace
