// orxpoll deployed beside the driver and a host's own host library: one
// that exports err alone (no sink for orxpoll to install), or none at all.
// orxpoll imports nothing from it, so it must start with the first, say
// where the driver's messages go, and carry on; and say clearly that the
// second is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plant.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
const char* const PROGRAM = "orxpoll.exe";
const char* const DRIVER = "orxTIP.dll";
const char* const HOST_LIBRARY = "tamvex.dll";
const char* const DEPLOYED_DRIVER_FOLDER = "";  // the Windows loader looks beside the program
#else
const char* const PROGRAM = "orxpoll";
const char* const DRIVER = "liborxtip.so";
const char* const HOST_LIBRARY = "libtamvex.so";
const char* const DEPLOYED_DRIVER_FOLDER = "deployed";  // the driver with RUNPATH $ORIGIN, as installed
#endif

// orxpoll and the driver in a folder of their own, with the host library
// that exports err alone, or with none.
void deploy(const ScratchFolder& folder, bool withHostLibrary) {
  const fs::path bin = binFolder();
  fs::copy_file(bin / PROGRAM, fs::path(folder.path()) / PROGRAM);
  fs::copy_file(bin / DEPLOYED_DRIVER_FOLDER / DRIVER, fs::path(folder.path()) / DRIVER);
  if (withHostLibrary) fs::copy_file(bin / "err-only-host" / HOST_LIBRARY, fs::path(folder.path()) / HOST_LIBRARY);
}

struct HostCase {
  bool withHostLibrary;
  int status;
  std::vector<std::string> said;  // pieces of standard error
};

const HostCase HOST_CASES[] = {
    {true,
     0,
     {"lets no host install a message sink: the driver's messages go to that library's own output",
      "host library, level 32: OrxTIP: Connect to PLC 01 ("}},
    {false, 69, {std::string("the host library ") + HOST_LIBRARY + " it imports cannot be found"}},
};

TEST_F(OrxpollPlant, RunsWithTheHostsOwnHostLibrary) {
  serve({1});
  sim_.setWord(1, 'V', 1, 77);
  for (const HostCase& each : HOST_CASES) {
    ScratchFolder folder;
    deploy(folder, each.withHostLibrary);
    const ToolRun read =
        runProgramAt((fs::path(folder.path()) / PROGRAM).string(), plus({"read", "01V00001"}, stations(1)), out_);
    EXPECT_EQ(read.status, each.status) << read.err;
    for (const std::string& said : each.said)
      EXPECT_TRUE(contains(read.err, said)) << "expected '" << said << "' in\n" << read.err;
    EXPECT_EQ(contains(read.out, "01V00001 = 77"), each.status == 0) << read.out;
  }
}

}  // namespace
