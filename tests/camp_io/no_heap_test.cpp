// Reads and writes allocate nothing: every malloc, calloc and realloc made
// on the test's thread while OrxMain runs is counted (support/
// allocation_count.h). Natively only.

#include "camp_fixture.h"

#include "support/allocation_count.h"
#include "tamvex.h"

#ifndef _WIN32

namespace camp_io {
namespace {

// The host's message function formats into a buffer of its own; the sink
// here keeps nothing, so that only the driver's allocations count.
void silentSink(int32_t, const char*, void* context) { ++*static_cast<int*>(context); }

class NoHeap : public CampStation {
 protected:
  int32_t countedCall(int32_t command, void* params, int* allocated) {
    int messages = 0;
    tamvexSetSink(&silentSink, &messages);
    allocationCountStart();
    const int32_t result = driver.call(command, params);
    *allocated = allocationCountStop();
    tamvexSetSink(nullptr, nullptr);
    return result;
  }
};

TEST_F(NoHeap, ReadsAndWritesAllocateNothing) {
  up();
  // The counter itself works.
  ASSERT_EQ(allocationCountProbe(), 1) << "the allocation counter does not see allocations";

  uint16_t words[24] = {};
  ValueCell cell{0, 1};
  TransferParams readBlock = makeTransfer(STATION, 'V', 100, BIT_WHOLE_WORD, 20, words);
  TransferParams bit = makeTransfer(STATION, 'V', 100, 4, 1, &cell);
  TransferParams unlinked = makeTransfer(UNLINKED_STATION, 'V', 100, BIT_WHOLE_WORD, 1, &cell);
  TransferParams refused = makeTransfer(STATION, 'Q', 100, BIT_WHOLE_WORD, 1, &cell);
  struct Call {
    const char* what;
    int32_t command;
    TransferParams* params;
    int32_t result;
  } calls[] = {
      {"read words", CMD_READ_WORDS, &readBlock, DRV_OK},
      {"read bit", CMD_READ_BIT, &bit, DRV_OK},
      {"write words", CMD_WRITE_WORDS, &readBlock, DRV_ERROR},  // wordCount 20: sent, echo checked
      {"write bit", CMD_WRITE_BIT, &bit, DRV_OK},
      {"read, no link", CMD_READ_WORDS, &unlinked, DRV_FAIL},
      {"write, no link", CMD_WRITE_WORDS, &unlinked, DRV_FAIL},
      {"refused", CMD_READ_WORDS, &refused, DRV_ERROR},
  };
  // campsim echoes the count it received: 20 is right. Make the block write
  // fail on purpose instead, so that a failing path runs too.
  campsim::Behaviour echo;
  echo.fault = campsim::Fault::WrongEcho;
  echo.onlyRequest = 3;
  setFault(echo);
  for (const Call& call : calls) {
    int allocated = -1;
    EXPECT_EQ(countedCall(call.command, call.params, &allocated), call.result) << call.what;
    EXPECT_EQ(allocated, 0) << call.what;
  }
}

}  // namespace
}  // namespace camp_io

#endif
