// Runs browser_test.js (the page in Debian's chromium through
// puppeteer-core) against campsim and orxpoll of this build, on loopback
// addresses of this run's own. Natively only: the browser is a Linux one.

#include <gtest/gtest.h>

#include "support/loopback.h"
#include "support/process.h"
#include "support/scratch_directory.h"

namespace {

TEST(ConsoleBrowser, PageDrivesAndShowsThePlant) {
  std::string folder = CONSOLE_TEST_FOLDER;
  ASSERT_FALSE(readText(folder + "/node_modules/puppeteer-core/package.json").empty())
      << "puppeteer-core is missing from " << folder << "/node_modules: run scripts/install-deps";
  ScratchDirectory output;
  const LoopbackGroup group = loopbackGroup();
  ProgramRun run = runProgram("node",
                              {folder + "/browser_test.js", programBeside("campsim"), programBeside("orxpoll"),
                               group.address(1), group.address(2), CONSOLE_SHOT},
                              output);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(" passed, 0 failed"), std::string::npos) << run.out << run.err;
}

}  // namespace
