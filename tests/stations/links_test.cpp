// CMD_RECONNECT, the drain after connecting, the link record's limits and
// socket hygiene over many reconnects and opens, and the POSIX backend's
// promises about descriptor 0. Stations are campsim stations on loopback
// addresses, a group of its own for each case.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "camp/link.h"
#include "campsim/campsim.h"
#include "platform/net.h"
#include "support/driver_harness.h"
#include "support/loopback.h"
#include "support/message_capture.h"

namespace {

CapturedMessage reconnectFailed(int station, const std::string& ipv4) {
  return {32, "OrxTIP: Can't connect to PLC " + std::to_string(station) + " ipaddr = " + ipv4 + " rc = -1"};
}

TEST(Reconnect, ReplacesTheLinkOfALiveStation) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a7 = group.address(7);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(7, a7));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(7, a7));
  DriverInstance instance;
  ASSERT_EQ(instance.open(10), DRV_OK);
  ASSERT_TRUE(eventually([&] { return sim.connectionsOpen(7) == 1; }));
  MessageCapture capture;

  const Stopwatch watch;
  EXPECT_EQ(instance.reconnect(7), DRV_OK);
  EXPECT_GE(watch.elapsedMs(), 20 - 2);  // the fixed 20 ms wait

  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{connectedMessage(7, a7)}));
  EXPECT_NE(instance.socketOf(7), 0);
  EXPECT_TRUE(eventually([&] { return sim.connectionsAccepted(7) == 2 && sim.connectionsOpen(7) == 1; }))
      << "the old link must be closed";
  EXPECT_EQ(linkCount(instance.work()), 1);

  // The new link carries requests.
  sim.setWord(7, 'V', 1, 0xBEEF);
  ValueCell cell{0x1111, 0};
  TransferParams read = makeTransfer(7, 'V', 1, BIT_WHOLE_WORD, 1, &cell);
  EXPECT_EQ(instance.call(CMD_READ_BIT, &read), DRV_OK);
  EXPECT_EQ(cell.value, 0xBEEF);
}

TEST(Reconnect, FailureLeavesNoLinkAndReadsFailOnThatStationOnly) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a2 = group.address(2), a3 = group.address(3);
  auto sim = std::make_unique<campsim::Simulator>();
  ASSERT_TRUE(sim->addStation(2, a2));
  ASSERT_TRUE(sim->addStation(3, a3));
  ASSERT_TRUE(sim->start()) << sim->lastError();
  dir.writeStationFile(stationLine(2, a2) + stationLine(3, a3));
  DriverInstance instance;
  ASSERT_EQ(instance.open(10), DRV_OK);
  ASSERT_NE(instance.socketOf(2), 0);

  // Station 2's module goes away: campsim serves only station 3 from now on.
  sim.reset();
  campsim::Simulator only3;
  ASSERT_TRUE(only3.addStation(3, a3));
  ASSERT_TRUE(only3.start()) << only3.lastError();
  ASSERT_EQ(instance.reconnect(3), DRV_OK);
  MessageCapture capture;

  EXPECT_EQ(instance.reconnect(2), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{reconnectFailed(2, a2)}));
  EXPECT_EQ(instance.socketOf(2), 0);
  EXPECT_EQ(linkCount(instance.work()), 1);

  // A read for the station without a link fails at once in the exchange and
  // sends nothing on station 3's link.
  capture.clear();
  uint16_t words[2] = {0x1234, 0x5678};
  TransferParams read = makeTransfer(2, 'V', 100, BIT_WHOLE_WORD, 2, words);
  const Stopwatch watch;
  EXPECT_EQ(instance.call(CMD_READ_WORDS, &read), DRV_FAIL);
  EXPECT_LT(watch.elapsedMs(), 100);
  EXPECT_EQ(words[0], 0x1234);
  EXPECT_EQ(words[1], 0x5678);
  std::vector<CapturedMessage> expected;
  for (int attempt = 0; attempt < 6; ++attempt) {
    expected.push_back({8, "OrxTIP: Fail to send"});
    expected.push_back({32, "OrxTIP: No response from PLC (Select Failed)"});
  }
  EXPECT_EQ(capture.messages(), expected);
  EXPECT_TRUE(only3.requestsReceived(3).empty());
}

