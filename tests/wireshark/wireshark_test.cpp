// The CAMP dissector (tools/wireshark/camp.lua) as an engineer uses it:
// tshark reads captures that the tools themselves wrote (campsim --pcap
// while orxpoll drives it, orxpoll --pcap, and the capture writer directly)
// and the decoded fields are checked with -T fields. The PLCs are the
// campsim program on loopback addresses, a group of its own for each test.
// Native only: the Windows tools write the same files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "campsim/campsim.h"
#include "campsim/sim_socket.h"
#include "pcap_writer.h"
#include "support/loopback.h"
#include "support/scratch_directory.h"

namespace {

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a shell command; its standard output, and its exit status in *status.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  const int raw = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

bool tsharkPresent() {
  int status = -1;
  run("tshark -v >/dev/null 2>&1", &status);
  return status == 0;
}

// Absent tshark skips, except in CI, where scripts/install-deps put it there.
#define REQUIRE_TSHARK()                                                                     \
  do {                                                                                       \
    if (!tsharkPresent()) {                                                                  \
      if (std::getenv("CI") != nullptr) FAIL() << "tshark is missing; scripts/install-deps"; \
      GTEST_SKIP() << "tshark is not installed (scripts/install-deps installs it)";          \
    }                                                                                        \
  } while (0)

using Scratch = ScratchDirectory;

// One decoded row per frame that holds CAMP: the fields asked for, in order;
// several values of a field in one frame are joined with ",".
using Row = std::vector<std::string>;

std::vector<Row> decode(const std::string& capture, const std::string& filter, const std::vector<std::string>& fields,
                        const std::string& extra = "") {
  std::string command = "tshark -X lua_script:" + quoted(CAMP_LUA) + " -r " + quoted(capture) + " " + extra + " -Y " +
                        quoted(filter) + " -T fields -E occurrence=a -E aggregator=,";
  for (const std::string& field : fields) command += " -e " + field;
  std::vector<Row> rows;
  std::istringstream lines(run(command + " 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    Row row;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
      row.push_back(line.substr(from, tab - from));
    row.push_back(line.substr(from));
    rows.push_back(row);
  }
  return rows;
}

std::string joined(const Row& row) {
  std::string text;
  for (const std::string& cell : row) text += (text.empty() ? "" : " | ") + cell;
  return text;
}

// The campsim program with --pcap, stopped by SIGTERM (its clean stop, which
// closes the capture) at the latest when the object goes; --duration is the
// backstop should the test die first.
class CampsimProgram {
 public:
  CampsimProgram(const Scratch& scratch, const std::vector<std::string>& args) {
    const std::string out = scratch.file("campsim.out");
    std::vector<std::string> all = {CAMPSIM_PATH, "--duration", "60"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, CAMPSIM_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Serving once it says so (every listener is bound by then).
    for (int waited = 0; pid_ > 0 && waited < 500; ++waited) {
      if (readAll(out).find("serving") != std::string::npos) {
        serving_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Said here: the test itself only sees that campsim does not serve.
    if (!serving_) ADD_FAILURE() << "campsim is not serving: " << (pid_ > 0 ? readAll(out) : "it did not start");
  }
  ~CampsimProgram() { stop(); }
  bool serving() const { return serving_; }
  // Stops the program; its exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int raw = 0;
    waitpid(pid_, &raw, 0);
    pid_ = -1;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  bool serving_ = false;
  int status_ = -1;
};

int orxpoll(const std::vector<std::string>& args) {
  std::string command = quoted(ORXPOLL_PATH);
  for (const std::string& arg : args) command += " " + quoted(arg);
  int status = -1;
  run(command + " >/dev/null 2>&1", &status);
  return status;
}

std::string stationArg(int station, const std::string& address) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2d=%s", station, address.c_str());
  return text;
}

// Any of what the pairing flags on a reply or a request, and the one
// filter that docs/wireshark.md gives for every flag.
const char* const PAIRING_FLAGS =
    "camp.late_reply || camp.echo_mismatch || camp.mismatch || camp.never_answered || camp.no_echo";
const char* const EVERY_FLAG = "camp.flag";

// Waits until the capture holds a frame that the filter picks, at most
// about ms: campsim writes each record as it goes, and a reply it is still
// holding back is dropped when it stops.
bool awaitFrame(const std::string& capture, const std::string& filter, int ms) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
    if (!decode(capture, filter, {"frame.number"}).empty()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// ------------------------------------------------------------ sound traffic

// The fields of a request or reply that do not depend on frame numbers.
const std::vector<std::string> FIELDS = {"camp.type",     "camp.op",         "camp.mem",  "camp.addr",
                                         "camp.count",    "camp.groups",     "camp.word", "camp.status",
                                         "camp.checksum", "camp.checksum_ok"};

TEST(CampDissector, SoundReadsAndWritesDecodeAlikeInBothToolsCaptures) {
  REQUIRE_TSHARK();
  Scratch scratch;
  const std::string address = loopbackGroup().address(1);
  const std::string station = stationArg(1, address);
  CampsimProgram sim(scratch, {"--station", station, "--pcap", scratch.file("campsim.pcap")});
  ASSERT_TRUE(sim.serving());

  // One command per orxpoll run, each with a capture of its own.
  const std::vector<std::vector<std::string>> commands = {
      {"write", "01V00100", "0x1234"},
      {"write", "01V00200", "1", "2", "0xBEEF"},
      {"read", "01V00100", "-n", "3"},
      {"read", "01V70000"},
  };
  for (size_t i = 0; i < commands.size(); ++i) {
    std::vector<std::string> args = commands[i];
    args.insert(args.end(), {"--station", station, "--pcap", scratch.file("orxpoll" + std::to_string(i) + ".pcap")});
    ASSERT_EQ(orxpoll(args), 0) << args[0] << " " << args[1];
  }
  ASSERT_EQ(sim.stop(), 0);

  const std::vector<Row> expected = {
      {"06", "0601", "V", "100", "", "1", "0x1234", "", "0x037d", "1"},
      {"07", "", "V", "100", "1", "1", "", "0", "0x0374", "1"},
      {"06", "0601", "V", "200", "", "3", "0x0001,0x0002,0xbeef", "", "0x055b", "1"},
      {"07", "", "V", "200", "3", "1", "", "0", "0x0387", "1"},
      {"04", "0400", "V", "100", "3", "1", "", "", "0x0373", "1"},
      {"05", "", "V", "100", "", "3", "0x1234,0x0000,0x0000", "0", "0x04fd", "1"},
      {"04", "0400", "V", "70000", "1", "1", "", "", "0x0371", "1"},
      {"05", "", "V", "70000", "", "1", "0x0000", "0", "0x0371", "1"},
  };
  const std::vector<Row> seen = decode(scratch.file("campsim.pcap"), "camp", FIELDS);
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(joined(seen[i]), joined(expected[i])) << "frame " << i;

  // orxpoll saw the same exchanges from the driver's side.
  for (size_t i = 0; i < commands.size(); ++i) {
    const std::vector<Row> exchange = decode(scratch.file("orxpoll" + std::to_string(i) + ".pcap"), "camp", FIELDS);
    ASSERT_EQ(exchange.size(), 2u) << "orxpoll capture " << i;
    EXPECT_EQ(joined(exchange[0]), joined(expected[2 * i])) << "orxpoll capture " << i;
    EXPECT_EQ(joined(exchange[1]), joined(expected[2 * i + 1])) << "orxpoll capture " << i;
  }

  // Each reply names its request and the time it took; with a second pass
  // each request names its reply. Every conversation opens and closes.
  const std::vector<Row> pairs = decode(scratch.file("campsim.pcap"), "camp",
                                        {"frame.number", "camp.response_in", "camp.response_to", "camp.time"}, "-2");
  ASSERT_EQ(pairs.size(), expected.size());
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    const Row& request = pairs[i];
    const Row& reply = pairs[i + 1];
    EXPECT_EQ(request[1], reply[0]) << joined(request);
    EXPECT_EQ(reply[2], request[0]) << joined(reply);
    const double seconds = std::atof(reply[3].c_str());
    EXPECT_TRUE(seconds > 0 && seconds < 5) << joined(reply);
  }
  // In order, echoed, of the kind asked: nothing of the pairing is flagged.
  EXPECT_TRUE(decode(scratch.file("campsim.pcap"), PAIRING_FLAGS, {"frame.number"}, "-2").empty());
  EXPECT_EQ(decode(scratch.file("campsim.pcap"), "tcp.flags.syn == 1 && tcp.flags.ack == 0", {"tcp.stream"}).size(),
            4u);
  EXPECT_EQ(decode(scratch.file("campsim.pcap"), "tcp.flags.fin == 1", {"tcp.stream"}).size(), 8u);
  EXPECT_TRUE(decode(scratch.file("campsim.pcap"), "tcp.analysis.flags", {"frame.number"}).empty());
}

// ------------------------------------------------------------ faults

struct FaultCase {
  const char* name;
  const char* fault;                 // campsim --fault, for station 01
  std::vector<std::string> command;  // orxpoll sub-command and tag
  const char* replyFilter;           // picks the reply in campsim's capture
  std::vector<std::string> fields;
  Row reply;           // the reply's fields
  const char* expert;  // a piece of the reply's expert messages; "" for none
};

const FaultCase FAULT_CASES[] = {
    // Three segments (the capture has each send as one): the reply decodes
    // once, from all three.
    {"SplitReply",
     "01:split=3/1",
     {"read", "01V00100", "-n", "10"},
     "camp.type == \"05\"",
     {"tcp.segment.count", "camp.groups", "camp.checksum_ok"},
     {"3", "10", "1"},
     ""},
    {"BadChecksum",
     "01:badsum",
     {"read", "01V00100"},
     "camp.checksum_ok == 0",
     {"camp.type", "camp.checksum", "camp.checksum_calc", "camp.checksum_ok"},
     {"05", "0x0372", "0x0371", "0"},
     "does not match the sum 0x0371"},
    {"ErrorReply",
     "01:error=0042",
     {"write", "01V00100", "5"},
     "camp.status != \"0\"",
     {"camp.type", "camp.status", "camp.error"},
     {"07", "1", "0042"},
     "Error reply, code 0042"},
    // A refused read carries three groups (the code in the third), not the
    // one word asked for: that is no misfit.
    {"ErrorReplyToARead",
     "01:error=0042",
     {"read", "01V00100"},
     "camp.status != \"0\"",
     {"camp.type", "camp.status", "camp.error", "camp.mismatch", "camp.late_reply"},
     {"05", "1", "0042", "", ""},
     "Error reply, code 0042"},
    // Answers after 600 ms to a driver that waits 200: its retries reach
    // campsim while it holds the first reply back, and the reply to the
    // second attempt comes after the third went out.
    {"SlowStation",
     "01:delay=600",
     {"read", "01V00100"},
     "camp.late_reply",
     {"camp.type", "camp.late_reply", "camp.echo_mismatch", "camp.mismatch"},
     {"05", "1", "", ""},
     "Late reply: a newer request ("},
    // The reply's first 17 of 24 characters, then campsim closes: the
    // close is flagged on the first pass (where the frame began: -2).
    {"CutReply",
     "01:closemid=17",
     {"read", "01V00100"},
     "camp.cut",
     {"camp.flag", "camp.cut"},
     {"cut", "1"},
     "Reply cut short after 17 of 24 characters: the module closed the connection (frame "},
    // Eight characters, then nothing; the driver retries and gives up.
    {"StalledReply",
     "01:stall=8",
     {"read", "01V00100"},
     "camp.stalled",
     {"camp.flag", "camp.stalled"},
     {"stalled", "1"},
     "Reply stalled after 8 characters: nothing more came before the driver closed the connection"},
};

class CampDissectorFault : public testing::TestWithParam<int> {};

TEST_P(CampDissectorFault, ShowsWhatTheStationDid) {
  REQUIRE_TSHARK();
  const FaultCase& each = FAULT_CASES[GetParam()];
  Scratch scratch;
  const std::string address = loopbackGroup().address(1);
  CampsimProgram sim(
      scratch, {"--station", stationArg(1, address), "--fault", each.fault, "--pcap", scratch.file("campsim.pcap")});
  ASSERT_TRUE(sim.serving());
  std::vector<std::string> args = each.command;
  args.insert(args.end(), {"--station", stationArg(1, address), "--timeout", "200"});
  orxpoll(args);  // the driver's verdict is the driver tests' business
  awaitFrame(scratch.file("campsim.pcap"), each.replyFilter, 3000);
  ASSERT_EQ(sim.stop(), 0);

  std::vector<std::string> fields = each.fields;
  fields.push_back("_ws.expert.message");
  const std::vector<Row> replies = decode(scratch.file("campsim.pcap"), each.replyFilter, fields);
  ASSERT_FALSE(replies.empty()) << each.name;
  Row reply = replies[0];
  const std::string experts = reply.back();
  reply.pop_back();
  EXPECT_EQ(joined(reply), joined(each.reply)) << each.name;
  if (*each.expert != '\0') {
    EXPECT_NE(experts.find(each.expert), std::string::npos) << experts;
  }
  // Only the faulty reply is flagged: the request's checksum stays sound.
  EXPECT_TRUE(decode(scratch.file("campsim.pcap"), "camp.op && camp.checksum_ok == 0", {"frame.number"}).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, CampDissectorFault, testing::Range(0, static_cast<int>(std::size(FAULT_CASES))),
                         [](const testing::TestParamInfo<int>& param) { return FAULT_CASES[param.param].name; });

// One request dropped in a poll of one tag: every request after it is
// the same, so only the fewest-flags rule tells the retry's reply from a
// late reply to the dropped one. Two passes pair every later reply with its
// own request; one pass is in step again within two replies.
TEST(CampDissector, DroppedRequestLeavesTheLaterRepliesWithTheirOwnRequests) {
  REQUIRE_TSHARK();
  Scratch scratch;
  const std::string address = loopbackGroup().address(1);
  const std::string capture = scratch.file("campsim.pcap");
  CampsimProgram sim(scratch, {"--station", stationArg(1, address), "--fault", "01:noreply@2", "--pcap", capture});
  ASSERT_TRUE(sim.serving());
  orxpoll({"poll", "01V00100", "--count", "8", "--interval", "50", "--timeout", "200", "--station",
           stationArg(1, address)});
  ASSERT_EQ(sim.stop(), 0);

  const std::vector<Row> requests = decode(capture, "camp.op", {"frame.number", "camp.never_answered"}, "-2");
  ASSERT_GE(requests.size(), 9u);
  EXPECT_EQ(requests[1][1], "1") << "campsim's second request is the one it dropped";
  for (size_t i = 0; i < requests.size(); ++i) {
    if (i != 1) {
      EXPECT_EQ(requests[i][1], "") << "request in frame " << requests[i][0];
    }
  }
  for (const std::string pass : {"-2", ""}) {
    const std::vector<Row> replies =
        decode(capture, "camp && !camp.op", {"frame.number", "camp.response_to", "camp.time", "camp.flag"}, pass);
    ASSERT_EQ(replies.size(), requests.size() - 1) << pass;
    // With two passes all of them, with one the last five.
    for (size_t i = pass.empty() ? replies.size() - 5 : 0; i < replies.size(); ++i) {
      const std::string frame = replies[i][0];
      EXPECT_EQ(replies[i][1], std::to_string(std::stoi(frame) - 1)) << "reply in frame " << frame << " " << pass;
      EXPECT_LT(std::atof(replies[i][2].c_str()), 0.1) << "reply in frame " << frame << " " << pass;
      EXPECT_EQ(replies[i][3], "") << "reply in frame " << frame << " " << pass;
    }
  }
  // Nothing else is flagged.
  EXPECT_EQ(decode(capture, EVERY_FLAG, {"frame.number"}, "-2").size(), 1u);
}

// ------------------------------------------------------------ raw frames

// A client of the test's own sends what no driver sends: an unknown
// operation and a sound read in one segment, after a few stray bytes.
// campsim answers the first with a protocol error.
TEST(CampDissector, UnknownOperationAndSeveralFramesInOneSegment) {
  REQUIRE_TSHARK();
  Scratch scratch;
  const std::string address = loopbackGroup().address(1);
  CampsimProgram sim(scratch, {"--station", stationArg(1, address), "--pcap", scratch.file("campsim.pcap")});
  ASSERT_TRUE(sim.serving());

  auto framed = [](const std::string& body) {
    char sum[8];
    std::snprintf(sum, sizeof sum, "%.4X", campsim::frameChecksum(body + "0000]"));
    return body + sum + "]";
  };
  const std::string unknown = framed("[030001000064010001");
  const std::string read = framed("[040001000064010002");
  const std::string sent = "xy" + unknown + read;
  uint32_t server = 0;
  ASSERT_TRUE(campsim::parseIpv4(address, server));
  campsim::SimSocket client = campsim::simConnect(server, campsim::CAMP_PORT);
  ASSERT_NE(client, campsim::SIM_NO_SOCKET);
  ASSERT_TRUE(campsim::simSendAll(client, sent.data(), sent.size()));
  // Both replies, or two seconds.
  std::string received;
  for (int waited = 0; waited < 40; ++waited) {
    size_t ends = 0;
    for (const char c : received) ends += c == ']';
    if (ends >= 2) break;
    if (campsim::simWaitReadable(&client, 1, 50) != 0) continue;
    char buffer[256];
    const int got = campsim::simReceive(client, buffer, sizeof buffer);
    if (got <= 0) break;
    received.append(buffer, static_cast<size_t>(got));
  }
  campsim::simClose(client);
  ASSERT_EQ(sim.stop(), 0);

  const std::vector<Row> rows = decode(scratch.file("campsim.pcap"), "camp",
                                       {"frame.number", "camp.junk", "camp.op", "camp.type", "camp.raw", "camp.error",
                                        "camp.response_to", "camp.checksum_ok"});
  ASSERT_EQ(rows.size(), 3u) << received;
  const Row& requests = rows[0];
  EXPECT_EQ(requests[1], "7879");  // "xy"
  EXPECT_EQ(requests[2], "0300,0400");
  EXPECT_EQ(requests[3], "03,04");
  EXPECT_EQ(requests[4], "01000064,0001");  // the unknown one's header and data group, undecoded
  EXPECT_EQ(requests[7], "1,1");
  // The protocol error answers the first frame, the read reply the second;
  // both requests came in one packet.
  EXPECT_EQ(joined({rows[1][3], rows[1][5], rows[1][6]}), joined({"FF", "0011", requests[0]}));
  EXPECT_EQ(joined({rows[2][3], rows[2][5], rows[2][6]}), joined({"05", "", requests[0]}));
}

// ------------------------------------------------------------ pairing

// Conversations that the capture writer writes as given, one frame per
// segment, the driver's side first: what a module that answers late, echoes
// the wrong element, echoes nothing or answers the wrong kind puts on the
// wire. Each frame's outcome, as the dissector shows it, is one line:
//   request: "answered by K" | "never answered" | "owed"
//   reply:   "answers K" | "answers nothing", then " late", " echo differs",
//            " no echo", " misfit: <reason>" as flagged,
// K being a step of the case; " malformed" where the frame drew an error,
// " unexplained warning" where it drew a warning none of these explain.
struct Step {
  bool request;      // from the driver, or from the module
  const char* text;  // "[" up to the data groups; the checksum and "]" are added
  const char* outcome;
};

struct PairingCase {
  const char* name;
  std::vector<Step> steps;
};

const PairingCase PAIRING_CASES[] = {
    {"SoundExchangesAndRefusals",
     {
         {true, "[040001000064010002", "answered by 1"},
         {false, "[05000100006402ABCD0001", "answers 0"},
         {true, "[060101000064010005", "answered by 3"},
         {false,
          "[07000100006401"
          "0001",
          "answers 2"},
         // Refused and not understood: three groups whatever was asked.
         {true, "[040001000064010001", "answered by 5"},
         {false,
          "[051001000064030000"
          "0000"
          "0042",
          "answers 4"},
         {true, "[0400010000640100FF", "answered by 7"},
         {false,
          "[FF1001000064030000"
          "0000"
          "0011",
          "answers 6"},
     }},
    // The driver gave up on the first attempt and sent it again; the first
    // attempt's reply then came, after the retry.
    {"RetryThenLateReply",
     {
         {true, "[040001000064010001", "answered by 2"},
         {true, "[040001000064010001", "answered by 3"},
         {false,
          "[05000100006401"
          "0001",
          "answers 0 late"},
         {false,
          "[05000100006401"
          "0002",
          "answers 1"},
     }},
    // The driver moved on to another element before the late reply came.
    {"LateReplyAfterTheNextRequest",
     {
         {true, "[040001000064010001", "answered by 2"},
         {true, "[0601010000C8010007", "answered by 3"},
         {false,
          "[05000100006401"
          "0001",
          "answers 0 late"},
         {false,
          "[0700010000C801"
          "0001",
          "answers 1"},
     }},
    // The reply names the later request: the earlier one went unanswered.
    {"EchoPassesOverAnUnansweredRequest",
     {
         {true, "[040001000064010001", "never answered"},
         {true, "[0601010000C8010007", "answered by 2"},
         {false,
          "[0700010000C801"
          "0001",
          "answers 1"},
         {true, "[040001000064010001", "owed"},
     }},
    // Element 100 asked, 200 echoed, and nothing owed names 200.
    {"EchoMismatch",
     {
         {true, "[040001000064010001", "answered by 1"},
         {false,
          "[0500010000C801"
          "0001",
          "answers 0 echo differs"},
         {true, "[040001000064010001", "answered by 4"},
         {true, "[0400010000C8010001", "owed"},
         {false,
          "[0500010000FF01"
          "0001",
          "answers 2 late echo differs"},
     }},
    // A module whose header carries nothing of the request: paired by order
    // alone, its data read as the request's kind, its n still checked.
    {"EcholessModule",
     {
         {true, "[040001000064010003", "answered by 1"},
         {false, "[00000000000003000100020003", "answers 0 no echo"},
         {true, "[060101000064010005", "answered by 3"},
         {false,
          "[00000000000001"
          "0001",
          "answers 2 no echo"},
         {true, "[040001000064010001", "answered by 6"},
         {true, "[040001000064010001", "answered by 7"},
         {false,
          "[00000000000001"
          "0001",
          "answers 4 late no echo"},
         {false,
          "[00000000000001"
          "0001",
          "answers 5 no echo"},
         {true, "[040001000064010002", "answered by 9"},
         {false,
          "[00000000000001"
          "0001",
          "answers 8 no echo misfit: 1 word for a read of 2"},
     }},
    {"RepliesOfTheWrongKind",
     {
         {true, "[040001000064010001", "answered by 1"},
         {false,
          "[07000100006401"
          "0001",
          "answers 0 misfit: write reply (07) to a read request"},
         {true, "[060101000064010005", "answered by 3"},
         {false,
          "[05000100006401"
          "0005",
          "answers 2 misfit: read reply (05) to a write request"},
         {true, "[040001000064010003", "answered by 5"},
         {false, "[0500010000640200010002", "answers 4 misfit: 2 words for a read of 3"},
         {false,
          "[05000100006401"
          "0001",
          "answers nothing"},
     }},
    // The second request dropped, its retry answered at once, and the same
    // read again and again: paired one back, every later reply would be
    // late; left out, the dropped one alone is flagged.
    {"DroppedRequestAmongIdenticalOnes",
     {
         {true, "[040001000064010001", "answered by 1"},
         {false,
          "[05000100006401"
          "0001",
          "answers 0"},
         {true, "[040001000064010001", "never answered"},
         {true, "[040001000064010001", "answered by 4"},
         {false,
          "[05000100006401"
          "0002",
          "answers 3"},
         {true, "[040001000064010001", "answered by 6"},
         {false,
          "[05000100006401"
          "0003",
          "answers 5"},
         {true, "[040001000064010001", "answered by 8"},
         {false,
          "[05000100006401"
          "0004",
          "answers 7"},
     }},
    // The same on a module that echoes nothing, with another read between.
    {"EcholessModuleDropsARequest",
     {
         {true, "[040001000064010001", "never answered"},
         {true, "[040001000064010001", "answered by 2"},
         {false,
          "[00000000000001"
          "0001",
          "answers 1 no echo"},
         {true, "[0400010000C8010001", "answered by 4"},
         {false,
          "[00000000000001"
          "0002",
          "answers 3 no echo"},
         {true, "[040001000064010001", "answered by 6"},
         {false,
          "[00000000000001"
          "0003",
          "answers 5 no echo"},
     }},
    // A slow module that drops nothing: every request gets its reply, so
    // the replies are late, not the requests dropped.
    {"SlowModuleCatchesUp",
     {
         {true, "[040001000064010001", "answered by 2"},
         {true, "[040001000064010001", "answered by 4"},
         {false,
          "[05000100006401"
          "0001",
          "answers 0 late"},
         {true, "[040001000064010001", "answered by 5"},
         {false,
          "[05000100006401"
          "0002",
          "answers 1 late"},
         {false,
          "[05000100006401"
          "0003",
          "answers 3"},
     }},
    // A retry answered, then another element read: one late reply and one
    // dropped retry (3) explain it less simply than one dropped first try.
    {"RetryAnsweredThenAnotherElement",
     {
         {true, "[040001000064010001", "never answered"},
         {true, "[040001000064010001", "answered by 2"},
         {false,
          "[05000100006401"
          "0001",
          "answers 1"},
         {true, "[0400010000C8010001", "answered by 4"},
         {false,
          "[0500010000C801"
          "0002",
          "answers 3"},
     }},
};

// What the dissector made of each CAMP frame of a capture, in the notation
// of Step::outcome; step numbers from the order of the frames.
std::vector<std::string> outcomes(const std::string& capture) {
  const std::vector<Row> rows =
      decode(capture, "camp",
             {"frame.number", "camp.op", "camp.response_in", "camp.response_to", "camp.never_answered",
              "camp.late_reply", "camp.echo_mismatch", "camp.no_echo", "camp.mismatch", "_ws.expert.severity"},
             "-2");
  auto step = [&rows](const std::string& frame) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i][0] == frame) return std::to_string(i);
    return "frame " + frame;
  };
  std::vector<std::string> seen;
  for (const Row& row : rows) {
    std::string text;
    int flags = 0;
    if (!row[1].empty()) {
      text = !row[2].empty() ? "answered by " + step(row[2]) : row[4] == "1" ? "never answered" : "owed";
      flags += row[4] == "1";
    } else {
      text = !row[3].empty() ? "answers " + step(row[3]) : "answers nothing";
      flags += row[3].empty();
      if (row[5] == "1") text += " late", ++flags;
      if (row[6] == "1") text += " echo differs", ++flags;
      if (row[7] == "1") text += " no echo";
      if (!row[8].empty()) text += " misfit: " + row[8], ++flags;
    }
    // Severities, as tshark gives them: warning 0x00600000, error 0x00800000.
    int warnings = 0;
    bool malformed = false;
    std::istringstream severities(row[9]);
    for (std::string each; std::getline(severities, each, ',');) {
      warnings += each == "6291456";
      malformed = malformed || each == "8388608";
    }
    if (malformed) text += " malformed";
    if (warnings > flags) text += " unexplained warning";
    seen.push_back(text);
  }
  return seen;
}

class CampDissectorPairing : public testing::TestWithParam<int> {};

TEST_P(CampDissectorPairing, FlagsRepliesThatDoNotAnswerTheirRequest) {
  REQUIRE_TSHARK();
  const PairingCase& each = PAIRING_CASES[GetParam()];
  Scratch scratch;
  const std::string path = scratch.file("pairing.pcap");
  uint32_t clientAddress = 0, serverAddress = 0;
  const LoopbackGroup group = loopbackGroup();
  ASSERT_TRUE(campsim::parseIpv4(group.address(1), clientAddress));
  ASSERT_TRUE(campsim::parseIpv4(group.address(2), serverAddress));
  const PcapEndpoint client{clientAddress, 40002};
  const PcapEndpoint server{serverAddress, campsim::CAMP_PORT};
  PcapWriter writer;
  std::string problem;
  ASSERT_TRUE(writer.open(path, &problem)) << problem;
  // Ten milliseconds apart, so that the order in time is the order given.
  PcapClock::time_point when = PcapClock::now();
  writer.connect(client, server, when);
  std::vector<std::string> expected;
  for (const Step& step : each.steps) {
    const std::string body = step.text;
    char sum[8];
    std::snprintf(sum, sizeof sum, "%.4X", campsim::frameChecksum(body + "0000]"));
    const std::string frame = body + sum + "]";
    when += std::chrono::milliseconds(10);
    writer.data(client, server, step.request, frame.data(), frame.size(), when);
    expected.push_back(step.outcome);
  }
  writer.disconnect(client, server, true, when);
  ASSERT_TRUE(writer.close());

  const std::vector<std::string> seen = outcomes(path);
  ASSERT_EQ(seen.size(), expected.size()) << each.name;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(seen[i], expected[i]) << each.name << ", step " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, CampDissectorPairing, testing::Range(0, static_cast<int>(std::size(PAIRING_CASES))),
                         [](const testing::TestParamInfo<int>& param) { return PAIRING_CASES[param.param].name; });

// ------------------------------------------------------------ incomplete frames

// A frame begun and never completed, written by the capture writer: who
// ended the connection decides between cut short and stalled. With two
// passes the flag shows on the frame where it began and on the close.
struct IncompleteCase {
  const char* name;
  bool request;      // the incomplete frame is the driver's
  const char* sent;  // what of it was sent
  int closer;        // 1 the driver closes, 2 the module, 0 nobody (the capture ends)
  const char* flag;
  const char* message;
};

const IncompleteCase INCOMPLETE_CASES[] = {
    {"ReplyCutByTheModule", false, "[05000100006401", 2, "cut",
     "Reply cut short after 15 of 24 characters: the module closed the connection (frame 6)"},
    {"ReplyStalledUntilTheDriverCloses", false, "[0500010000", 1, "stalled",
     "Reply stalled after 11 characters: nothing more came before the driver closed the connection (frame 6)"},
    {"ReplyStalledToTheEndOfTheCapture", false,
     "[05000100006401"
     "00",
     0, "stalled", "Reply stalled after 17 of 24 characters: nothing more came before the capture ended"},
    {"RequestCutByTheDriver", true, "[0400010000640100", 1, "cut",
     "Request cut short after 17 of 24 characters: the driver closed the connection (frame 5)"},
};

class CampDissectorIncomplete : public testing::TestWithParam<int> {};

TEST_P(CampDissectorIncomplete, FlagsAFrameTheConnectionEndedInTheMiddleOf) {
  REQUIRE_TSHARK();
  const IncompleteCase& each = INCOMPLETE_CASES[GetParam()];
  Scratch scratch;
  const std::string path = scratch.file("incomplete.pcap");
  uint32_t clientAddress = 0, serverAddress = 0;
  const LoopbackGroup group = loopbackGroup();
  ASSERT_TRUE(campsim::parseIpv4(group.address(1), clientAddress));
  ASSERT_TRUE(campsim::parseIpv4(group.address(2), serverAddress));
  const PcapEndpoint client{clientAddress, 40003};
  const PcapEndpoint server{serverAddress, campsim::CAMP_PORT};
  PcapWriter writer;
  std::string problem;
  ASSERT_TRUE(writer.open(path, &problem)) << problem;
  PcapClock::time_point when = PcapClock::now();
  writer.connect(client, server, when);  // frames 1 to 3
  const std::string request = "[0400010000640100010371]";
  if (!each.request)
    writer.data(client, server, true, request.data(), request.size(), when += std::chrono::milliseconds(10));
  const std::string sent = each.sent;
  writer.data(client, server, each.request, sent.data(), sent.size(), when += std::chrono::milliseconds(10));
  const int begun = each.request ? 4 : 5;
  if (each.closer != 0) writer.disconnect(client, server, each.closer == 1, when += std::chrono::milliseconds(10));
  ASSERT_TRUE(writer.close());

  const std::vector<Row> rows =
      decode(path, EVERY_FLAG,
             {"frame.number", "camp.flag", "camp.ended_in", "camp.incomplete_in", "_ws.expert.message"}, "-2");
  std::vector<std::string> seen;
  for (Row row : rows) {
    // The dissector's message comes last, after TCP's own on the close.
    row.back() = row.back().substr(row.back().rfind(',') + 1);
    seen.push_back(joined(row));
  }
  std::vector<std::string> expected = {
      joined({std::to_string(begun), each.flag, each.closer != 0 ? std::to_string(begun + 1) : "", "", each.message})};
  if (each.closer != 0)
    expected.push_back(joined({std::to_string(begun + 1), each.flag, "", std::to_string(begun), each.message}));
  EXPECT_EQ(seen, expected) << each.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, CampDissectorIncomplete,
                         testing::Range(0, static_cast<int>(std::size(INCOMPLETE_CASES))),
                         [](const testing::TestParamInfo<int>& param) { return INCOMPLETE_CASES[param.param].name; });

// ------------------------------------------------------------ the writer

// A capture made by the writer alone, on a port other than 1505 (15050,
// which no dissector claims): the heuristic takes the conversation, the
// first frame spans two segments, and every memory type code shows its
// letter and full element address.
TEST(CampDissector, HeuristicOnAnotherPortWithEveryMemoryType) {
  REQUIRE_TSHARK();
  Scratch scratch;
  const std::string path = scratch.file("written.pcap");
  uint32_t clientAddress = 0, serverAddress = 0;
  const LoopbackGroup group = loopbackGroup();
  ASSERT_TRUE(campsim::parseIpv4(group.address(1), clientAddress));
  ASSERT_TRUE(campsim::parseIpv4(group.address(2), serverAddress));
  const PcapEndpoint client{clientAddress, 40001};
  const PcapEndpoint server{serverAddress, 15050};

  struct Request {
    const char* codeAndAddress;  // positions 5-12
    const char* letter;
    const char* element;
  };
  const Request requests[] = {
      {"09000005", "1", "5"},  {"0A000006", "2", "6"},     {"0E000007", "3", "7"},     {"0F000008", "4", "8"},
      {"08000009", "C", "9"},  {"0100FFFF", "V", "65535"}, {"01010000", "V", "65536"}, {"0101869F", "V", "99999"},
      {"0600000A", "X", "10"}, {"0700000B", "Y", "11"},
  };
  std::string stream;
  for (const Request& each : requests) {
    const std::string body = std::string("[0400") + each.codeAndAddress + "0100010000]";
    char sum[8];
    std::snprintf(sum, sizeof sum, "%.4X", campsim::frameChecksum(body));
    stream += body.substr(0, 19) + sum + "]";
  }
  PcapWriter writer;
  std::string problem;
  ASSERT_TRUE(writer.open(path, &problem)) << problem;
  writer.connect(client, server);
  writer.data(client, server, true, stream.data(), 10);  // "[04000900" then the rest
  writer.data(client, server, true, stream.data() + 10, stream.size() - 10);
  writer.disconnect(client, server, true);
  ASSERT_TRUE(writer.close());

  const std::vector<Row> rows = decode(path, "camp", {"camp.mem", "camp.addr", "camp.count", "camp.checksum_ok"});
  ASSERT_EQ(rows.size(), 1u);  // all of them end in the second segment
  std::string letters, elements, sums;
  for (const Request& each : requests) {
    letters += std::string(letters.empty() ? "" : ",") + each.letter;
    elements += std::string(elements.empty() ? "" : ",") + each.element;
    sums += sums.empty() ? "1" : ",1";
  }
  EXPECT_EQ(rows[0][0], letters);
  EXPECT_EQ(rows[0][1], elements);
  EXPECT_EQ(rows[0][3], sums);
}

}  // namespace
