// The shipped library, loaded the way a host loads it: loading and unloading
// do nothing of the driver's own, and a message the driver reports arrives at
// the host library's err with its level (natively: not at the C library's
// err(3), which would print and exit the process).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "entry/driver_api.h"
#include "support/message_capture.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using OrxMainFunction = int32_t(ORX_STDCALL*)(DriverRequest*);

class LoadedDriver {
 public:
#ifdef _WIN32
  LoadedDriver() : module_(LoadLibraryA("orxTIP.dll")) {
    if (module_)
      entry_ = reinterpret_cast<OrxMainFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "OrxMain")));
  }
#else
  LoadedDriver() : module_(dlopen(ORX_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (module_) entry_ = reinterpret_cast<OrxMainFunction>(dlsym(module_, "OrxMain"));
  }
#endif
  ~LoadedDriver() {
    if (!module_) return;
#ifdef _WIN32
    FreeLibrary(module_);
#else
    dlclose(module_);
#endif
  }
  OrxMainFunction entry() const { return entry_; }

 private:
#ifdef _WIN32
  HMODULE module_ = nullptr;
#else
  void* module_ = nullptr;
#endif
  OrxMainFunction entry_ = nullptr;
};

int openFileCount() {
#ifdef _WIN32
  return 0;
#else
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
#endif
}

TEST(HostBinding, LoadingAndUnloadingDoNothingOfTheDriversOwn) {
  MessageCapture capture;
  const int filesBefore = openFileCount();
  for (int round = 0; round < 3; ++round) {
    LoadedDriver driver;
    ASSERT_NE(driver.entry(), nullptr);
  }
  EXPECT_EQ(openFileCount(), filesBefore);
  EXPECT_TRUE(capture.messages().empty());
}

TEST(HostBinding, MessageReachesTheHostLibrarysSink) {
  // An open without a station file reports it; run it in an empty folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("orx-binding-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(folder);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);

  MessageCapture capture;
  LoadedDriver driver;
  ASSERT_NE(driver.entry(), nullptr);
  alignas(8) unsigned char block[WORK_AREA_SIZE] = {};
  OpenParams open{};
  open.activeFlag = 1;
  open.replyTimeout = 10;
  DriverRequest request{};
  request.workArea = reinterpret_cast<WorkArea*>(block);
  request.command = CMD_OPEN;
  request.params = &open;
  const int32_t result = driver.entry()(&request);

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
  EXPECT_EQ(result, DRV_FAIL);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{{32, "OrxTIP: File OrxTIP.int not found !"}}));
}

}  // namespace
