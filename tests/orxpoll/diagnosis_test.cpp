// What orxpoll tells an engineer about each result: a tag the check accepts
// but no request can carry, the cause of every failure with the driver's
// message and its tag, the module's error code, the retries, and a time on
// every JSON line. The PLCs are campsim (and, for a reply no module of
// campsim's sends, a scripted peer) on loopback addresses.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "plant.h"
#include "support/scripted_peer.h"

namespace {

// ---------------------------------------------------------------- check

struct SendableCase {
  std::vector<std::string> args;  // after "check"
  bool sendable;
  const char* said;  // a piece of its lines
};

const SendableCase SENDABLE_CASES[] = {
    {{"01X70000"},
     false,
     "01X70000     unsendable  accepted by the check, but no read or write of it can be sent: "
     "element beyond what a request can name (a request names elements 0 to 65535 of X)"},
    {{"01C65536"}, false, "01C65536     unsendable  accepted by the check"},
    {{"01Y99999"}, false, "01Y99999     unsendable  accepted by the check"},
    {{"--bit", "0147000003"}, false, "0147000003   unsendable  accepted by the check"},
    {{"--block", "10", "01X65600"}, false, "01X65600     unsendable"},
    {{"01X65535"}, true, "01X65535     accepted  station 01  memory type X  element 65535"},
    {{"01V99999"}, true, "01V99999     accepted  station 01  memory type V  element 99999"},
    {{"--bit", "0147000003"}, false, "element 70000  bit 3"},
};

TEST(OrxpollCheck, AcceptedByTheCheckIsToldFromSendable) {
  ScratchFolder out;
  for (const SendableCase& each : SENDABLE_CASES) {
    const std::string tag = each.args.back();
    const ToolRun text = runOrxpoll(plus({"check"}, each.args), out);
    EXPECT_EQ(text.status, each.sendable ? 0 : 1) << tag << "\n" << text.out;
    EXPECT_TRUE(contains(text.out, each.said)) << text.out;
    // Checked both ways, so a sendable tag must not carry the word either.
    EXPECT_EQ(contains(text.out, "unsendable"), !each.sendable) << text.out;
    const ToolRun json = runOrxpoll(plus({"check", "--json"}, each.args), out);
    const std::string line = jsonLineWith(json.out, {"\"tag\":\"" + tag + "\""});
    // The result stays DRV_OK for an unsendable tag, because the check itself accepted it; only
    // the flag and the exit status tell the two apart.
    EXPECT_TRUE(contains(line, "\"result\":\"DRV_OK\"")) << line;
    EXPECT_TRUE(contains(line, each.sendable ? "\"sendable\":true" : "\"sendable\":false")) << line;
    if (!each.sendable) {
      EXPECT_TRUE(contains(line, "\"refusal\":\"element beyond what a request can name")) << line;
    }
  }
}

// ---------------------------------------------------------------- causes

struct CauseCase {
  campsim::Fault fault;  // of the station the command goes to
  std::vector<std::string> command;
  int status;
  const char* cause;    // the JSON cause
  const char* message;  // the driver's message as orxpoll prints it, tag first
  const char* summary;  // a piece of orxpoll's summary line
};

// Station n of the plant gets the fault of row n - 1.
const CauseCase CAUSE_CASES[] = {
    {campsim::Fault::BadChecksum,
     {"read", "01V00010"},
     1,
     "checksum",
     "[01V00010] OrxTIP: Got Illegal BCC",
     "orxpoll: read 01V00010: DRV_ERROR: checksum: the reply's checksum does not match its content"},
    {campsim::Fault::ErrorReply,
     {"read", "02V00010"},
     1,
     "module_error",
     "[02V00010] OrxTIP: Got Err code 0042, adr=02V00010",
     "DRV_ERROR: module error 0042: the PLC refused the request"},
    {campsim::Fault::ErrorReply,
     {"write", "03V0001007", "1"},
     1,
     "module_error",
     "[03V0001007] OrxTIP: Got Err code 0042, adr=03V00010",
     "orxpoll: write 03V0001007: DRV_ERROR: module error 0042"},
    {campsim::Fault::WrongEcho,
     {"write", "04V00010", "1", "2"},
     1,
     "write_not_completed",
     "[04V00010] OrxTIP: Write not completed, 3,(2)",
     "write not completed: the module confirmed 3 of 2 words"},
    {campsim::Fault::NoReply,
     {"read", "05V00010"},
     2,
     "no_reply",
     "[05V00010] OrxTIP: No response from PLC (Select Failed)",
     "DRV_FAIL: no reply within the time-out (6 attempts"},
    {campsim::Fault::StallMidReply,
     {"read", "06V00010"},
     2,
     "reply_incomplete",
     "[06V00010] OrxTIP: Reply incomplete, 8 of 24 characters",
     "DRV_FAIL: incomplete reply: 8 of 24 characters"},
    {campsim::Fault::CloseOnRequest,
     {"read", "07V00010"},
     2,
     "no_reply",
     "[07V00010] OrxTIP: Fail to recv, rc=0",
     "no reply: the module closed the connection"},
    {campsim::Fault::None,
     {"read", "08X70000"},
     1,
     "refused",
     "[08X70000] OrxTIP: Refused, adr=08X70000: element beyond what a request can name",
     "DRV_ERROR: refused before sending: element beyond what a request can name"},
    {campsim::Fault::None,
     {"write", "09V00010", "1"},
     2,
     "no_reply",
     "[09V00010] OrxTIP: Fail to send",
     "no reply: the request could not be sent, the station has no link"},  // nothing serves station 9
};

TEST_F(OrxpollPlant, EveryFailureNamesItsCause) {
  serve({1, 2, 3, 4, 5, 6, 7, 8});
  for (int station = 1; station <= 8; ++station) {
    campsim::Behaviour behaviour;
    behaviour.fault = CAUSE_CASES[station - 1].fault;
    behaviour.errorCode = "0042";
    sim_.setBehaviour(station, behaviour);
  }
  const std::vector<std::string> at = plus(stations(9), {"--timeout", "100"});
  for (const CauseCase& each : CAUSE_CASES) {
    const std::string what = each.command[0] + " " + each.command[1];
    const ToolRun text = run(plus(each.command, at));
    EXPECT_EQ(text.status, each.status) << what << "\n" << text.err;
    EXPECT_TRUE(contains(text.err, each.message)) << what << "\n" << text.err;
    EXPECT_TRUE(contains(text.err, each.summary)) << what << "\n" << text.err;
    const ToolRun json = run(plus(plus(each.command, at), {"--json"}));
    const std::string line = jsonLineWith(json.out, {"\"cmd\":\"" + each.command[0] + "\""});
    EXPECT_TRUE(contains(line, "\"cause\":\"" + std::string(each.cause) + "\"")) << what << "\n" << line;
    EXPECT_TRUE(contains(line, "\"time\":\"")) << line;
    if (std::string(each.cause) == "module_error") {
      EXPECT_TRUE(contains(line, "\"module_error\":\"0042\"")) << line;
    }
  }
  // Refused before sending: nothing reached the station.
  EXPECT_TRUE(sim_.requestsReceived(8).empty());
}

// A read answered with more data groups than it asked for: the driver does
// not take it as the answer.
TEST_F(OrxpollPlant, AReplyThatDoesNotAnswerNamesWhy) {
  ScriptedPeer peer(address(1));
  ASSERT_TRUE(peer.listening());
  std::string reply = "[0500010000640200000000";  // the answer to a read of 01V00100, with two groups
  reply += [&] {
    char sum[8];
    std::snprintf(sum, sizeof sum, "%.4X", static_cast<unsigned>(campsim::frameChecksum(reply)));
    return std::string(sum);
  }() + "]";
  peer.script(std::vector<ScriptedPeer::Answer>(6, ScriptedPeer::Answer{{0, reply}}));
  const ToolRun read = run(plus({"read", "01V00100", "--json", "--timeout", "100"}, stations(1)));
  EXPECT_NE(read.status, 0);
  EXPECT_TRUE(contains(read.err, "[01V00100] OrxTIP: Reply does not answer the request, adr=01V00100: ")) << read.err;
  const std::string line = jsonLineWith(read.out, {"\"cmd\":\"read\""});
  EXPECT_TRUE(contains(line, "\"cause\":\"reply_mismatch\"")) << line;
  EXPECT_TRUE(contains(line, "\"detail\":\"reply does not answer the request: ")) << line;
}

// ---------------------------------------------------------------- retries, times

TEST_F(OrxpollPlant, RetriesAreCountedPerCallAndPerTag) {
  serve({1});
  campsim::Behaviour firstUnanswered;
  firstUnanswered.fault = campsim::Fault::NoReply;
  firstUnanswered.onlyRequest = 1;
  sim_.setBehaviour(1, firstUnanswered);
  const std::vector<std::string> at = plus(stations(1), {"--timeout", "100"});
  const ToolRun read = run(plus({"read", "01V00001", "--json"}, at));
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(jsonNumber(jsonLineWith(read.out, {"\"cmd\":\"read\""}), "retries"), 1) << read.out;

  // Requests 2 and 3: the poll's reads; the fifth is not answered.
  firstUnanswered.onlyRequest = 5;
  sim_.setBehaviour(1, firstUnanswered);
  const ToolRun poll = run(plus({"poll", "01V00001", "--count", "3", "--interval", "0"}, at));
  EXPECT_EQ(poll.status, 0) << poll.err;
  EXPECT_TRUE(contains(poll.out, "RETRIES")) << poll.out;
  bool row = false;
  for (const std::string& line : linesOf(poll.out)) {
    long reads = 0, errors = 0, failures = 0, reconnects = 0, retries = 0;
    if (std::sscanf(line.c_str(), "01V00001 %ld %ld %ld %ld %ld", &reads, &errors, &failures, &reconnects, &retries) ==
        5)
      row = reads == 3 && errors == 0 && retries == 1;
  }
  EXPECT_TRUE(row) << poll.out;
  EXPECT_TRUE(contains(poll.out, "DRV_OK  1 retry")) << poll.out;
}

TEST_F(OrxpollPlant, EveryJsonLineHasItsTime) {
  serve({1});
  campsim::Behaviour refuse;
  refuse.fault = campsim::Fault::ErrorReply;
  sim_.setBehaviour(1, refuse);
  ScratchFolder files;
  files.write("empty.int", "");
  // A plant comment in a Windows ANSI code page, one in UTF-8, a control
  // code and a quote: bytes the driver reads and orxpoll quotes back.
  files.write("comments.int",
              "08=127.0.0.8 Stra\xdf"
              "e Nord\n09=127.0.0.9 Stra\xc3\x9f"
              "e\n10=127.0.0.10\x01\"x\\\n");
  const std::vector<std::vector<std::string>> commands = {
      {"describe", "--json"},
      {"check", "--json", "01V00001", "01W00001", "01X70000"},
      plus({"poll", "01V00001", "--json", "--count", "2", "--interval", "0", "--timeout", "100"}, stations(1)),
      plus({"reconnect", "1", "--json"}, stations(1)),
      {"read", "01V00001", "--json", "--all-stations", "--stations", files.file("empty.int")},
      {"stations", "--json", files.file("empty.int")},
      {"stations", "--json", files.file("comments.int")},
  };
  // Every line is one JSON object, parsed as strictly as a script's parser
  // does (text that is not UTF-8 is refused), and pure ASCII.
  for (const std::vector<std::string>& command : commands) {
    const ToolRun done = run(command);
    ASSERT_FALSE(linesOf(done.out).empty()) << command[0] << "\n" << done.err;
    for (const std::string& line : linesOf(done.out)) {
      EXPECT_TRUE(contains(line, ",\"time\":\"20")) << command[0] << ": " << line;
      for (const char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << line;
      const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
      ASSERT_TRUE(parsed.is_object()) << command[0] << ": " << line;
      EXPECT_TRUE(parsed.contains("time")) << line;
    }
  }
  // The ANSI byte comes back as its Latin-1 letter, the UTF-8 text as it
  // was, the control code and the quote escaped.
  const ToolRun comments = run(commands.back());
  const nlohmann::json ansi = nlohmann::json::parse(jsonLineWith(comments.out, {"\"line\":1,"}));
  EXPECT_TRUE(contains(ansi["warnings"][0].get<std::string>(),
                       "Stra\xc3\x9f"
                       "e Nord"))
      << comments.out;
  EXPECT_TRUE(contains(jsonLineWith(comments.out, {"\"line\":2,"}), "Stra\\u00dfe")) << comments.out;
  const nlohmann::json control = nlohmann::json::parse(jsonLineWith(comments.out, {"\"line\":3,"}));
  EXPECT_EQ(control["text"], "10=127.0.0.10\\x01\"x\\") << comments.out;
  // The failed open says so in a line of its own.
  const ToolRun open = run(commands[4]);
  EXPECT_EQ(open.status, 2);
  const std::string line = jsonLineWith(open.out, {"\"cmd\":\"open\""});
  EXPECT_TRUE(contains(line, "\"result\":\"DRV_FAIL\",\"code\":2,\"cause\":\"no_valid_station\"")) << open.out;
}

}  // namespace
