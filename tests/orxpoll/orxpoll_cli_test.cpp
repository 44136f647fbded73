// orxpoll through its command line, as an engineer or a script runs it:
// exit statuses, JSON lines, value formats, usage errors with the reason for
// an invalid tag, the station file kept out of the user's folder, poll
// statistics on a faulty station and reconnects. The PLCs are campsim,
// running on a thread of this test on loopback addresses.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plant.h"

namespace {

// ---------------------------------------------------------------- no plant

struct UsageCase {
  // The arguments after the program name. The first is the command, and the loop labels a failed
  // status check with it, so a row can't be empty.
  std::vector<std::string> args;
  const char* said;  // a piece of what orxpoll writes on standard error
};

const UsageCase UsageCases[] = {
    {{"frobnicate"}, "unknown command 'frobnicate'"},
    {{"read", "01V00100", "--wobble"}, "unknown option '--wobble'"},
    {{"--json", "describe"}, "'--json' goes after the command"},
    {{"describe", "--timeout", "5"}, "--timeout does not apply to 'describe'"},
    {{"read", "01V00100", "--format", "octal", "--station", "01=127.0.0.1"}, "bad value 'octal' for --format"},
    {{"write", "01V00100", "70000", "--station", "01=127.0.0.1"}, "'70000' is no 16-bit value"},
    {{"write", "01V0010003", "0", "1", "--station", "01=127.0.0.1"}, "a bit tag takes one value, 0 or 1"},
    {{"read", "01V00100", "-n", "0", "--station", "01=127.0.0.1"}, "-n takes a word count from 1 on"},
    {{"read", "01V00100"}, "no stations: give --stations FILE or --station NN=ADDR"},
    {{"read", "01V00100", "--station", "1x=127.0.0.1"}, "--station takes NN=ADDR"},
    {{"reconnect", "91", "--station", "01=127.0.0.1"}, "reconnect takes one STATION number from 1 to 90"},
    {{"read", "01W00100", "--station", "01=127.0.0.1"},
     "invalid tag '01W00100': position 2 (memory type letter) holds 'W'; admitted there: V, 1, 2, 3, 4, X, Y or C"},
    {{"poll", "01V00100", "1V00100", "--station", "01=127.0.0.1"},
     "invalid tag '1V00100': position 1 (station number, second digit) holds 'V'"},
    {{"read", "01V0010003", "-n", "2", "--station", "01=127.0.0.1"}, "a block tag names no bit"},
    {{"read", "01V00100", "-n", "251", "--station", "01=127.0.0.1"},
     "invalid tag '01V00100': block length 251 is more than the 250 words a block may hold"},
    {{"write", "01V00100", "1", "--stations", "no-such-file.int"}, "cannot read the station file 'no-such-file.int'"},
    // --station takes a dotted IPv4 address and nothing else.
    {{"read", "01V00100", "--station", "01=notanip"}, "--station takes NN=ADDR"},
    {{"read", "01V00100", "--station", "01=999.1.1.1"},
     "a dotted IPv4 address (four numbers 0 to 255), not '01=999.1.1.1'"},
    {{"read", "01V00100", "--station", "01=127.0.0.1:1506"}, "not '01=127.0.0.1:1506'"},
    {{"read", "01V00100", "--station", "01=localhost"}, "not '01=localhost'"},
    // The driver's block check admits 0 and negative lengths, which no read
    // or write can use.
    {{"check", "01V00100", "--block", "-1"}, "--block takes a length of 1 word or more, not '-1'"},
    {{"check", "01V00100", "--block", "-65535"}, "--block takes a length of 1 word or more, not '-65535'"},
    {{"check", "01V00100", "--block", "0"}, "--block takes a length of 1 word or more, not '0'"},
    // Under 100 ms the driver would wait 2000 ms instead.
    {{"read", "01V00100", "--timeout", "50", "--station", "01=127.0.0.1"}, "below the driver's floor of 100 ms"},
    {{"read", "01V00100", "--timeout", "99", "--station", "01=127.0.0.1"}, "wait 2000 ms; give 100 or more"},
    {{"read", "01V00100", "-x", "--station", "01=127.0.0.1"}, "unknown option '-x'"},
    {{"read", "01C00005", "--bit", "--station", "01=127.0.0.1"},
     "memory type C has no bit tags (only V and 1 to 4 do)"},
    {{"write", "01X00005", "1", "--bit", "--station", "01=127.0.0.1"}, "memory type X has no bit tags"},
    // stations reads the file itself: no driver is loaded, and --timeout is
    // orxpoll's own wait for each connection.
    {{"stations", "plant.int", "--driver", "orxTIP.dll"}, "--driver does not apply to 'stations'"},
    {{"stations", "plant.int", "--connect", "--timeout", "0"},
     "--timeout for stations --connect takes milliseconds from 1 to 60000, not '0'"},
};

// 251 values, one more than a block holds.
std::vector<std::string> tooManyValues() {
  // A sound tag and, at the end, a sound station, so that neither can be the reason for the
  // refusal.
  std::vector<std::string> args = {"write", "01V00100"};
  // Gives 0 to 250. Each fits in 16 bits, so the number of values is the only thing wrong.
  for (int i = 0; i < 251; ++i) args.push_back(std::to_string(i));
  return plus(args, {"--station", "01=127.0.0.1"});
}

// The status and the reason are checked separately for each row, so a command line refused for the
// wrong reason fails here even though it still gives 64.
TEST(OrxpollUsage, UsageErrorsGive64AndSayWhy) {
  ScratchFolder out, work;
  for (const UsageCase& each : UsageCases) {
    const ToolRun run = runOrxpoll(each.args, out, work.path());
    EXPECT_EQ(run.status, 64) << each.args[0] << " " << run.err;
    EXPECT_TRUE(contains(run.err, each.said)) << "expected '" << each.said << "' in\n" << run.err;
  }
  // Checked once after all rows: a file left in the working folder by any of them fails it.
  EXPECT_TRUE(work.entries().empty());

  const ToolRun many = runOrxpoll(tooManyValues(), out, work.path());
  EXPECT_EQ(many.status, 64);
  EXPECT_TRUE(contains(many.err, "too many values (at most 250): 251 given")) << many.err;
  // The limit of 250 also appears in the block length message, which starts with "invalid tag".
  // Too many values must be reported as such, without blaming a tag that is valid.
  EXPECT_FALSE(contains(many.err, "invalid tag")) << many.err;
}

TEST(OrxpollUsage, CaptureIntoAMissingFolderFailsAtTheStart) {
  ScratchFolder out, work;
  const ToolRun run = runOrxpoll(
      {"read", "01V00100", "--pcap", out.file("no-such-folder/x.pcap"), "--station", "01=127.0.0.1"}, out, work.path());
  EXPECT_EQ(run.status, 73);
  EXPECT_TRUE(contains(run.err, "orxpoll: --pcap: cannot create")) << run.err;
  EXPECT_FALSE(contains(run.err, "OrxTIP")) << "nothing is opened: " << run.err;
}

TEST(OrxpollUsage, HelpVersionAndAMissingDriver) {
  ScratchFolder out;
  // No tag, station or station file is given, so --help has to be answered before a command checks
  // what it needs.
  for (const char* command : {"describe", "check", "read", "write", "poll", "reconnect", "stations"}) {
    const ToolRun run = runOrxpoll({command, "--help"}, out);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(contains(run.out, std::string("usage: orxpoll ") + command)) << run.out;
  }
  const ToolRun version = runOrxpoll({"--version"}, out);
  EXPECT_EQ(version.status, 0);
  // ORX_PROJECT_VERSION is a string literal joined to "orxpoll " at compile time, so the tool and
  // this test must be built with the same value.
  EXPECT_TRUE(contains(version.out, "orxpoll " ORX_PROJECT_VERSION)) << version.out;
  // A driver that cannot be loaded: nothing is carried out.
  const ToolRun missing = runOrxpoll({"describe", "--driver", out.file("no-such-driver.dll")}, out);
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(contains(missing.err, "orxpoll: cannot load the driver")) << missing.err;
}

TEST(OrxpollCheck, VerdictsSplitFieldsAndReasons) {
  ScratchFolder out;
  ToolRun run = runOrxpoll({"check", "--json", "01v00100", "01W00100"}, out);
  EXPECT_EQ(run.status, 1);
  const std::string good = jsonLineWith(run.out, {"\"tag\":\"01v00100\"", "\"result\":\"DRV_OK\""});
  EXPECT_EQ(jsonNumber(good, "station"), 1);
  EXPECT_TRUE(contains(good, "\"memoryType\":\"V\"")) << good;
  EXPECT_EQ(jsonNumber(good, "element"), 100);
  EXPECT_EQ(jsonNumber(good, "bit"), 255);
  EXPECT_EQ(jsonNumber(good, "width"), 16);
  const std::string bad = jsonLineWith(run.out, {"\"tag\":\"01W00100\"", "\"code\":1"});
  EXPECT_TRUE(contains(bad, "\"reason\":\"position 2 (memory type letter) holds 'W'")) << run.out;

  run = runOrxpoll({"check", "--bit", "90Y65535", "0140000115"}, out);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "station 90  memory type Y  element 65535  bit 255")) << run.out;
  EXPECT_TRUE(contains(run.out, "station 01  memory type 4  element 00001  bit 15")) << run.out;
  // The check accepts a bit tag of Y, naming no bit; read, write and poll
  // refuse it, and the check says so.
  EXPECT_TRUE(contains(run.out, "90Y65535     note: memory type Y has no bit tags (only V and 1 to 4 do)")) << run.out;
  EXPECT_FALSE(contains(run.out, "0140000115   note")) << run.out;

  run = runOrxpoll({"check", "--block", "251", "01V00100"}, out);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(contains(run.out, "rejected  block length 251 is more than the 250 words")) << run.out;
}

