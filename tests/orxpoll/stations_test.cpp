// Station files through orxpoll: `orxpoll stations` shows each line as the
// driver reads it and warns where that is not what the text seems to say;
// --connect tries each module once (loopback only); the other commands open
// only the stations they need, and say what is wrong with an empty file or
// a folder given as one.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plant.h"

#ifndef _WIN32
#include <sys/stat.h>  // mkfifo
#endif

namespace {

// One station file of the cases that surprise people, and what orxpoll must
// say about each line. No --connect here: several of these addresses are no
// loopback addresses.
const char SURPRISING_FILE[] =
    "01=192.168.1.10\n"
    "1=127.0.0.2\n"
    "# plant north\n"
    "\n"
    "03=010.000.000.003\n"
    "04 192.168.1.10\n"
    "08=10.0.0.8 PLC north\n"
    "05=\n"
    "03=10.0.0.33\n"
    "1=1.2.3.4";

const char* const SURPRISES_SAID[] = {
    "line   1  01=192.168.1.10",
    "-> station 01 at 192.168.1.10\n",
    "line   2  1=127.0.0.2                  -> station 23 at 27.0.0.2",
    "warning: read as station 23 at 27.0.0.2, though it seems to say station 1 at 127.0.0.2: the station number is "
    "always the first two characters that count (here '1' and '=', 10 x ('1' - '0') + ('=' - '0') = 23)",
    "line   3  # plant north                -> refused, \"OrxTIP: Illegat Plc Address (valid 01..90)\" at every open: "
    "there is no comment syntax",
    "line   4                               -> refused, \"OrxTIP: Illegat Plc Address (valid 01..90)\" at every open: "
    "an empty line (or blanks only) reads as station 240",
    "-> station 03 at 010.000.000.003 (replaced by line 9)",
    "warning: leading zeros in 010.000.000.003: the driver reads every part as a decimal number (10.0.0.3), but ping "
    "and many other programs read a part with a leading 0 as octal (8.0.0.3)",
    "-> station 04 at 92.168.1.10",
    "blanks are dropped, so the '1' after the station number is taken as the separator",
    "-> station 08 at 10.0.0.8PLCnort",
    "blanks are dropped, so 'PLC north' runs into the address",
    "'10.0.0.8PLCnort' is no dotted IPv4 address: the driver cannot connect to it",
    "warning: no address: station 05 is configured but never connected",
    "line  10  1=1.2.3.4   (no line feed)   -> dropped without a message: the last line has no line feed and only 9 "
    "characters that count (10 are needed)",
    "duplicate: station 03 on lines 5 and 9; the driver keeps line 9 (10.0.0.33)",
    "6 stations: 01, 03, 04, 05, 08, 23",
    "3 lines refused or dropped",
    "name: the driver reads orxTIP.int from the host's current folder; this file is plant.int",
};

TEST(OrxpollStations, EachLineAsTheDriverReadsIt) {
  ScratchFolder out, files;
  files.write("plant.int", SURPRISING_FILE);
  const ToolRun run = runOrxpoll({"stations", files.file("plant.int")}, out);
  EXPECT_EQ(run.status, 1) << run.err;
  for (const char* said : SURPRISES_SAID)
    EXPECT_TRUE(contains(run.out, said)) << "expected '" << said << "' in\n" << run.out;
  // A line the driver reads as it looks has no warning.
  EXPECT_EQ(run.out.find("warning", run.out.find("line   1")), run.out.find("warning", run.out.find("line   2")));

  const ToolRun json = runOrxpoll({"stations", "--json", files.file("plant.int")}, out);
  const std::string line = jsonLineWith(json.out, {"\"line\":2,"});
  EXPECT_TRUE(contains(line, "\"valid\":true,\"station\":23,\"address\":\"27.0.0.2\"")) << json.out;
}

TEST(OrxpollStations, FileNameAndItsCase) {
  ScratchFolder out, work;
  work.write("ORXTIP.INT", "01=127.0.0.1\n");
  // No file is named, so orxpoll has to look in its current folder, which is set to work here.
  const ToolRun run = runOrxpoll({"stations"}, out, work.path());
  // The wrong case costs status 1, yet the file is still read: its only line is expected below as
  // station 01.
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_TRUE(contains(run.out, "looked for orxTIP.int in the current folder and found only ORXTIP.INT")) << run.out;
  EXPECT_TRUE(contains(run.out, "case matters on Linux")) << run.out;
  EXPECT_TRUE(contains(run.out, "-> station 01 at 127.0.0.1")) << run.out;

  ScratchFolder exactly;  // apart: on Windows the name would open ORXTIP.INT again
  exactly.write("orxTIP.int", "01=127.0.0.1\n");
  const ToolRun exact = runOrxpoll({"stations"}, out, exactly.path());
  EXPECT_TRUE(contains(exact.out, "name: orxTIP.int, as the driver looks for it")) << exact.out;
}

TEST(OrxpollStations, AnEmptyFileAndAFolder) {
  ScratchFolder out, files;
  files.write("empty.int", "");
  const std::string empty = files.file("empty.int");
  // Without --all-stations the station in the tag is looked up in the file first, and its absence
  // ends in 64. With --all-stations the same empty file gets as far as the driver's open, whose
  // DRV_FAIL ends in 2.
  ToolRun run = runOrxpoll({"read", "01V00001", "--stations", empty}, out);
  EXPECT_EQ(run.status, 64);
  EXPECT_TRUE(contains(run.err, "no line of " + empty + " names station 01 (it is empty)")) << run.err;
  run = runOrxpoll({"read", "01V00001", "--all-stations", "--stations", empty}, out);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(contains(run.err, "open failed: DRV_FAIL: the station file names no station from 01 to 90: it is empty"))
      << run.err;
  // The file exists, so the message must not blame a missing one.
  EXPECT_FALSE(contains(run.err, "no station file")) << run.err;
  run = runOrxpoll({"stations", empty}, out);
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(contains(run.out, "no line names a station from 01 to 90: the driver's open gives DRV_FAIL")) << run.out;

  // Both commands must refuse the folder with 64 and quote its path. The inner vectors name their
  // type because nested bare braces would give the loop nothing to deduce it from.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"read", "01V00001", "--stations", files.path()},
        std::vector<std::string>{"stations", files.path()}}) {
    run = runOrxpoll(command, out);
    EXPECT_EQ(run.status, 64) << command[0];
    EXPECT_TRUE(contains(run.err, "'" + files.path() + "'")) << run.err;
    EXPECT_TRUE(contains(run.err, "folder")) << run.err;
  }
}