TEST(Reconnect, StationOutsideTheTablesIsRefusedUntouched) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a1 = group.address(1);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(1, a1));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(1, a1));
  DriverInstance instance;
  ASSERT_EQ(instance.open(10), DRV_OK);
  // The block's bytes, not a copy of the record, whose padding need not be copied.
  unsigned char before[sizeof(WorkArea)];
  std::memcpy(before, instance.work(), sizeof before);
  MessageCapture capture;
  for (int32_t station : {0, 91, 98, 99, -1, 255, INT_MAX, INT_MIN}) {
    EXPECT_EQ(instance.reconnect(station), DRV_ERROR) << station;
  }
  EXPECT_EQ(std::memcmp(reinterpret_cast<const unsigned char*>(instance.work()), before, sizeof before), 0);
  EXPECT_TRUE(capture.messages().empty());
  sleepMs(20);
  EXPECT_EQ(sim.connectionsAccepted(1), 1);
}

TEST(Reconnect, StationWithoutLinkIsConnected) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a9 = group.address(9);
  dir.writeStationFile(stationLine(9, a9));
  DriverInstance instance;
  ASSERT_EQ(instance.open(10), DRV_OK);
  ASSERT_EQ(instance.socketOf(9), 0);
  // The module comes up after the open.
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(9, a9));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  MessageCapture capture;
  EXPECT_EQ(instance.reconnect(9), DRV_OK);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{connectedMessage(9, a9)}));
  EXPECT_NE(instance.socketOf(9), 0);
  EXPECT_TRUE(eventually([&] { return sim.connectionsOpen(9) == 1; }));
}

TEST(Reconnect, TwiceToAModuleThatIsDown) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a4 = group.address(4);
  dir.writeStationFile(stationLine(4, a4));
  DriverInstance instance;
  ASSERT_EQ(instance.open(10), DRV_OK);
  const int before = openDescriptorCount();
  MessageCapture capture;
  EXPECT_EQ(instance.reconnect(4), DRV_ERROR);
  EXPECT_EQ(instance.reconnect(4), DRV_ERROR);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{reconnectFailed(4, a4), reconnectFailed(4, a4)}));
  EXPECT_EQ(instance.socketOf(4), 0);
  EXPECT_EQ(openDescriptorCount(), before);
  EXPECT_EQ(linkCount(instance.work()), 0);
}

// With the record full, a connection the driver could not close safely
// later is refused through the ordinary failure path, and nothing leaks.
TEST(Links, FullRecordRefusesTheConnection) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a6 = group.address(6);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(6, a6));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(6, a6));
  DriverInstance instance;
  ASSERT_EQ(instance.open(10), DRV_OK);
  ASSERT_NE(instance.socketOf(6), 0);

  // Other instances take every entry that is left.
  static WorkArea others[(LINK_CAPACITY + STATION_SLOTS - 2) / (STATION_SLOTS - 1)];
  int32_t fake = 100000;
  for (WorkArea& other : others) {
    for (int32_t station = 1; station < STATION_SLOTS; ++station) linkAdd(&other, station, fake++);
  }
  ASSERT_EQ(linkCount(nullptr), LINK_CAPACITY);

  // A reconnect frees the old link's entry first, so the new link gets it.
  MessageCapture capture;
  EXPECT_EQ(instance.reconnect(6), DRV_OK);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{connectedMessage(6, a6)}));

  // Once another instance has taken the entry a close frees, there is no room.
  EXPECT_EQ(instance.close(), DRV_OK);
  ASSERT_TRUE(linkAdd(&others[0], 0, fake++));
  ASSERT_TRUE(eventually([&] { return sim.connectionsOpen(6) == 0; }));
  const int before = openDescriptorCount();
  capture.clear();
  EXPECT_EQ(instance.reconnect(6), DRV_ERROR);
  EXPECT_EQ(instance.open(10), DRV_OK);
  // The message says the table is full, not that the network failed.
  const CapturedMessage tableFull{32, "OrxTIP: Can't connect to PLC 6 ipaddr = " + a6 + ": the driver's table of " +
                                          std::to_string(LINK_CAPACITY) + " links is full"};
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{tableFull, tableFull}));
  EXPECT_EQ(instance.socketOf(6), 0);
  EXPECT_TRUE(eventually([&] { return sim.connectionsOpen(6) == 0 && openDescriptorCount() == before; }))
      << openDescriptorCount() << " descriptors, " << before << " before";

  for (WorkArea& other : others) {
    for (int32_t station = 0; station < STATION_SLOTS; ++station) linkRelease(&other, station);
  }
  EXPECT_EQ(linkCount(nullptr), 0);
}