TEST(OrxpollDescribe, BannerAsUtf8OrRawCodePage437) {
  ScratchFolder out;
  ToolRun run = runOrxpoll({"describe", "--json"}, out);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonNumber(run.out, "workAreaSize"), 5016);
  EXPECT_EQ(jsonNumber(run.out, "bannerBytes"), 391);
  EXPECT_TRUE(contains(run.out, "\"displayName\":\"T.I. - 545 family\""));
  // "╔═" at the top left, escaped as every character past ASCII is.
  EXPECT_TRUE(contains(run.out, " \\u2554\\u2550")) << run.out;
  EXPECT_TRUE(contains(nlohmann::json::parse(run.out)["banner"].get<std::string>(), " \xe2\x95\x94\xe2\x95\x90"));

  run = runOrxpoll({"describe", "--charset", "cp437"}, out);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.out, " \xC9\xCD\xCD")) << run.out;
  EXPECT_TRUE(contains(run.out, "O R X T I P"));
  run = runOrxpoll({"describe", "--charset", "utf8"}, out);
  EXPECT_TRUE(contains(run.out, "\xe2\x95\x9a\xe2\x95\x90")) << run.out;  // "╚═" at the bottom left
}

// ---------------------------------------------------------------- with a plant

TEST_F(OrxpollPlant, WordsBitsAndBlocksInEveryFormat) {
  serve({3});
  const std::vector<std::string> at = stations(3);
  EXPECT_EQ(run(plus({"write", "03V00100", "0x1234"}, at)).status, 0);
  EXPECT_EQ(sim_.word(3, 'V', 100), 0x1234);

  struct Shown {
    const char* format;
    const char* line;
  };
  const Shown shown[] = {{"dec", "03V00100 = 4660"},
                         {"hex", "03V00100 = 0x1234"},
                         {"bin", "03V00100 = 0b0001001000110100"},
                         {"signed", "03V00100 = 4660"}};
  for (const Shown& each : shown) {
    const ToolRun read = run(plus({"read", "03V00100", "--format", each.format}, at));
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(contains(read.out, each.line)) << read.out;
  }

  EXPECT_EQ(run(plus({"write", "03V00101", "-2"}, at)).status, 0);
  EXPECT_EQ(sim_.word(3, 'V', 101), 0xFFFE);
  EXPECT_TRUE(contains(run(plus({"read", "03V00101", "--format", "signed"}, at)).out, "03V00101 = -2"));

  // Bit 3 of 0x1234 is clear: set it, read it, clear it again.
  EXPECT_EQ(run(plus({"write", "03V0010003", "1"}, at)).status, 0);
  EXPECT_EQ(sim_.word(3, 'V', 100), 0x123C);
  EXPECT_TRUE(contains(run(plus({"read", "03V0010003", "--format", "hex"}, at)).out, "03V0010003 = 1"));
  EXPECT_EQ(run(plus({"write", "03V0010003", "0"}, at)).status, 0);
  EXPECT_EQ(sim_.word(3, 'V', 100), 0x1234);

  // Several values: one CMD_WRITE_WORDS over a block tag.
  const ToolRun block = run(plus({"write", "03V00200", "7", "8", "9", "--json"}, at));
  EXPECT_EQ(block.status, 0) << block.out << block.err;
  EXPECT_EQ(sim_.word(3, 'V', 200), 7);
  EXPECT_EQ(sim_.word(3, 'V', 201), 8);
  EXPECT_EQ(sim_.word(3, 'V', 202), 9);
  const ToolRun read = run(plus({"read", "03V00200", "-n", "3", "--json", "--format", "hex"}, at));
  EXPECT_EQ(read.status, 0);
  EXPECT_TRUE(contains(read.out, "\"values\":[7,8,9],\"text\":[\"0x0007\",\"0x0008\",\"0x0009\"]")) << read.out;
  EXPECT_TRUE(contains(run(plus({"read", "03V00200", "-n", "2"}, at)).out, "03V00200 = 7\n03V00201 = 8"));
}

