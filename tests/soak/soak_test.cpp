// The short soak: a few thousand operations over 90 stations, on both
// builds, as an ordinary test. scripts/soak runs the long one. Late and
// dropping stations, with echo and without, never make a call report a value
// the station's memory cannot hold nor leave a word no write asked for.

#include <gtest/gtest.h>

#include <cstdio>

#include "soak_run.h"
#include "support/time_scale.h"

namespace {

TEST(Soak, TwoThousandMixedOperationsOverNinetyStations) {
  soak::Config config;
  config.operations = 2000;
  config.seed = 20240;
  config.timeScale = timeScale();
  const soak::Figures figures = soak::run(config, loopbackGroup());
  soak::print(figures, stdout);

  ASSERT_EQ(figures.setupFailure, "");
  EXPECT_EQ(figures.operations, config.operations);
  EXPECT_GT(figures.faultsInjected, 0);
  EXPECT_GT(figures.reconnects, 0);
  EXPECT_EQ(figures.failedReconnects, 0);
  EXPECT_GT(figures.wordsChecked, 0);
  EXPECT_EQ(figures.wrongValues, 0);
  EXPECT_GT(figures.wordsSearched, 0);
  EXPECT_EQ(figures.strayWrites, 0);
  EXPECT_EQ(figures.freshLinkCalls, figures.reconnects - figures.failedReconnects);
  EXPECT_EQ(figures.freshLinkWaits, 0) << "a first call on a link made anew waited " << figures.freshLinkWorstMs
                                       << " ms for its request to go out";
  EXPECT_EQ(figures.damagedBuffers, 0);
  EXPECT_EQ(figures.leakedSockets, 0);
  EXPECT_LE(figures.mostLinksPerStation, 1);
  EXPECT_EQ(figures.unexpectedMessages, 0);
  EXPECT_EQ(figures.slowCalls, 0) << "worst call " << figures.worstCallMs << " ms: " << figures.worstCall;
  // Late, dropping or not, a station keeps answering most reads.
  for (const auto& [kind, calls] : figures.byStation) {
    EXPECT_GE(calls.readsOk, calls.reads * 7 / 10) << kind << ": " << calls.readsOk << " of " << calls.reads;
  }
}

}  // namespace
