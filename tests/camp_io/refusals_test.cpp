// Requests the driver refuses before sending anything: a station outside
// the tables, a request that would name another element than the host
// asked for, a bit number that names no bit, word counts a reply or a frame
// cannot carry. Each gives DRV_ERROR, says why in one message, sends
// nothing and leaves the host's data alone.

#include "camp_fixture.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace camp_io {
namespace {

struct Refused {
  const char* what;
  int32_t command;
  int32_t station;
  int32_t letter;
  int32_t element;
  int32_t bit;
  int32_t count;
  const char* reason;  // the message's reason
};

std::string refusalText(const Refused& c) {
  char address[64];
  const int letter = c.letter > 0x20 && c.letter < 0x7F ? c.letter : '?';
  std::snprintf(address, sizeof address, "%.2d%c%.5d", c.station, letter, c.element);
  return std::string("OrxTIP: Refused, adr=") + address + ": " + c.reason;
}

// Runs each request against a live station 3 and checks that nothing moved.
void expectAllRefused(DriverInstance& driver, campsim::Simulator& sim, MessageCapture& capture,
                      const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    uint16_t data[8];
    for (uint16_t& word : data) word = 0xCCCC;
    TransferParams params = makeTransfer(c.station, 'V', c.element, c.bit, c.count, data);
    params.memoryType = c.letter;
    const WorkArea before = *driver.work();
    capture.clear();
    EXPECT_EQ(driver.call(c.command, &params), DRV_ERROR) << c.what;
    EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, refusalText(c)}})) << c.what;
    for (uint16_t word : data) EXPECT_EQ(word, 0xCCCC) << c.what;
    EXPECT_EQ(std::memcmp(driver.work()->stationSocket, before.stationSocket, sizeof before.stationSocket), 0);
    EXPECT_EQ(params.bitNumber, c.bit) << c.what;
    EXPECT_EQ(params.data, static_cast<void*>(data)) << c.what;
  }
  sleepMs(30);
  EXPECT_TRUE(sim.requestsReceived(STATION).empty());
}

constexpr int32_t ALL_COMMANDS[] = {CMD_READ_WORDS, CMD_READ_BIT, CMD_WRITE_WORDS, CMD_WRITE_BIT};

TEST_F(CampStation, StationOutsideOneToNinetyIsRefused) {
  up();
  std::vector<Refused> cases;
  for (int32_t command : ALL_COMMANDS) {
    for (int32_t station : {0, 91, 98, 99, -1, 1000, INT_MAX, INT_MIN}) {
      cases.push_back({"station", command, station, 'V', 100, BIT_WHOLE_WORD, 1, "station outside 1 to 90"});
    }
  }
  expectAllRefused(driver, sim, capture, cases);
}

// The frame carries a 16-bit address (and one bit more for V through its
// extended code) and a letter of the table: anything else would be sent as
// another element's request.
TEST_F(CampStation, RequestNamingAnotherElementIsRefused) {
  up();
  std::vector<Refused> cases;
  for (int32_t command : ALL_COMMANDS) {
    const int32_t bit = (command == CMD_READ_BIT || command == CMD_WRITE_BIT) ? 3 : BIT_WHOLE_WORD;
    cases.push_back({"letter Z", command, STATION, 'Z', 100, bit, 1, "memory type not known"});
    cases.push_back({"lower-case v", command, STATION, 'v', 100, bit, 1, "memory type not known"});
    cases.push_back({"letter 0", command, STATION, '0', 100, bit, 1, "memory type not known"});
    cases.push_back({"letter with high bits", command, STATION, 0x100 + 'V', 100, bit, 1, "memory type not known"});
    cases.push_back({"X above 65535", command, STATION, 'X', 65536, bit, 1, "element beyond what a request can name"});
    cases.push_back({"C at 99999", command, STATION, 'C', 99999, bit, 1, "element beyond what a request can name"});
    cases.push_back(
        {"V above 131071", command, STATION, 'V', 131072, bit, 1, "element beyond what a request can name"});
    cases.push_back({"V negative", command, STATION, 'V', -1, bit, 1, "element beyond what a request can name"});
    cases.push_back({"Y negative", command, STATION, 'Y', INT_MIN, bit, 1, "element beyond what a request can name"});
  }
  for (int32_t command : {CMD_READ_BIT, CMD_WRITE_BIT}) {
    for (int32_t bit : {16, -1, 254, 256, 0x10003})
      cases.push_back({"bit number", command, STATION, 'V', 100, bit, 1, "bit number outside 0 to 15"});
  }
  expectAllRefused(driver, sim, capture, cases);
}

// A read of more than 255 words cannot come back in one reply, and a
// negative count names no words; a write needs 1 to 255 words.
TEST_F(CampStation, WordCountsOutsideWhatAFrameCarriesAreRefused) {
  up();
  std::vector<Refused> cases;
  for (int32_t count : {-1, -256, 256, 65536, INT_MIN, INT_MAX}) {
    cases.push_back(
        {"read count", CMD_READ_WORDS, STATION, 'V', 100, BIT_WHOLE_WORD, count, "word count outside 0 to 255"});
  }
  for (int32_t count : {0, -1, 256, 1024, INT_MIN, INT_MAX}) {
    cases.push_back(
        {"write count", CMD_WRITE_WORDS, STATION, 'V', 100, BIT_WHOLE_WORD, count, "word count outside 1 to 255"});
  }
  expectAllRefused(driver, sim, capture, cases);

  // The largest read: 255 words, and not one word more is stored.
  for (int i = 0; i < 256; ++i) sim.setWord(STATION, 'V', 1 + i, static_cast<uint16_t>(i + 1));
  std::vector<uint16_t> words(257, 0xCCCC);
  EXPECT_EQ(readWords('V', 1, 255, words.data()), DRV_OK);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(words[static_cast<size_t>(i)], i + 1);
  EXPECT_EQ(words[255], 0xCCCC);
  EXPECT_EQ(words[256], 0xCCCC);
}

}  // namespace
}  // namespace camp_io