TEST_F(OrxpollPlant, ExitStatusFollowsTheDriverResultAndMessagesCarryLevels) {
  serve({1, 2});
  campsim::Behaviour refuse;
  refuse.fault = campsim::Fault::ErrorReply;
  refuse.errorCode = "0042";
  sim_.setBehaviour(2, refuse);
  sim_.setWord(1, 'V', 10, 321);
  const std::vector<std::string> at = plus(stations(3), {"--timeout", "100"});  // station 3: nothing behind it

  ToolRun result = run(plus({"read", "01V00010", "--json"}, at));
  EXPECT_EQ(result.status, 0);
  const std::string line = jsonLineWith(result.out, {"\"cmd\":\"read\"", "\"result\":\"DRV_OK\""});
  EXPECT_TRUE(contains(line, "\"values\":[321]")) << result.out;
  EXPECT_TRUE(contains(result.err, " INFO OrxTIP: Connect to PLC 01 (" + address(1) + ") success !!!")) << result.err;

  result = run(plus({"read", "02V00010", "--json"}, at));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, "\"result\":\"DRV_ERROR\",\"code\":1")) << result.out;
  EXPECT_TRUE(contains(result.err, " INFO [02V00010] OrxTIP: Got Err code 0042, adr=02V00010")) << result.err;

  result = run(plus({"write", "03V00010", "5"}, at));
  EXPECT_EQ(result.status, 2);
  EXPECT_TRUE(contains(result.err, " INFO OrxTIP: Can't connect to PLC 3 ipaddr = " + address(3))) << result.err;
  EXPECT_TRUE(contains(result.err, " WARN [03V00010] OrxTIP: Fail to send")) << result.err;
  EXPECT_TRUE(contains(result.err, "orxpoll: write 03V00010: DRV_FAIL")) << result.err;
}