// An address with every part written in three digits ("127.051.012.001"),
// which fills the 15 characters the driver keeps: anything after it is cut.
std::string paddedAddress(const std::string& address) {
  unsigned parts[4] = {};
  std::sscanf(address.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
  char text[32];
  std::snprintf(text, sizeof text, "%03u.%03u.%03u.%03u", parts[0], parts[1], parts[2], parts[3]);
  return text;
}

TEST_F(OrxpollPlant, StationsConnectTriesOnlyLinesThatReadAsTheySeem) {
  serve({1});
  ScratchFolder files;
  // Station 2: a loopback address nothing serves. Station 3 seems to say an
  // address the driver cuts to station 1's; "1=1..." reads as station 23 at
  // station 1's address. Neither may be connected to: on a plant that other
  // address is another device.
  files.write("plant.int", stationLines(2) + "03=" + paddedAddress(address(1)) + ".9\n1=1" + address(1) + "\n");
  // 50 ms, the wait the driver's open judges by: orxpoll's own, not the
  // driver's reply time-out.
  const ToolRun run = runOrxpoll({"stations", files.file("plant.int"), "--connect", "--timeout", "50"}, out_);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_GE(lines.size(), 5u) << run.out;
  EXPECT_TRUE(contains(lines[2], "connected in ")) << run.out;
  EXPECT_TRUE(contains(lines[4], "no connection: ")) << run.out;
  EXPECT_TRUE(contains(run.out, "not tried: the driver reads it as " + paddedAddress(address(1)) + ", not as the " +
                                    paddedAddress(address(1)) + ".9 it seems to say: that may be another device"))
      << run.out;
  EXPECT_TRUE(contains(run.out, "not tried: the driver reads it as " + address(1) + ", not as the 1" + address(1)))
      << run.out;
  EXPECT_TRUE(contains(run.out, "--connect: 1 line connected, 1 not connected, 2 not tried")) << run.out;
  EXPECT_EQ(sim_.connectionsAccepted(1), 1);

  const ToolRun json = runOrxpoll({"stations", files.file("plant.int"), "--connect", "--json"}, out_);
  const std::string summary = jsonLineWith(json.out, {"\"lineCount\":4"});
  EXPECT_EQ(jsonNumber(summary, "connectedCount"), 1) << json.out;
  EXPECT_EQ(jsonNumber(summary, "notConnectedCount"), 1) << json.out;
  EXPECT_EQ(jsonNumber(summary, "notTriedCount"), 2) << json.out;
  EXPECT_TRUE(contains(jsonLineWith(json.out, {"\"line\":3,"}), "\"notTried\":\"the driver reads it as")) << json.out;
  EXPECT_EQ(sim_.connectionsAccepted(1), 2);
}

// read, write and poll give the warnings `stations` gives for the lines they
// use, and say why a line that seems to name a station does not.
TEST_F(OrxpollPlant, ReadWriteAndPollWarnOfTheLinesTheyUse) {
  serve({1});
  sim_.setWord(1, 'V', 1, 5);
  ScratchFolder files;
  // Station 1's address, cut from what the line seems to say; "1=1..."
  // reads as station 23.
  const std::string cut = "01=" + paddedAddress(address(1)) + ".5";
  files.write("plant.int", cut + "\n1=1" + address(1) + "\n");
  const std::vector<std::string> file = {"--stations", files.file("plant.int")};
  const std::string warned = "orxpoll: warning: station 01 is read from line 1 (" + cut + ") of " +
                             files.file("plant.int") + ": read as station 01 at " + paddedAddress(address(1)) +
                             ", though it seems to say station 01 at " + paddedAddress(address(1)) +
                             ".5: the driver keeps 15 characters of address";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"read", "01V00001"}, std::vector<std::string>{"write", "01V00002", "7"},
        std::vector<std::string>{"poll", "01V00001", "--count", "1"}}) {
    const ToolRun done = run(plus(command, file));
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(contains(done.err, warned)) << command[0] << ":\n" << done.err;
  }
  // Only the lines used are warned of.
  const ToolRun other = run(plus({"read", "02V00001", "--timeout", "100", "--station", "02=" + address(2)}, file));
  EXPECT_FALSE(contains(other.err, "warning")) << other.err;
  files.write("one.int", "1=1" + address(1) + "\n");
  const ToolRun misread = run({"read", "01V00001", "--stations", files.file("one.int")});
  EXPECT_EQ(misread.status, 64);
  EXPECT_TRUE(contains(misread.err, "names station 01; line 1 (1=1" + address(1) +
                                        ") seems to name it, but is read as station 23 at " + address(1) +
                                        ", though it seems to say station 1 at 1" + address(1)))
      << misread.err;
}