// Hundreds of reconnects and tens of opens later the process holds the
// sockets it held before: every link replaced was closed.
TEST(Links, NoSocketLeaksOverManyReconnectsAndOpens) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a1 = group.address(1), a2 = group.address(2), a3 = group.address(3);
  const int baseline = openDescriptorCount();
  const int32_t recordBaseline = linkCount(nullptr);
  MessageCapture quiet;  // some 200 messages
  {
    campsim::Simulator sim;
    ASSERT_TRUE(sim.addStation(1, a1));
    ASSERT_TRUE(sim.addStation(2, a2));
    ASSERT_TRUE(sim.start()) << sim.lastError();
    dir.writeStationFile(stationLine(1, a1) + stationLine(2, a2) + stationLine(3, a3));  // station 3 never answers
    DriverInstance instance;
    ASSERT_EQ(instance.open(10), DRV_OK);
    ASSERT_TRUE(eventually([&] { return sim.connectionsOpen(1) == 1 && sim.connectionsOpen(2) == 1; }));
    const int linked = openDescriptorCount();

    for (int round = 0; round < 150; ++round) {
      ASSERT_EQ(instance.reconnect(1 + round % 2), DRV_OK);
      if (round % 10 == 0) {
        ASSERT_EQ(instance.reconnect(3), DRV_ERROR);
      }
    }
    for (int round = 0; round < 20; ++round) ASSERT_EQ(instance.open(10), DRV_OK);
    EXPECT_EQ(linkCount(instance.work()), 2);
    EXPECT_TRUE(eventually([&] { return sim.connectionsOpen(1) == 1 && sim.connectionsOpen(2) == 1; }));
    EXPECT_EQ(sim.connectionsAccepted(1) + sim.connectionsAccepted(2), 2 + 150 + 2 * 20);
    if (linked >= 0) {
      EXPECT_TRUE(eventually([&] { return openDescriptorCount() == linked; })) << openDescriptorCount();
    }
    EXPECT_EQ(instance.close(), DRV_OK);
    EXPECT_EQ(linkCount(instance.work()), 0);
  }
  EXPECT_EQ(linkCount(nullptr), recordBaseline);
  if (baseline >= 0) {
    EXPECT_EQ(openDescriptorCount(), baseline);
  }
}

// Instances on different threads share only the link record: each keeps
// exactly its own links through concurrent reconnects, opens and closes.
TEST(Links, InstancesOnSeveralThreadsKeepTheirOwnLinks) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a1 = group.address(1), a2 = group.address(2);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(1, a1));
  ASSERT_TRUE(sim.addStation(2, a2));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(1, a1) + stationLine(2, a2));
  MessageCapture quiet;
  const int32_t recordBefore = linkCount(nullptr);
  constexpr int THREAD_COUNT = 4;
  DriverInstance instances[THREAD_COUNT];
  int failures[THREAD_COUNT] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREAD_COUNT; ++t) {
    threads.emplace_back([&, t] {
      DriverInstance& instance = instances[t];
      for (int round = 0; round < 5; ++round) {
        if (instance.open(10) != DRV_OK) ++failures[t];
        for (int i = 0; i < 10; ++i) {
          if (instance.reconnect(1 + i % 2) != DRV_OK) ++failures[t];
        }
        if (linkCount(instance.work()) != 2) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < THREAD_COUNT; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(linkCount(instances[t].work()), 2);
    EXPECT_EQ(instances[t].close(), DRV_OK);
  }
  EXPECT_EQ(linkCount(nullptr), recordBefore);
  EXPECT_TRUE(eventually([&] { return sim.connectionsOpen(1) == 0 && sim.connectionsOpen(2) == 0; }));
}

// A module that talks first: what it sends right after accepting is thrown
// away when the link is made, at most 200 bytes of it.
TEST(Drain, AfterConnectingTakesAtMostTwoHundredBytes) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a5 = group.address(5);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(5, a5));
  campsim::Behaviour talkative;
  talkative.fault = campsim::Fault::Unsolicited;
  talkative.unsolicitedText = std::string(200, 'a') + std::string(100, 'b');
  sim.setBehaviour(5, talkative);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(5, a5));
  DriverInstance instance;
  ASSERT_EQ(instance.open(10), DRV_OK);
  const NetSocket socket = instance.socketOf(5);
  ASSERT_NE(socket, 0);

  std::string left;
  char buffer[512];
  while (netWaitReadable(socket, 200 * 1000) > 0) {
    const int32_t got = netRecv(socket, buffer, sizeof buffer);
    if (got <= 0) break;
    left.append(buffer, static_cast<size_t>(got));
    if (left.size() >= 100) break;
  }
  EXPECT_EQ(left, std::string(100, 'b'));
}

TEST(Drain, NothingPendingReturnsAtOnce) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a8 = group.address(8);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(8, a8));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(8, a8));
  DriverInstance instance;
  ASSERT_EQ(instance.open(10), DRV_OK);
  const Stopwatch watch;
  for (int i = 0; i < 20; ++i) drainSocket(instance.socketOf(8));
  for (int i = 0; i < 20; ++i) drainSocket(0);