TEST_F(OrxpollPlant, StationsNeverTouchTheUsersFolder) {
  serve({4});
  sim_.setWord(4, 'V', 1, 44);
  ScratchFolder work, temp, elsewhere;
  elsewhere.write("plant.int", "04=" + address(4) + "\r\n");

  // A one-digit --station is written as 04, so it stays station 4.
  const std::vector<std::vector<std::string>> ways = {{"--stations", elsewhere.file("plant.int")},
                                                      {"--station", "4=" + address(4)}};
  for (const auto& way : ways) {
    const ToolRun read = runOrxpoll(plus({"read", "04V00001"}, way), out_, work.path(), temp.path());
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(contains(read.out, "04V00001 = 44")) << read.out;
    EXPECT_TRUE(work.entries().empty());
    EXPECT_TRUE(temp.entries().empty()) << "orxpoll left its scratch folder behind";
  }

  // Without either, ./orxTIP.int is read and left as it was.
  const std::string own = "04=" + address(4) + "\n";
  work.write("orxTIP.int", own);
  const ToolRun read = runOrxpoll({"read", "04V00001"}, out_, work.path(), temp.path());
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(work.entries(), std::vector<std::string>{"orxTIP.int"});
  std::string after;
  {
    std::FILE* in = std::fopen(work.file("orxTIP.int").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char buffer[128];
    after.assign(buffer, std::fread(buffer, 1, sizeof buffer, in));
    std::fclose(in);
  }
  EXPECT_EQ(after, own);
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(OrxpollPlant, PollStatisticsCountErrorsAndFailuresPerTag) {
  serve({1, 2, 3});
  campsim::Behaviour silent;
  silent.fault = campsim::Fault::NoReply;
  sim_.setBehaviour(2, silent);
  campsim::Behaviour refuse;
  refuse.fault = campsim::Fault::ErrorReply;
  sim_.setBehaviour(3, refuse);
  const std::vector<std::string> at = plus(stations(3), {"--timeout", "100", "--interval", "0", "--count", "3"});

  ToolRun poll = run(plus({"poll", "01V00001", "02V00001", "03V00001", "--json"}, at));
  EXPECT_EQ(poll.status, 2);  // the worst result seen
  const std::string good = jsonLineWith(poll.out, {"\"cmd\":\"stats\"", "\"tag\":\"01V00001\""});
  const std::string silentLine = jsonLineWith(poll.out, {"\"cmd\":\"stats\"", "\"tag\":\"02V00001\""});
  const std::string refusing = jsonLineWith(poll.out, {"\"cmd\":\"stats\"", "\"tag\":\"03V00001\""});
  EXPECT_EQ(jsonNumber(good, "reads"), 3) << poll.out;
  EXPECT_EQ(jsonNumber(good, "errors") + jsonNumber(good, "failures"), 0) << good;
  EXPECT_EQ(jsonNumber(silentLine, "reads"), 3) << poll.out;
  EXPECT_EQ(jsonNumber(silentLine, "failures"), 3) << silentLine;
  EXPECT_EQ(jsonNumber(refusing, "errors"), 3) << refusing;
  // Six attempts of 100 ms each before a failure.
  EXPECT_GE(jsonNumber(silentLine, "minMs"), 550) << silentLine;
  // The open's lines (one per station and a count), a line per read, then
  // one per tag.
  EXPECT_EQ(linesOf(poll.out).size(), 3u + 1u + 3u * 3u + 3u);

  poll = run(plus({"poll", "01V00001", "03V00001"}, at));
  EXPECT_EQ(poll.status, 1);
  EXPECT_TRUE(contains(poll.out, "statistics after 3 rounds")) << poll.out;
  bool row = false;
  for (const std::string& line : linesOf(poll.out)) {
    int reads = 0, errors = 0, failures = 0;
    if (std::sscanf(line.c_str(), "03V00001 %d %d %d", &reads, &errors, &failures) == 3)
      row = reads == 3 && errors == 3 && failures == 0;
  }
  EXPECT_TRUE(row) << poll.out;
}

TEST_F(OrxpollPlant, PollWithReconnectRebuildsTheLinkAfterAFailedRead) {
  serve({1});
  campsim::Behaviour silent;
  silent.fault = campsim::Fault::NoReply;
  sim_.setBehaviour(1, silent);
  const ToolRun poll =
      run(plus({"poll", "01V00001", "--reconnect", "--json", "--count", "2", "--interval", "0", "--timeout", "100"},
               stations(1)));
  EXPECT_EQ(poll.status, 2);
  int reconnects = 0;
  for (const std::string& line : linesOf(poll.out))
    reconnects += contains(line, "{\"cmd\":\"reconnect\",\"station\":1,\"result\":\"DRV_OK\"");
  EXPECT_EQ(reconnects, 2) << poll.out;
  EXPECT_EQ(sim_.connectionsAccepted(1), 3);  // the open and two reconnects
  EXPECT_EQ(jsonNumber(jsonLineWith(poll.out, {"\"cmd\":\"stats\""}), "reconnects"), 2);
}

// A station without a link: the driver repeats the same two messages for
// each of its six attempts, though no request goes out. Each is printed
// once, the repeats counted in one line; the read counts no retry.
TEST_F(OrxpollPlant, AStationWithoutALinkSaysSoOnce) {
  serve({1});
  const ToolRun read = run(plus({"read", "02V00001", "--json", "--timeout", "100"}, stations(2)));
  EXPECT_EQ(read.status, 2) << read.err;
  int sendFailures = 0;
  for (const std::string& line : linesOf(read.err)) sendFailures += contains(line, "] OrxTIP: Fail to send");
  EXPECT_EQ(sendFailures, 1) << read.err;
  EXPECT_TRUE(contains(read.err,
                       "[02V00001] the same again: 5 x WARN OrxTIP: Fail to send, 5 x INFO OrxTIP: No "
                       "response from PLC (Select Failed)"))
      << read.err;
  const std::string line = jsonLineWith(read.out, {"\"cmd\":\"read\""});
  EXPECT_EQ(jsonNumber(line, "retries"), 0) << line;
  EXPECT_TRUE(contains(line, "the station has no link (6 attempts, not one request sent)")) << line;
}

TEST_F(OrxpollPlant, ReconnectCommandGivesTheDriverResult) {
  serve({1});
  ToolRun result = run(plus({"reconnect", "1"}, stations(2)));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(contains(result.out, "station 01 reconnected"));
  EXPECT_EQ(sim_.connectionsAccepted(1), 2);

  result = run(plus({"reconnect", "2", "--json"}, stations(2)));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(contains(result.out, "{\"cmd\":\"reconnect\",\"station\":2,\"result\":\"DRV_ERROR\",\"code\":1"))
      << result.out;
  EXPECT_TRUE(contains(result.err, "OrxTIP: Can't connect to PLC 2 ipaddr = " + address(2) + " rc = -1")) << result.err;
  EXPECT_TRUE(contains(result.err, "orxpoll: reconnect station 02: DRV_ERROR")) << result.err;
}

}  // namespace
