// The campsim program as an engineer runs it: refusals before serving with
// their exit status (FIFOs and folders for input files, files that cannot be
// created, --remap blocks off loopback or too small), --remap's mapping and
// the faults at the start, memory values as orxpoll write takes them, and
// --log's connection and fault lines for a real client over loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "camp/camp_port.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/scratch_directory.h"
#include "wire_client.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

ProgramRun runCampsim(const std::vector<std::string>& args, const ScratchDirectory& folder) {
  return runProgram(programBeside("campsim"), args, folder);
}

// "127.B.G.", the part of the group's addresses before the host.
std::string prefixOf(const LoopbackGroup& group) {
  const std::string host = group.address(1);
  return host.substr(0, host.size() - 1);
}

// The group as --remap takes it: "127.B.G.0/24".
std::string block(const LoopbackGroup& group) { return prefixOf(group) + "0/24"; }

TEST(CampsimProgram, RefusesBeforeServingWithTheStatusOfTheCause) {
  ScratchDirectory folder("campsim-cli");
  const LoopbackGroup group = loopbackGroup();
  const std::string station = "01=" + group.address(1);
  // Two plant lines whose last eight bits are the same.
  folder.write("same-host.int", "01=127.81.1.10\n03=127.82.1.10\n");
  folder.write("plant.int", "01=127.81.1.10\n");
  std::filesystem::create_directory(folder.file("sub"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;  // a piece of standard error
  };
  const Case cases[] = {
      {{"--stations", folder.file("sub")}, 64, "is a folder"},
      {{"--station", station, "--memory", folder.file("sub")}, 64, "is a folder"},
      {{"--station", station, "--pcap", folder.file("missing/x.pcap")}, 73, "does not exist"},
      {{"--station", station, "--save", folder.file("missing/x.mem")}, 73, "does not exist"},
      {{"--stations", folder.file("plant.int"), "--remap", "10.81.1.0/24"}, 64, "127.0.0.0/8"},
      {{"--stations", folder.file("plant.int"), "--remap", "127.81.1.0/7"}, 64, "N from 8 to 32"},
      {{"--stations", folder.file("same-host.int"), "--remap", block(group)}, 64, "both land on"},
      {{"--station", "0=" + group.address(1)}, 64, "outside 01 to 90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    ProgramRun run = runCampsim(c.args, folder);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// A FIFO would hold the open until a writer came: it is refused at once.
TEST(CampsimProgram, RefusesAFifoAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs in the file system here";
#else
  ScratchDirectory folder("campsim-cli");
  ASSERT_EQ(mkfifo(folder.file("fifo").c_str(), 0600), 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--stations", folder.file("fifo")},
        std::vector<std::string>{"--station", "01=" + loopbackGroup().address(1), "--memory", folder.file("fifo")}}) {
    auto start = std::chrono::steady_clock::now();
    ProgramRun run = runCampsim(args, folder);
    EXPECT_EQ(run.status, 64) << run.err;
    EXPECT_NE(run.err.find("is a FIFO"), std::string::npos) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
#endif
}

TEST(CampsimProgram, RemapsAPlantFileOntoLoopbackAndSavesMemoryValuesAsGiven) {
  ScratchDirectory folder("campsim-cli");
  const LoopbackGroup group = loopbackGroup();
  folder.write("plant.int", "01=127.81.1.10\r\n12=127.81.2.7\r\n05=\r\n");
  folder.write("plc.mem", "01 V100 = -1 0b101 0x10 -32768 65535\n");
  ProgramRun run =
      runCampsim({"--stations", folder.file("plant.int"), "--remap", block(group), "--memory", folder.file("plc.mem"),
                  "--save", folder.file("saved.mem"), "--fault", "12:error=0042@V10240-", "--duration", "0.3"},
                 folder);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string prefix = prefixOf(group);
  const std::string port = ":" + std::to_string(CAMP_TCP_PORT);
  EXPECT_NE(run.out.find("every address keeps its last 8 bits"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("station 01 on " + prefix + "10" + port + " (remapped from 127.81.1.10), faults: none"),
            std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find("station 12 on " + prefix + "7" + port + " (remapped from 127.81.2.7), faults: error=0042@V10240-"),
      std::string::npos)
      << run.out;
  const std::string saved = readText(folder.file("saved.mem"));
  EXPECT_NE(saved.find("01 V100 = 0xFFFF\n01 V101 = 0x0005\n01 V102 = 0x0010\n01 V103 = 0x8000\n01 V104 = 0xFFFF\n"),
            std::string::npos)
      << saved;
  for (const char* bad : {"01 V100 = -32769", "01 V100 = 0b2", "01 V100 = 0x-1", "01 V100 = +5", "01 V100 = 0b"}) {
    folder.write("bad.mem", bad);
    ProgramRun refused = runCampsim({"--station", "1=" + group.address(1), "--memory", folder.file("bad.mem")}, folder);
    EXPECT_EQ(refused.status, 64) << bad;
    EXPECT_NE(refused.err.find("line 1"), std::string::npos) << refused.err;
  }
}

TEST(CampsimProgram, LogShowsConnectionsAndTheFaultsWhereTheyAct) {
  ScratchDirectory folder("campsim-cli");
  const std::string address = loopbackGroup().address(7);
  std::atomic<bool> served{false};
  // The client: connects once the program listens (it may take a while
  // to start under an emulator), three reads, hangs up.
  std::thread client([&] {
    const std::string read = wire::frame(
        "[0400010000640100"
        "01");
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      wire::Client peer(address);
      if (!peer.connected()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      for (int i = 0; i < 3; ++i) peer.exchange(read, 24, 300);
      served = true;
      return;
    }
  });
  ProgramRun run = runCampsim(
      {"--station", "7=" + address, "--fault", "07:noreply@2", "--fault", "07:noecho", "--log", "--duration", "6"},
      folder);
  client.join();
  ASSERT_TRUE(served.load()) << run.out << run.err;
  EXPECT_EQ(run.status, 0) << run.err;
  for (const std::string& piece :
       {"station 07 on " + address + ":" + std::to_string(CAMP_TCP_PORT) + ", faults: noreply@2, noecho",
        std::string("07 open  connection 1 from 127."), std::string("07 fault noreply on request 2: not answered"),
        std::string("07 close connection 1 from 127."), std::string(", by the peer")}) {
    EXPECT_NE(run.out.find(piece), std::string::npos) << piece << "\n" << run.out;
  }
  // One fault line: the first and third requests are answered.
  EXPECT_EQ(run.out.find(" fault "), run.out.rfind(" fault "));
}

}  // namespace