#ifndef _WIN32
// A FIFO, a device or a pipe given as the station file: refused with exit
// status 64 by every command, never waited on (a FIFO without a writer
// would hold a read forever; the driver refuses them too).
TEST(OrxpollStations, PipesAndDevicesAreRefusedByEveryCommand) {
  ScratchFolder out, files;
  const std::string fifo = files.file("plant.int");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> commands = {{"read", "01V00001", "--stations"},
                                                          {"write", "01V00001", "1", "--stations"},
                                                          {"poll", "01V00001", "--count", "1", "--stations"},
                                                          {"reconnect", "1", "--stations"},
                                                          {"stations"}};
  for (const std::string& file : {fifo, std::string("/dev/null"), std::string("/dev/stdin")})
    for (const std::vector<std::string>& command : commands) {
      const ToolRun done = runOrxpoll(plus(command, {file}), out);
      EXPECT_EQ(done.status, 64) << command[0] << " " << file << ": " << done.err;
      EXPECT_TRUE(contains(done.err, "'" + file + "', a ")) << done.err;
      EXPECT_TRUE(contains(done.err, "not a station file")) << done.err;
    }
  const ToolRun capture = runOrxpoll({"read", "01V00001", "--station", "01=127.0.0.1", "--pcap", fifo}, out);
  EXPECT_EQ(capture.status, 73) << capture.err;
}
#endif

TEST_F(OrxpollPlant, OpensOnlyTheStationsTheCommandNeeds) {
  serve({1});
  ScratchFolder files, temp;
  files.write("plant.int", stationLines(3));
  const std::vector<std::string> read = {"read", "01V00001", "--stations", files.file("plant.int")};
  ToolRun done = runOrxpoll(read, out_, "", temp.path());
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_FALSE(contains(done.err, "PLC 2")) << done.err;
  EXPECT_FALSE(contains(done.err, "PLC 3")) << done.err;
  EXPECT_TRUE(temp.entries().empty());

  done = runOrxpoll(plus(read, {"--all-stations"}), out_, "", temp.path());
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(contains(done.err, "Can't connect to PLC 2 ipaddr = " + address(2))) << done.err;
  EXPECT_TRUE(contains(done.err, "Can't connect to PLC 3 ipaddr = " + address(3))) << done.err;
  EXPECT_TRUE(temp.entries().empty());

  done = runOrxpoll({"read", "07V00001", "--stations", files.file("plant.int")}, out_);
  EXPECT_EQ(done.status, 64);
  EXPECT_TRUE(contains(done.err, "names station 07")) << done.err;
}

}  // namespace
