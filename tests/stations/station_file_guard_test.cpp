// What the station file reader does with files that are not what they
// should be: anything of that name but a regular file reads as missing, at
// once.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "entry/driver_api.h"
#include "support/driver_harness.h"
#include "support/message_capture.h"

namespace {

const CapturedMessage NOT_FOUND{32, "OrxTIP: File OrxTIP.int not found !"};

// --- Not a regular file -----------------------------------------------------

enum class Kind { Directory, Fifo };

struct KindCase {
  const char* name;
  Kind kind;
};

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

}  // namespace
