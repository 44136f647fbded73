// What the station file reader does with files that are not what they
// should be: anything of that name but a regular file reads as missing, at
// once; and however many lines a file refuses, an open reports at most 20
// of them and then one count of the rest.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "entry/driver_api.h"
#include "stations/station_file.h"
#include "support/driver_harness.h"
#include "support/message_capture.h"

namespace {

const CapturedMessage ILLEGAL{32, "OrxTIP: Illegat Plc Address (valid 01..90)"};
const CapturedMessage NOT_FOUND{32, "OrxTIP: File OrxTIP.int not found !"};

CapturedMessage notReported(int count) {
  return {32, "OrxTIP: " + std::to_string(count) + " more station lines refused, not reported"};
}

std::vector<CapturedMessage> illegalThen(int reported, int more) {
  std::vector<CapturedMessage> expected(static_cast<size_t>(reported), ILLEGAL);
  if (more > 0) expected.push_back(notReported(more));
  return expected;
}

std::string times(int count, const std::string& line) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line;
  return out;
}

// --- Not a regular file -----------------------------------------------------

enum class Kind { Directory, Fifo };

struct KindCase {
  const char* name;
  Kind kind;
};

void PrintTo(const KindCase& c, std::ostream* out) { *out << c.name; }

class NotARegularFile : public testing::TestWithParam<KindCase> {};

TEST_P(NotARegularFile, OpenTreatsItAsMissingAtOnce) {
  TempDirectory dir;
  const std::string path = dir.path() + "/orxTIP.int";
  std::atomic<bool> done{false};
  std::thread unblock;
  if (GetParam().kind == Kind::Directory) {
    ASSERT_TRUE(std::filesystem::create_directory(path));
  } else {
#ifdef _WIN32
    GTEST_SKIP() << "no FIFO in a Windows directory";
#else
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // An open that waits for a writer would wait forever: after two seconds
    // a writer comes and goes, so that such a fault fails the test instead
    // of hanging it.
    unblock = std::thread([&] {
      const Stopwatch waiting;
      while (!done && waiting.elapsedMs() < 2000) sleepMs(5);
      if (done) return;
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
    });
#endif
  }
  DriverInstance instance(0x00);
  MessageCapture capture;

  const Stopwatch watch;
  const int32_t result = instance.open(10);
  const long long elapsedMs = watch.elapsedMs();
  done = true;
  if (unblock.joinable()) unblock.join();

  EXPECT_EQ(result, DRV_FAIL);
  EXPECT_LT(elapsedMs, 250);
  EXPECT_EQ(capture.messages(), std::vector<CapturedMessage>{NOT_FOUND});
  for (int station = 0; station < STATION_SLOTS; ++station) EXPECT_EQ(instance.addressOf(station), "") << station;
}

INSTANTIATE_TEST_SUITE_P(Kinds, NotARegularFile,
                         testing::Values(KindCase{"Directory", Kind::Directory}, KindCase{"Fifo", Kind::Fifo}),
                         [](const testing::TestParamInfo<KindCase>& param) { return param.param.name; });

// --- Refused lines ----------------------------------------------------------

struct RefusalCase {
  const char* name;
  std::string bytes;
  bool result;
  std::map<int, std::string> addresses;  // every slot that holds a text afterwards
  std::vector<CapturedMessage> messages;
};

const RefusalCase REFUSALS[] = {
    {"TwentyAllReported", times(20, "00=1.2.3.4\n"), false, {}, illegalThen(20, 0)},
    {"TwentyOneCountsOne", times(21, "\n"), false, {}, illegalThen(20, 1)},
    // Accepted lines between and after the refused ones are read as ever.
    {"TwentyFiveAmongValidLines",
     "03=3.3.3.3\n" + times(12, "91=9.9.9.9\n") + "04=4.4.4.4\n" + times(13, "  \r\n") + "05=5.5.5.5\n",
     true,
     {{3, "3.3.3.3"}, {4, "4.4.4.4"}, {5, "5.5.5.5"}},
     illegalThen(20, 5)},
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RefusedLines : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusedLines, FirstTwentyReportedThenCounted) {
  const RefusalCase& c = GetParam();
  TempDirectory dir;
  dir.writeStationFile(c.bytes);
  DriverInstance instance(0x00);
  std::memset(instance.work()->stationAddress, 0, sizeof instance.work()->stationAddress);
  MessageCapture capture;

  EXPECT_EQ(readStationFile(instance.work()), c.result);

  EXPECT_EQ(capture.messages(), c.messages);
  for (int station = 0; station < STATION_SLOTS; ++station) {
    const auto expected = c.addresses.find(station);
    EXPECT_EQ(instance.addressOf(station), expected == c.addresses.end() ? "" : expected->second) << station;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedLines, testing::ValuesIn(REFUSALS),
                         [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

// A million blank lines, then one valid line without an address: 21
// messages, and the open is as quick as reading a megabyte.
TEST(RefusedLines, MillionBlankLinesOpenQuicklyWithTwentyOneMessages) {
  constexpr int BLANK_LINES = 1000000;
  TempDirectory dir;
  dir.writeStationFile(std::string(BLANK_LINES, '\n') + "05=\n");
  DriverInstance instance(0x00);
  MessageCapture capture;

  const Stopwatch watch;
  EXPECT_EQ(instance.open(10), DRV_OK);
  const long long elapsedMs = watch.elapsedMs();

  EXPECT_EQ(capture.messages(), illegalThen(20, BLANK_LINES - 20));
  EXPECT_LT(elapsedMs, 1000);
  std::printf("open of %d blank lines: %lld ms\n", BLANK_LINES, elapsedMs);
  EXPECT_EQ(instance.addressOf(5), "");
  EXPECT_EQ(instance.socketOf(5), 0);
}

}  // namespace
