// The station file reader: which slots a file fills, which lines it refuses
// and what it reports. Each case runs in a directory of its own. The texts
// are read without connecting to anything (the addresses are not loopback
// addresses); opening through OrxMain is in open_close_test.cpp.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "entry/driver_api.h"
#include "stations/station_file.h"
#include "support/driver_harness.h"
#include "support/message_capture.h"

namespace {

const std::string ILLEGAL = "OrxTIP: Illegat Plc Address (valid 01..90)";

struct StationFileCase {
  const char* name;
  std::string bytes;                     // the file as stored
  bool result;                           // readStationFile's result
  std::map<int, std::string> addresses;  // slots that hold an address text afterwards
  int illegalMessages;                   // "Illegat Plc Address" reports
};

std::string repeated(char c, size_t count) { return std::string(count, c); }

const StationFileCase CASES[] = {
    {"TwoLines", "01=192.168.1.10\n12=10.0.0.7\n", true, {{1, "192.168.1.10"}, {12, "10.0.0.7"}}, 0},
    {"CarriageReturnLineFeed", "01=192.168.1.10\r\n12=10.0.0.7\r\n", true, {{1, "192.168.1.10"}, {12, "10.0.0.7"}}, 0},
    {"BlanksAnywhere", " 0 1 = 1 0 . 0 .\t0 . 7 \n", true, {{1, "10.0.0.7"}}, 0},
    {"BlankAsSeparatorShiftsTheAddress", "01 192.168.1.10\n", true, {{1, "92.168.1.10"}}, 0},
    {"OneDigitStationNumber", "1=192.168.1.10\n", true, {{23, "92.168.1.10"}}, 0},
    {"LetterInStationNumber", "0A=192.168.1.10\n", true, {{17, "192.168.1.10"}}, 0},
    {"StationsZeroAndNinetyOneRefused",
     "00=192.168.1.10\n91=192.168.1.10\n90=192.168.1.10\n",
     true,
     {{90, "192.168.1.10"}},
     2},
    {"EmptyAndBlankLinesRefused", "\n  \t \r\n05=1.2.3.4\n", true, {{5, "1.2.3.4"}}, 2},
    {"NoAddress", "05=\n", true, {{5, ""}}, 0},
    {"LongAddressCutToFifteen", "01=123.123.123.1234567\n", true, {{1, "123.123.123.123"}}, 0},
    {"LastLineOfTenWithoutLineFeed", "01=1.2.3.4", true, {{1, "1.2.3.4"}}, 0},
    {"LastLineOfNineWithoutLineFeedDropped", "02=9.9.9.9\n01=1.2.3.", true, {{2, "9.9.9.9"}}, 0},
    {"OnlyShortLastLine", "01=1.2.3.", false, {}, 0},
    {"HighBytesDropped",
     "0\x80"
     "1=\xff"
     "1.2\xb0.3.4\xc3\xa9\n",
     true,
     {{1, "1.2.3.4"}},
     0},
    {"DeleteIsRetained", "01=1.2.3.4\x7f\n", true, {{1, "1.2.3.4\x7f"}}, 0},
    // Read as stored: a Ctrl-Z does not end the file, it is dropped like
    // any other control code.
    {"CtrlZDoesNotEndTheFile",
     "01=1.1.1.1\n\x1a"
     "02=2.2.2.2\n",
     true,
     {{1, "1.1.1.1"}, {2, "2.2.2.2"}},
     0},
    {"EmptyFile", "", false, {}, 0},
    {"OnlyInvalidLines", "00=1.2.3.4\n99=1.2.3.4\n9A\n", false, {}, 3},
    {"LaterLineReplacesEarlier", "03=1.1.1.1\n03=2.2.2.2\n", true, {{3, "2.2.2.2"}}, 0},
    // A line past the 135 characters the buffer keeps is still one line:
    // its tail does not turn into a line of its own.
    {"OverlongLineStaysOneLine",
     "07=8.8.8.8" + repeated('A', 140) + "55=5.5.5.5\n06=6.6.6.6\n",
     true,
     {{7, "8.8.8.8AAAAAAAA"}, {6, "6.6.6.6"}},
     0},
    {"OverlongLastLineWithoutLineFeed", "04=4.4.4.4" + repeated('B', 300), true, {{4, "4.4.4.4BBBBBBBB"}}, 0},
};

class StationFile : public testing::TestWithParam<StationFileCase> {};

TEST_P(StationFile, FillsSlotsAndReportsRefusedLines) {
  const StationFileCase& c = GetParam();
  TempDirectory dir;
  dir.writeStationFile(c.bytes);
  DriverInstance instance(0x7E);
  WorkArea* work = instance.work();
  std::memset(work->stationAddress, 0, sizeof work->stationAddress);
  MessageCapture capture;

  EXPECT_EQ(readStationFile(work), c.result);

  for (int station = 0; station < STATION_SLOTS; ++station) {
    const char* slot = work->stationAddress[station];
    const auto expected = c.addresses.find(station);
    if (expected == c.addresses.end()) {
      EXPECT_EQ(slot[0], '\0') << "slot " << station << " holds " << instance.addressOf(station);
      continue;
    }
    EXPECT_EQ(instance.addressOf(station), expected->second) << "slot " << station;
    // The rest of a filled slot is NUL.
    for (size_t i = expected->second.size(); i < STATION_ADDRESS_CAPACITY; ++i) EXPECT_EQ(slot[i], '\0');
  }
  std::vector<CapturedMessage> illegal(static_cast<size_t>(c.illegalMessages), CapturedMessage{32, ILLEGAL});
  EXPECT_EQ(capture.messages(), illegal);
}

INSTANTIATE_TEST_SUITE_P(Cases, StationFile, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<StationFileCase>& param) { return param.param.name; });

TEST(StationFileMissing, ReportsOnceAndFails) {
  TempDirectory dir;
  DriverInstance instance;
  std::memset(instance.work()->stationAddress, 0, sizeof instance.work()->stationAddress);
  MessageCapture capture;
  EXPECT_FALSE(readStationFile(instance.work()));
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: File OrxTIP.int not found !"}}));
}

// readStationLine on its own: what a line delivers, NUL-terminated.
TEST(StationLine, DeliversRetainedCharactersLineByLine) {
  TempDirectory dir;
  dir.writeStationFile("a b\tc\r\n\n" + std::string(200, 'x') + "\n12345678");
  StationFileReader reader{};
  ASSERT_TRUE(fileOpenRead("orxTIP.int", &reader.file));
  char line[STATION_LINE_CAPACITY];
  std::memset(line, 0x55, sizeof line);
  ASSERT_TRUE(readStationLine(&reader, line));
  EXPECT_STREQ(line, "abc");
  ASSERT_TRUE(readStationLine(&reader, line));
  EXPECT_STREQ(line, "");
  ASSERT_TRUE(readStationLine(&reader, line));
  EXPECT_EQ(std::string(line), std::string(135, 'x'));
  EXPECT_FALSE(readStationLine(&reader, line));  // 8 characters without a line feed
  EXPECT_FALSE(readStationLine(&reader, line));
  fileClose(&reader.file);
}

}  // namespace