#ifdef _WIN32
  const long long bound = 400;  // Wine's select costs about a millisecond whatever its time-out
#else
  // 20 waits of 100 microseconds and 20 refusals take about 2 ms; a wait of
  // even 10 ms each would take 200.
  const long long bound = 150;
#endif
  EXPECT_LT(watch.elapsedMs(), bound);
}

#ifndef _WIN32
// fd 0 is standard input: a socket the system hands out as 0 is moved, and
// the routines never pass 0 to the system.
TEST(NetPosix, SocketNeverComesBackAsDescriptorZero) {
  const int savedInput = dup(0);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(close(0), 0);
  const NetSocket socket = netSocket();
  const bool zeroFree = fcntl(0, F_GETFD) < 0;
  dup2(savedInput, 0);
  close(savedInput);
  ASSERT_TRUE(zeroFree) << "the moved-away descriptor 0 must have been released";
  EXPECT_GE(socket, 3);
  EXPECT_NE(fcntl(socket, F_GETFD) & FD_CLOEXEC, 0);
  netClose(socket);
}

// With no descriptor left, socket creation fails: at open the station is
// skipped with the semicolon message, on reconnect the command fails.
TEST(NetPosix, SocketCreationFailureIsReported) {
  TempDirectory dir;
  const LoopbackGroup group = loopbackGroup();
  const std::string a1 = group.address(1), a2 = group.address(2);
  campsim::Simulator sim;
  ASSERT_TRUE(sim.addStation(1, a1));
  ASSERT_TRUE(sim.addStation(2, a2));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  dir.writeStationFile(stationLine(1, a1) + stationLine(2, a2));
  DriverInstance instance;
  MessageCapture capture;
  capture.clear();  // the vector grows before the descriptors run out, not during

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = dup(0);
  ASSERT_GE(lowestFree, 0);
  close(lowestFree);
  // One descriptor left: the station file takes it and gives it back, then
  // station 1's socket takes it for good.
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFree) + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const int32_t opened = instance.open(10);
  const int32_t reconnected = instance.reconnect(2);
  setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_EQ(opened, DRV_OK);
  EXPECT_EQ(reconnected, DRV_FAIL);
  EXPECT_EQ(capture.messages(), (std::vector<CapturedMessage>{connectedMessage(1, a1),
                                                              {32, "OrxTIP; Create socket fail sd = -1"},
                                                              {32, "OrxTIP: Create socket fail sd = -1"}}));
  EXPECT_EQ(instance.socketOf(1), lowestFree);
  EXPECT_EQ(instance.socketOf(2), 0);
  // Every stored link is back in blocking mode.
  EXPECT_EQ(fcntl(instance.socketOf(1), F_GETFL) & O_NONBLOCK, 0);
}

TEST(NetPosix, SocketZeroNeverReachesTheSystem) {
  char byte = 'x';
  EXPECT_EQ(netSend(0, &byte, 1), -1);
  EXPECT_EQ(netLastError(), NET_ENOTSOCK);
  EXPECT_EQ(netRecv(0, &byte, 1), -1);
  const Stopwatch watch;
  EXPECT_LT(netWaitReadable(0, 1000 * 1000), 0);
  EXPECT_LT(watch.elapsedMs(), 50);
  EXPECT_EQ(netConnect(0, "127.0.0.1", CAMP_TCP_PORT), -1);
  EXPECT_EQ(netSetNonBlocking(0, true), -1);
  netClose(0);
  EXPECT_GE(fcntl(0, F_GETFD), 0) << "standard input must stay open";
}

// Nine signals, 20 ms apart, cut a wait of 200 ms short again and again:
// it goes on with what is left each time and ends at its deadline, neither
// at the first signal nor a whole time-out after the last.
TEST(NetPosix, WaitCutShortBySignalsEndsAtItsDeadline) {
  struct sigaction onSignal {};
  onSignal.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR1, &onSignal, &before), 0);
  int quiet[2];
  ASSERT_EQ(pipe(quiet), 0);  // nothing is ever written: never readable
  const pthread_t waiter = pthread_self();
  std::thread signaller([waiter] {
    for (int i = 0; i < 9; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pthread_kill(waiter, SIGUSR1);
    }
  });
  const Stopwatch watch;
  const int32_t ready = netWaitReadable(quiet[0], 200 * 1000);
  const long long elapsedMs = watch.elapsedMs();
  signaller.join();
  sigaction(SIGUSR1, &before, nullptr);
  close(quiet[0]);
  close(quiet[1]);
  EXPECT_EQ(ready, 0);
  EXPECT_GE(elapsedMs, 195);
  EXPECT_LT(elapsedMs, 300);
}
#endif

}  // namespace
