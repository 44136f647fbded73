// The simulator over real loopback TCP, seen from a raw client: reads and
// writes against memory, the reply layout, refusals of bad requests,
// framing of split and coalesced requests, every fault as it shows on the
// wire (the replies that do not fit their request byte for byte), requests
// served one at a time in order through delays and drops, and a stop()
// that does not wait for stalled peers.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "camp/camp_port.h"
#include "support/loopback.h"
#include "wire_client.h"

namespace {

using campsim::Behaviour;
using campsim::Fault;
using wire::Client;
using wire::frame;

// Googletest builds a new fixture for each test, so every test that uses it, and each row of the
// parameterised one, starts with its own simulator, whose memory, log and request counts owe
// nothing to the test before.
class CampsimServed : public ::testing::Test {
 protected:
  // Serves station 3 on host 1 of the case's group (and station 4 on host 2
  // when asked).
  void serve(bool second = false) {
    // ASSERT_ macros leave by a plain return, so they need a void function, and on failure they
    // end serve() only: the test body that called it carries on.
    ASSERT_TRUE(sim.addStation(3, address()));
    if (second) {
      ASSERT_TRUE(sim.addStation(4, address(2)));
    }
    ASSERT_TRUE(sim.start()) << sim.lastError();
  }
  std::string address(int host = 1) const { return group.address(host); }

  // Declared ahead of the simulator, so it is built before it and destroyed after it.
  const LoopbackGroup group = loopbackGroup();
  campsim::Simulator sim;
};

// A one-word write of 0x1234 to V100 and its sound reply.
const std::string WRITE_V100 = "[060101000064011234037D]";
// The single data group of a write reply is the number of words written, here 0001, and not the
// data. The checksum adds the character codes of positions 1 to 18: eighteen digits at 48 each
// make 864, their values add 20, and 884 is 0374 in hex.
const std::string WRITE_V100_REPLY = "[0700010000640100010374]";

// frameChecksum() is handed finished frames here, checksum and bracket included. It goes by the
// group count at positions 13 and 14 to know where to stop, which is what lets other tests
// recompute the sum of a reply just as it was received.
TEST(CampsimFrames, MatchesTheWorkedFramesAndCountsCodesUnsigned) {
  // One group, so positions 1 to 18 are added: 864 for eighteen digits plus 33 for their values
  // (the A is code 65, which is 17 above '0') gives 897, or 0x0381.
  EXPECT_EQ(campsim::frameChecksum("[04000100006401000A0381]"), 0x0381);
  EXPECT_EQ(campsim::frameChecksum("[0400010111700100010371]"), 0x0371);
  EXPECT_EQ(campsim::frameChecksum(WRITE_V100), 0x037D);
  // n = 0: positions 1 to 14 only; a code of 0xB0 adds 176.
  EXPECT_EQ(campsim::frameChecksum("[0000000000000000000]"), 14 * '0');
  // The literal is cut after \xB0 because a hex escape takes in as many hex digits as follow it,
  // and the zeros would become part of it. Where char is signed this byte is -80, so the sum is
  // right only if codes are added as unsigned.
  EXPECT_EQ(campsim::frameChecksum(std::string("[\xB0") + "000000000000000000]"), 176 + 13 * '0');
}

// Each case goes through the wire and through the simulator's own accessors in both directions:
// words put in by setWord() are read by a request, and a word written by a request is looked up
// with word(). That way an error in address decoding cannot cancel itself out.
TEST_F(CampsimServed, ReadsAndWritesEveryMemoryTypeIncludingVAbove65535) {
  serve();
  struct Case {
    char letter;
    const char* typeAndAddress;  // request positions 5-12
    // The same element as the last six hex digits of typeAndAddress, for the accessors: 011170 is
    // 70000 and 01869F is 99999. The two have to be changed together.
    int32_t element;
  };
  const Case cases[] = {
      {'1', "09000005", 5},     {'2', "0A000006", 6},   {'3', "0E000007", 7},     {'4', "0F000008", 8},
      {'C', "08000009", 9},     {'V', "01000064", 100}, {'V', "0100FFFF", 65535}, {'V', "01011170", 70000},
      {'V', "0101869F", 99999}, {'X', "0600000A", 10},  {'Y', "0700000B", 11},
  };
  Client client(address());
  ASSERT_TRUE(client.connected());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + std::to_string(c.element));
    sim.setWord(3, c.letter, c.element, 0xBEEF);
    // The neighbour gets a different value, so that the two-word read shows the order of the
    // words, and the one-word write further down can be seen to leave it alone.
    sim.setWord(3, c.letter, c.element + 1, 0x0102);
    std::string reply = frame(std::string("[050") + "0" + c.typeAndAddress + "02BEEF0102");
    // The one data group of a read request is the number of words wanted, 0002, while the reply
    // carries one group per word, hence the 02 ahead of BEEF0102.
    EXPECT_EQ(client.exchange(frame(std::string("[0400") + c.typeAndAddress + "010002"), reply.size()), reply);

    std::string written = frame(std::string("[070") + "0" + c.typeAndAddress + "010001");
    EXPECT_EQ(client.exchange(frame(std::string("[0601") + c.typeAndAddress + "01A55A"), written.size()), written);
    EXPECT_EQ(sim.word(3, c.letter, c.element), 0xA55A);
    EXPECT_EQ(sim.word(3, c.letter, c.element + 1), 0x0102);
  }
  // The write of the worked example, and a read of never-written words.
  EXPECT_EQ(client.exchange(WRITE_V100, WRITE_V100_REPLY.size()), WRITE_V100_REPLY);
  // Address 000200 is V512, which nothing in this test sets. Words without a stored value read as
  // 0000 and do not cause a refusal.
  std::string zeros = frame("[05000100020003000000000000");
  EXPECT_EQ(client.exchange(frame("[04000100020001"
                                  "0003"),
                            zeros.size()),
            zeros);
  // Count 0: a sound reply without data groups.
  std::string none = frame("[05000100006400");
  // The request still has one group, and its value is zero. The reply then has group count 00 and
  // is 20 characters long, the shortest a frame can be.
  EXPECT_EQ(client.exchange(frame("[0400010000640100"
                                  "00"),
                            none.size()),
            none);
}

// 0000C8 is V200, so the three groups go to V200, V201 and V202. V203 is checked as well, to show
// that the write stops at its count.
TEST_F(CampsimServed, WriteOfSeveralGroupsFillsConsecutiveWordsAndEchoesTheCount) {
  serve();
  Client client(address());
  std::string reply = frame("[0700010000C8010003");
  EXPECT_EQ(client.exchange(frame("[0601010000C803111122223333"), reply.size()), reply);
  EXPECT_EQ(sim.word(3, 'V', 200), 0x1111);
  EXPECT_EQ(sim.word(3, 'V', 201), 0x2222);
  EXPECT_EQ(sim.word(3, 'V', 202), 0x3333);
  EXPECT_EQ(sim.word(3, 'V', 203), 0);
}

// The type at positions 1 and 2 tells how far the request was understood: 05 or 07 once it is
// known to be a read or a write, FF when the checksum, the operation or the shape of the frame
// already fails.
TEST_F(CampsimServed, BadRequestsGetAnErrorReplyWithTheCodeInTheThirdGroup) {
  serve();
  struct Case {
    const char* what;
    std::string request;
    const char* type;  // reply positions 1-2
    const char* code;  // reply positions 23-26
  };
  std::string damaged = frame("[04000100006401000A");
  // Position 20 is the second of the four checksum digits (19 to 22 in a frame of one group). The
  // choice between '0' and '1' makes sure that the digit really changes: here 0381 becomes 0081.
  damaged[20] = damaged[20] == '0' ? '1' : '0';
  // Each request breaks one rule and is otherwise well formed. frame() gives it a matching
  // checksum, so the code that comes back belongs to the rule named and not to the sum. The write
  // past 0xFFFFFF starts on the last address, and it is its second word that has nowhere to go.
  // The last row has no checksum: it declares one group and closes the bracket after two
  // characters.
  const Case cases[] = {
      {"checksum off", damaged, "FF", "0010"},
      {"operation 0500", frame("[05000100006401000A"), "FF", "0011"},
      {"memory type 02", frame("[04000200006401000A"), "05", "0012"},
      {"write memory type 00", frame("[06010000006401000A"), "07", "0012"},
      {"read of 256 words",
       frame("[0400010000640101"
             "00"),
       "05", "0013"},
      {"read with two groups", frame("[04000100006402000A0000"), "05", "0013"},
      {"write without data", frame("[06010100006400"), "07", "0013"},
      {"write past 0xFFFFFF", frame("[060101FFFFFF0211112222"), "07", "0014"},
      {"address not hex", frame("[0400010000G401000A"), "FF", "0015"},
      {"ends early", "[0400010000640100]", "FF", "0015"},
  };
  Client client(address());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every error reply has three groups and so 32 characters: 15 up to the group count, 12 of
    // data, 4 of checksum and the bracket. The code is the third group, at positions 23 to 26.
    std::string reply = client.exchange(c.request, 32);
    ASSERT_EQ(reply.size(), 32u) << reply;
    EXPECT_EQ(reply.substr(1, 2), c.type);
    EXPECT_EQ(reply[3], '1');
    EXPECT_EQ(reply.substr(13, 2), "03");
    EXPECT_EQ(reply.substr(23, 4), c.code);
    EXPECT_EQ(reply.substr(27, 4), campsim::hex4(campsim::frameChecksum(reply)));
    EXPECT_EQ(reply.back(), ']');
  }
  // memory() is empty as long as no word has been stored, so this covers all the refused writes at
  // once. It has to come before the good write below.
  EXPECT_TRUE(sim.memory().empty()) << "a refused write changed memory";
  // Still serving after all that.
  EXPECT_EQ(client.exchange(WRITE_V100, WRITE_V100_REPLY.size()), WRITE_V100_REPLY);
}

TEST_F(CampsimServed, RequestsSplitAcrossSegmentsOrSharingOneAreEachAnswered) {
  serve();
  Client client(address());
  // One request in three segments, 50 ms apart.
  for (const std::string& piece : {WRITE_V100.substr(0, 5), WRITE_V100.substr(5, 12), WRITE_V100.substr(17)}) {
    // The cuts fall after the operation and, at 17, in the middle of the data group (12|34), so
    // the receiver has to keep a partial frame between receives. The pause keeps the pieces from
    // travelling as one.
    client.send(piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(client.receive(WRITE_V100_REPLY.size(), 2000), WRITE_V100_REPLY);
  // Bytes before "[" are skipped; two requests in one segment, two replies in order.
  std::string read = frame(
      "[0400010000640100"
      "01");
  std::string readReply = frame(
      "[0500010000640112"
      "34");
  std::string both = client.exchange("\r\n" + read + WRITE_V100, readReply.size() + WRITE_V100_REPLY.size());
  // The read returns 1234 because the split write before it has already stored that word.
  EXPECT_EQ(both, readReply + WRITE_V100_REPLY);
  // The requests are listed in order of arrival and without the CR and LF that came before the
  // bracket.
  EXPECT_EQ(sim.requestsReceived(3), (std::vector<std::string>{WRITE_V100, read, WRITE_V100}));
}

// Each fault, as the raw client sees it after sending WRITE_V100.
struct FaultCase {
  const char* name;
  // Set after the simulator has started and before the client connects.
  Behaviour behaviour;
  std::string expected;  // everything the client receives after the request
  bool closes;           // the simulator hangs up
  int atLeastMs;         // the reply completes no sooner
  int atLeastPieces;     // receives it took
  bool writes;           // the word was written
};

// Googletest finds this by argument lookup and prints the case's name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// tune is a plain function pointer, so only lambdas without captures can be passed. When it is
// null the behaviour keeps its defaults, and several tests rely on those: error code 0001, an echo
// one too high, a stall after 8 characters.
Behaviour with(Fault fault, void (*tune)(Behaviour&) = nullptr) {
  Behaviour behaviour;
  behaviour.fault = fault;
  if (tune) tune(behaviour);
  return behaviour;
}

// Position 3 is 1 for an error. The echo of the address stays as requested, and the code is the
// last of three groups.
const std::string ERROR_0042 = frame("[07100100006403000000000042");
// The sound reply with a checksum one too high, 0375 in place of 0374.
const std::string BAD_SUM_REPLY = "[0700010000640100010375]";
const std::string ECHO_PLUS_ONE = frame(
    "[0700010000640100"
    "02");
// A frame of no groups: fourteen zeros of code 48 add up to 672, which is 02A0.
const std::string UNSOLICITED = "[0000000000000002A0]";  // the default text
// An echo-less module's write reply: no message type, no echo.
const std::string ECHOLESS_WRITE_REPLY = frame(
    "[00"
    "00"
    "00000000"
    "01"
    "0001");

// Takes a behaviour by value and returns the changed copy, so it can be wrapped around with() to
// combine missing echoes with another fault.
Behaviour echoless(Behaviour behaviour) {
  behaviour.echoless = true;
  return behaviour;
}

Behaviour echolessWrites(Behaviour behaviour) {
  behaviour.echolessWrites = true;
  return behaviour;
}

// Rows copy the reply constants above, which are built at run time. Within one source file such
// objects are set up from top to bottom, so those constants must stay above this table. The time
// limits sit 10 ms under the nominal wait: Split in 3 pieces has two pauses of 100 ms, hence 190.
// The last column shows where a fault acts: NoReply, ErrorReply and CloseOnRequest step in before
// the write is carried out, the others after it.
const FaultCase FAULT_CASES[] = {
    {"None", with(Fault::None), WRITE_V100_REPLY, false, 0, 1, true},
    {"NoReply", with(Fault::NoReply), "", false, 0, 0, false},
    {"Delay", with(Fault::Delay, [](Behaviour& b) { b.delayMs = 300; }), WRITE_V100_REPLY, false, 290, 1, true},
    {"BadChecksum", with(Fault::BadChecksum), BAD_SUM_REPLY, false, 0, 1, true},
    {"ErrorReply", with(Fault::ErrorReply, [](Behaviour& b) { b.errorCode = "0042"; }), ERROR_0042, false, 0, 1, false},
    {"WrongEcho", with(Fault::WrongEcho), ECHO_PLUS_ONE, false, 0, 1, true},
    {"Split", with(Fault::Split, [](Behaviour& b) { b.pieces = 3, b.pauseMs = 100; }), WRITE_V100_REPLY, false, 190, 3,
     true},
    {"CloseOnRequest", with(Fault::CloseOnRequest), "", true, 0, 0, false},
    {"CloseMidReply", with(Fault::CloseMidReply), WRITE_V100_REPLY.substr(0, 10), true, 0, 1, true},
    {"StallMidReply", with(Fault::StallMidReply), WRITE_V100_REPLY.substr(0, 8), false, 0, 1, true},
    {"Unsolicited", with(Fault::Unsolicited), WRITE_V100_REPLY, false, 0, 1, true},
    {"EcholessAndDelayed", echoless(with(Fault::Delay, [](Behaviour& b) { b.delayMs = 300; })), ECHOLESS_WRITE_REPLY,
     false, 290, 1, true},
    {"EcholessAndClosedMidReply", echoless(with(Fault::CloseMidReply)), ECHOLESS_WRITE_REPLY.substr(0, 10), true, 0, 1,
     true},
};

// CampsimServed is already a googletest Test, so only the parameter interface is added, and
// serve() and address() can be used as in the plain tests.
class CampsimFaults : public CampsimServed, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CampsimFaults, ShowOnTheWire) {
  const FaultCase& c = GetParam();
  serve();
  sim.setBehaviour(3, c.behaviour);
  Client client(address());
  // The unrequested frame is taken off the connection first, so that what is collected after the
  // request is the reply alone.
  if (c.behaviour.fault == Fault::Unsolicited) {
    EXPECT_EQ(client.receive(UNSOLICITED.size(), 2000), UNSOLICITED) << "before any request";
  }
  // Taken before the send, so the measured time includes the whole wait in the simulator and can
  // be held against a lower limit.
  auto sent = wire::Clock::now();
  client.send(WRITE_V100);
  // Waits out the whole window when less than a reply is due, to see that
  // nothing more comes.
  std::string got = client.receive(c.expected.size() < 20 ? 1040 : c.expected.size(), 600);
  int tookMs = wire::msSince(sent);
  EXPECT_EQ(got, c.expected);
  // The client learns of a close only by receiving. The rows that close expect fewer than 20
  // characters, so receive() goes on past them until the hang-up.
  EXPECT_EQ(client.closed(), c.closes);
  EXPECT_GE(tookMs, c.atLeastMs);
  EXPECT_GE(client.pieces(), c.atLeastPieces);
  EXPECT_EQ(sim.word(3, 'V', 100), c.writes ? 0x1234 : 0);
  if (c.closes) {
    // The simulator's count is polled, since it need not have dropped at the moment the client
    // sees the close.
    EXPECT_TRUE(wire::waitFor([&] { return sim.connectionsOpen(3) == 0; }, 1000));
  } else {
    EXPECT_EQ(sim.connectionsOpen(3), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(All, CampsimFaults, ::testing::ValuesIn(FAULT_CASES),
                         [](const ::testing::TestParamInfo<FaultCase>& param) {
                           // Googletest accepts only letters, digits and underscores in these
                           // names and wants them unique, which is why the names in the table have
                           // no spaces or signs.
                           return std::string(param.param.name);
                         });

// The first part sends three requests and expects the error on the second alone. The second part
// counts errors under a probability, with a fixed seed so that a run can be repeated.
TEST_F(CampsimServed, FaultOnNthRequestOnlyAndByProbability) {
  serve();
  Client client(address());
  Behaviour second = with(Fault::ErrorReply);
  second.onlyRequest = 2;
  sim.setBehaviour(3, second);
  std::string error = frame("[07100100006403000000000001");
  EXPECT_EQ(client.exchange(WRITE_V100, WRITE_V100_REPLY.size()), WRITE_V100_REPLY);
  EXPECT_EQ(client.exchange(WRITE_V100, error.size()), error);
  EXPECT_EQ(client.exchange(WRITE_V100, WRITE_V100_REPLY.size()), WRITE_V100_REPLY);

  struct Draw {
    double probability;
    int fewest, most;  // error replies among 40 requests
  };
  // Zero and one are exact. At 0.5 the mean of 40 draws is 20 with a deviation of about 3.2, so 8
  // to 32 leaves more than three deviations on either side.
  for (Draw draw : {Draw{0.0, 0, 0}, Draw{1.0, 40, 40}, Draw{0.5, 8, 32}}) {
    Behaviour sometimes = with(Fault::ErrorReply);
    sometimes.probability = draw.probability;
    sim.setBehaviour(3, sometimes);
    // Given after setBehaviour(), which reseeds the station by itself; the other way round, seed 7
    // would be replaced.
    sim.setRandomSeed(7);
    int errors = 0;
    for (int i = 0; i < 40; ++i) {
      std::string reply = client.exchange(WRITE_V100, WRITE_V100_REPLY.size());
      ASSERT_EQ(reply.size(), WRITE_V100_REPLY.size());
      if (reply[3] == '1') {
        // Only the first 24 characters of the 32 have been read at this point. The remaining 8
        // must be taken too, or the next reply would seem to begin with them.
        EXPECT_EQ(reply + client.receive(error.size() - reply.size(), 2000), error);
        ++errors;
      }
    }
    EXPECT_GE(errors, draw.fewest) << draw.probability;
    EXPECT_LE(errors, draw.most) << draw.probability;
  }
}

TEST_F(CampsimServed, ADelayedConnectionHoldsUpNoOtherConnectionOrStation) {
  serve(true);
  Behaviour slowFirst = with(Fault::Delay);
  slowFirst.delayMs = 1500;
  // Requests are counted over the whole station and not per connection: the first request of the
  // second client is the station's second, so it is not delayed.
  slowFirst.onlyRequest = 1;
  sim.setBehaviour(3, slowFirst);
  Client slow(address());
  Client other(address());
  Client station4(address(2));
  slow.send(WRITE_V100);
  // Without this wait the other client's request could arrive first, become number 1 and take the
  // delay itself.
  ASSERT_TRUE(wire::waitFor([&] { return sim.requestsReceived(3).size() == 1; }, 1000));
  auto start = wire::Clock::now();
  EXPECT_EQ(other.exchange(WRITE_V100, WRITE_V100_REPLY.size()), WRITE_V100_REPLY);
  EXPECT_EQ(station4.exchange(WRITE_V100, WRITE_V100_REPLY.size()), WRITE_V100_REPLY);
  EXPECT_LT(wire::msSince(start), 500);
  EXPECT_EQ(slow.receive(WRITE_V100_REPLY.size(), 3000), WRITE_V100_REPLY);
}

// Three connections are caught in different states: one stalled in the middle of a reply, one
// waiting out a delay of 20 seconds, and one with 9 of a request's 24 characters sent. stop() has
// to cut all of them short within a second.
TEST_F(CampsimServed, StopIsPromptWithStalledPeersAndClosesEverySocket) {
  serve(true);
  sim.setBehaviour(3, with(Fault::StallMidReply));
  Behaviour slow = with(Fault::Delay);
  slow.delayMs = 20000;
  sim.setBehaviour(4, slow);
  Client stalled(address());
  Client delayed(address(2));
  Client halfSent(address(2));
  stalled.send(WRITE_V100);
  // Having these 8 characters proves that the stall has begun before stop() is called.
  EXPECT_EQ(stalled.receive(8, 2000).size(), 8u);
  delayed.send(WRITE_V100);
  halfSent.send(WRITE_V100.substr(0, 9));
  // One and not two: the half-sent frame does not count as a request.
  ASSERT_TRUE(wire::waitFor([&] { return sim.requestsReceived(4).size() == 1; }, 1000));

  auto start = wire::Clock::now();
  sim.stop();
  EXPECT_LT(wire::msSince(start), 1000);
  for (Client* client : {&stalled, &delayed, &halfSent}) {
    // Reads off whatever is left until the peer's close shows up, since closed() is set by a
    // receive and not by the close itself.
    client->receive(1040, 1000);
    EXPECT_TRUE(client->closed());
  }
  EXPECT_EQ(sim.connectionsOpen(3) + sim.connectionsOpen(4), 0);
  // The listener is gone too.
  Client late(address());
  EXPECT_FALSE(late.connected());
}

TEST_F(CampsimServed, CountsConnectionsAndLogsEveryFrameInOrder) {
  std::vector<campsim::LogEntry> told;
  std::mutex toldLock;
  // The sink captures locals by reference, and the simulator belongs to the fixture and outlives
  // them, so it has to be stopped before this body ends. The lock is there because entries are
  // handed over while the test itself is running.
  sim.setLogSink([&](const campsim::LogEntry& entry) {
    std::lock_guard<std::mutex> hold(toldLock);
    told.push_back(entry);
  });
  serve(true);
  {
    Client first(address());
    Client second(address());
    // Both connections have to be counted before the block ends, as the second client sends
    // nothing and leaves no other trace than the accepted count of 2.
    ASSERT_TRUE(wire::waitFor([&] { return sim.connectionsOpen(3) == 2; }, 1000));
    EXPECT_EQ(first.exchange(WRITE_V100, WRITE_V100_REPLY.size()), WRITE_V100_REPLY);
  }
  EXPECT_TRUE(wire::waitFor([&] { return sim.connectionsOpen(3) == 0; }, 1000));
  EXPECT_EQ(sim.connectionsAccepted(3), 2);
  Client station4(address(2));
  std::string read = frame(
      "[0400010000640100"
      "01");
  station4.exchange(read, 24);

  std::vector<campsim::LogEntry> log = sim.log();
  // Two exchanges, each with one received and one sent frame. Opening and closing connections adds
  // nothing to the log.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_TRUE(log[0].station == 3 && log[0].received && log[0].frame == WRITE_V100);
  EXPECT_TRUE(log[1].station == 3 && !log[1].received && log[1].frame == WRITE_V100_REPLY);
  EXPECT_TRUE(log[2].station == 4 && log[2].received && log[2].frame == read);
  EXPECT_TRUE(log[3].station == 4 && !log[3].received);
  EXPECT_EQ(sim.requestsReceived(4), std::vector<std::string>{read});
  {
    std::lock_guard<std::mutex> hold(toldLock);
    EXPECT_EQ(told.size(), 4u);
  }
  sim.clearLog();
  EXPECT_TRUE(sim.log().empty());
  sim.stop();  // before `told` goes
}

TEST(CampsimStart, StartFailsNamingTheAddressWhenItIsTaken) {
  std::string address = loopbackGroup().address(1);
  campsim::Simulator first;
  campsim::Simulator second;
  ASSERT_TRUE(first.addStation(5, address));
  ASSERT_TRUE(second.addStation(6, address));
  ASSERT_TRUE(first.start()) << first.lastError();
  // The address is not checked against other simulators by addStation(), which succeeds for both;
  // the clash shows when the second one starts.
  EXPECT_FALSE(second.start());
  EXPECT_NE(second.lastError().find(address + ":" + std::to_string(CAMP_TCP_PORT)), std::string::npos)
      << second.lastError();
  EXPECT_NE(second.lastError().find("station 06"), std::string::npos) << second.lastError();

  // Nothing to serve is a failure to start as well. The loop then tries pairs that must be
  // refused: station numbers 0 and 91, and texts that are not four plain numbers up to 255. Host
  // names are not looked up and a leading space is not skipped. Only the first entry spells out
  // std::pair, since the type of the list is deduced from it and the braced ones convert.
  campsim::Simulator empty;
  EXPECT_FALSE(empty.start());
  for (auto [station, text] : {std::pair{0, "127.0.0.1"},
                               {91, "127.0.0.1"},
                               {5, "127.0.0"},
                               {5, "127.0.0.256"},
                               {5, "localhost"},
                               {5, " 127.0.0.1"}}) {
    EXPECT_FALSE(empty.addStation(station, text)) << station << " " << text;
  }
}

// Replies built from a read of V100 (count 1 or 2), of V65535 and the
// write of WRITE_V100, with V100 = 0x1234, V101 = 0x0007, V65535 = 0x0042.
const std::string READ_V100 = frame(
    "[0400"
    "01000064"
    "01"
    "0001");
const std::string READ_V100_TWO = frame(
    "[0400"
    "01000064"
    "01"
    "0002");
const std::string READ_VFFFF = frame(
    "[0400"
    "0100FFFF"
    "01"
    "0001");
const std::string READ_V100_REPLY = frame(
    "[0500"
    "01000064"
    "01"
    "1234");

// The checksum is the four characters before the bracket, which in a reply of 24 are positions 19
// to 22. The sum does not include these digits, so it can be taken from the finished frame and
// raised by one.
std::string withBadSum(std::string reply) {
  reply.replace(reply.size() - 5, 4, campsim::hex4(campsim::frameChecksum(reply) + 1u));
  return reply;
}

// Each reply is a frame with a right checksum (bar badsum's), all of it in
// one send: only a driver that holds the reply against its request can
// refuse it.
TEST_F(CampsimServed, RepliesThatDoNotFitTheRequestAreSoundFramesInOneSend) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    std::string request;
    std::string expected;  // everything that comes back
  };
  // A stale reply is shaped like the real one, with the same type and number of groups, but for
  // the next address (000065 is V101) and with BEEF in each group. With two of them both name
  // V101; the address does not move on again.
  const std::string staleOfV100 = frame(
      "[0500"
      "01000065"
      "02"
      "BEEF"
      "BEEF");
  // Faults that alter the echoed address work in its low 16 bits and leave the digits above alone:
  // misecho adds 100 by default, so 0064 becomes 00C8, while -101 takes 100 to -1, which is FFFF,
  // and stale turns FFFF into 0000. Missing echoes clear the type and the address but keep the
  // error flag, hence "0010". groups=3 pads with 0000 and groups=0 cuts the data off, and badgroup
  // replaces the first group only. The checksum is made after the change, so it matches what is
  // sent.
  const Case cases[] = {
      {"echo-less read", echoless(with(Fault::None)), READ_V100,
       frame("[00"
             "00"
             "00000000"
             "01"
             "1234")},
      {"echo-less write", echoless(with(Fault::None)), WRITE_V100, ECHOLESS_WRITE_REPLY},
      {"echo-less error reply", echoless(with(Fault::ErrorReply, [](Behaviour& b) { b.errorCode = "0042"; })),
       WRITE_V100,
       frame("[00"
             "10"
             "00000000"
             "03"
             "0000"
             "0000"
             "0042")},
      {"echo-less refusal", echoless(with(Fault::None)),
       frame("[0400"
             "02000064"
             "01"
             "0001"),
       frame("[00"
             "10"
             "00000000"
             "03"
             "0000"
             "0000"
             "0012")},
      {"echo-less with badsum", echoless(with(Fault::BadChecksum)), READ_V100,
       withBadSum(frame("[00"
                        "00"
                        "00000000"
                        "01"
                        "1234"))},
      {"stale=2 after a read", with(Fault::StaleReplies, [](Behaviour& b) { b.staleCount = 2; }), READ_V100_TWO,
       frame("[0500"
             "01000064"
             "02"
             "1234"
             "0007") +
           staleOfV100 + staleOfV100},
      {"stale after a write", with(Fault::StaleReplies), WRITE_V100,
       WRITE_V100_REPLY + frame("[0700"
                                "01000065"
                                "01"
                                "BEEF")},
      {"stale wraps in the low 16 bits", with(Fault::StaleReplies), READ_VFFFF,
       frame("[0500"
             "0100FFFF"
             "01"
             "0042") +
           frame("[0500"
                 "01000000"
                 "01"
                 "BEEF")},
      {"echo-less writes: a read", echolessWrites(with(Fault::None)), READ_V100, READ_V100_REPLY},
      {"echo-less writes: a write", echolessWrites(with(Fault::None)), WRITE_V100, ECHOLESS_WRITE_REPLY},
      {"echo-less writes: a write refused", echolessWrites(with(Fault::ErrorReply)), WRITE_V100,
       frame("[00"
             "10"
             "00000000"
             "03"
             "0000"
             "0000"
             "0001")},
      {"echo-less writes: stale after a write", echolessWrites(with(Fault::StaleReplies)), WRITE_V100,
       ECHOLESS_WRITE_REPLY + frame("[00"
                                    "00"
                                    "00000000"
                                    "01"
                                    "BEEF")},
      {"stale, echo-less", echoless(with(Fault::StaleReplies)), READ_V100,
       frame("[00"
             "00"
             "00000000"
             "01"
             "1234") +
           frame("[00"
                 "00"
                 "00000000"
                 "01"
                 "BEEF")},
      {"misecho on a read", with(Fault::MisEcho), READ_V100,
       frame("[0500"
             "010000C8"
             "01"
             "1234")},
      {"misecho=-101 on a write", with(Fault::MisEcho, [](Behaviour& b) { b.misechoDelta = -101; }), WRITE_V100,
       frame("[0700"
             "0100FFFF"
             "01"
             "0001")},
      {"optype on a read", with(Fault::WrongType), READ_V100,
       frame("[0700"
             "01000064"
             "01"
             "1234")},
      {"optype on a write", with(Fault::WrongType), WRITE_V100,
       frame("[0500"
             "01000064"
             "01"
             "0001")},
      {"groups=3 for one word", with(Fault::GroupCount, [](Behaviour& b) { b.groupCount = 3; }), READ_V100,
       frame("[0500"
             "01000064"
             "03"
             "1234"
             "0000"
             "0000")},
      {"groups=0 for two words", with(Fault::GroupCount, [](Behaviour& b) { b.groupCount = 0; }), READ_V100_TWO,
       frame("[0500"
             "01000064"
             "00")},
      {"badgroup on a read", with(Fault::BadGroup, [](Behaviour& b) { b.badGroup = "  12"; }), READ_V100_TWO,
       frame("[0500"
             "01000064"
             "02"
             "  12"
             "0007")},
      {"badgroup on a write", with(Fault::BadGroup, [](Behaviour& b) { b.badGroup = "-001"; }), WRITE_V100,
       frame("[0700"
             "01000064"
             "01"
             "-001")},
  };
  // Written by the sink and read by the test, both under the lock. It is set back to zero before
  // each request.
  std::mutex sendsLock;
  int sends = 0;
  sim.setWireSink([&](const campsim::WireEvent& event) {
    std::lock_guard<std::mutex> hold(sendsLock);
    if (event.kind == campsim::WireEvent::Kind::Sent) ++sends;
  });
  serve();
  sim.setWord(3, 'V', 100, 0x1234);
  sim.setWord(3, 'V', 101, 0x0007);
  sim.setWord(3, 'V', 65535, 0x0042);
  Client client(address());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.setBehaviour(3, c.behaviour);
    {
      std::lock_guard<std::mutex> hold(sendsLock);
      sends = 0;
    }
    EXPECT_EQ(client.exchange(c.request, c.expected.size()), c.expected);
    // The exchange stops at the expected length, so a further character would still be queued and
    // would turn up here.
    EXPECT_EQ(client.receive(1, 50), "") << "more than expected";
    std::lock_guard<std::mutex> hold(sendsLock);
    // Stale replies go out together with the real one: even the three frames of stale=2 make a
    // single send.
    EXPECT_EQ(sends, 1);
  }
  // The writes in the table store 1234, the value already there, so the read cases do not depend
  // on the order of the rows.
  EXPECT_EQ(sim.word(3, 'V', 100), 0x1234);
  sim.stop();  // before the sink's counters go
}

// A read of one word at V(100 + i), and its sound reply with word 0xA000 + i
// (what requestsInOrder() writes there).
std::string readAt(int i) {
  // The leading 0100 is memory type 01 and the top two address digits, and hex4() supplies the
  // other four. For i = 1 the address is 0065 and the word in the reply is A001, so each reply
  // differs from the others in both places.
  return frame(
      "[0400"
      "0100" +
      campsim::hex4(100u + static_cast<unsigned>(i)) +
      "01"
      "0001");
}
std::string replyAt(int i) {
  return frame(
      "[0500"
      "0100" +
      campsim::hex4(100u + static_cast<unsigned>(i)) + "01" + campsim::hex4(0xA000u + static_cast<unsigned>(i)));
}
void fillWords(campsim::Simulator& sim, int count) {
  // Must run before the requests of readAt(), or the replies would carry 0000 and not match
  // replyAt().
  for (int i = 0; i < count; ++i) sim.setWord(3, 'V', 100 + i, static_cast<uint16_t>(0xA000 + i));
}

// One request at a time, in the order they came: a request that arrives
// while an earlier one waits is served after it, never lost.
TEST_F(CampsimServed, DelayedRequestsAreAnsweredOneAtATimeInOrder) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    int gapMs;                            // between the two sends; 0: both in one segment
    int firstAtLeastMs, secondAtLeastMs;  // from the first send
  };
  // In the first case the second request has no delay of its own but was sent at 100 ms and has to
  // wait behind the first, so neither reply comes before about 300. In the second case the waits
  // add up, 150 and then 300, which would not happen if both ran at the same time.
  const Case cases[] = {
      {"delay=300@1, the second sent during the wait",
       with(Fault::Delay, [](Behaviour& b) { b.delayMs = 300, b.onlyRequest = 1; }), 100, 290, 290},
      {"delay=150 on both, in one segment", with(Fault::Delay, [](Behaviour& b) { b.delayMs = 150; }), 0, 140, 290},
  };
  serve();
  fillWords(sim, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(address());
    sim.setBehaviour(3, c.behaviour);
    auto start = wire::Clock::now();
    if (c.gapMs == 0) {
      client.send(readAt(0) + readAt(1));
    } else {
      client.send(readAt(0));
      std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
      client.send(readAt(1));
    }
    // Takes exactly one reply, so the time checked next is that of the first reply even when the
    // second follows closely.
    EXPECT_EQ(client.receive(replyAt(0).size(), 3000), replyAt(0));
    EXPECT_GE(wire::msSince(start), c.firstAtLeastMs);
    EXPECT_EQ(client.receive(replyAt(1).size(), 3000), replyAt(1));
    EXPECT_GE(wire::msSince(start), c.secondAtLeastMs);
    EXPECT_EQ(client.receive(1, 50), "");
  }
}

// delay=MIN-MAX draws each wait from the station's seeded generator: the
// waits stay within the bounds, vary, and come again with the same seed.
TEST_F(CampsimServed, JitteredDelaysStayWithinTheBoundsAndRepeatWithTheSeed) {
  constexpr int REQUESTS = 5;
  constexpr int LOW_MS = 40, HIGH_MS = 240;
  // Scheduling on a loaded machine (or under Wine) comes on top of a wait.
  constexpr int SLACK_MS = 150;
  serve();
  fillWords(sim, REQUESTS);
  // The bounds are constexpr, so the lambda can use them without a capture, which with() does not
  // allow.
  Behaviour jitter = with(Fault::Delay, [](Behaviour& b) { b.delayMs = LOW_MS, b.delayMaxMs = HIGH_MS; });
  jitter.seed = 99;
  // One run: all requests leave in one send, and since they are served one after another, the time
  // between two replies is the wait drawn for the later one. Setting the behaviour anew puts the
  // generator back to seed 99, so both runs draw the same waits.
  auto waits = [&] {
    sim.setBehaviour(3, jitter);  // reseeds
    Client client(address());
    std::string all;
    for (int i = 0; i < REQUESTS; ++i) all += readAt(i);
    std::vector<int> gaps;
    auto last = wire::Clock::now();
    client.send(all);
    for (int i = 0; i < REQUESTS; ++i) {
      EXPECT_EQ(client.receive(replyAt(i).size(), 3000), replyAt(i));
      gaps.push_back(wire::msSince(last));
      last = wire::Clock::now();
    }
    return gaps;
  };
  std::vector<int> first = waits();
  std::vector<int> again = waits();
  ASSERT_EQ(first.size(), again.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_GE(first[i], LOW_MS - 2) << i;  // clocks round to whole milliseconds
    EXPECT_LE(first[i], HIGH_MS + SLACK_MS) << i;
    // The drawn waits are equal in both runs; the 60 ms are for differences in scheduling.
    EXPECT_NEAR(again[i], first[i], 60) << i;
  }
  EXPECT_GE(*std::max_element(first.begin(), first.end()) - *std::min_element(first.begin(), first.end()), 40)
      << "the waits did not vary";
}

// A module that silently drops requests: what it drops gets nothing, and
// the requests after it on the same connection are answered, in order.
TEST_F(CampsimServed, DroppedRequestsLeaveTheLaterOnesAnsweredInOrder) {
  struct Case {
    const char* name;
    Behaviour behaviour;
    int fewest, most;  // replies to REQUESTS pipelined requests
  };
  constexpr int REQUESTS = 12;
  // The seed is fixed, so the same requests are dropped in each run; the limits in the table are
  // wide enough to allow for another seed.
  Behaviour half = with(Fault::NoReply);
  half.probability = 0.5;
  half.seed = 5;
  const Case cases[] = {
      {"noreply@2", with(Fault::NoReply, [](Behaviour& b) { b.onlyRequest = 2; }), REQUESTS - 1, REQUESTS - 1},
      {"noreply%50", half, 2, REQUESTS - 2},
  };
  serve();
  fillWords(sim, REQUESTS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.setBehaviour(3, c.behaviour);
    // Also starts requestsReceived() afresh, so the count of 12 below is not raised by the
    // requests of the case before.
    sim.clearLog();
    Client client(address());
    std::string all;
    for (int i = 0; i < REQUESTS; ++i) all += readAt(i);
    client.send(all);
    // Asks for all 12 replies although some are dropped, so it runs for the full 600 ms and would
    // also catch a reply that comes late.
    std::string got = client.receive(REQUESTS * replyAt(0).size(), 600);
    ASSERT_EQ(got.size() % replyAt(0).size(), 0u) << got;
    int answered = 0;
    int next = 0;  // the first request a reply may still answer
    // Steps through replies and requests together. If request 1 was dropped, the replies are for
    // 0, 2, 3 and so on: after the first, next is 1, and the second reply moves it past 1 to 2. A
    // repeated or late reply finds no match in the rest and takes next to the end.
    for (size_t at = 0; at < got.size(); at += replyAt(0).size(), ++answered) {
      std::string reply = got.substr(at, replyAt(0).size());
      while (next < REQUESTS && replyAt(next) != reply) ++next;
      ASSERT_LT(next, REQUESTS) << "out of order or unasked: " << reply;
      ++next;
    }
    EXPECT_GE(answered, c.fewest);
    EXPECT_LE(answered, c.most);
    // Dropped requests count as received: the fault withholds the reply and the request is still
    // recorded.
    EXPECT_EQ(sim.requestsReceived(3).size(), static_cast<size_t>(REQUESTS));
    if (c.behaviour.onlyRequest == 2) {
      EXPECT_EQ(got.find(replyAt(1)), std::string::npos);
    }
    // The connection still serves.
    sim.setBehaviour(3, Behaviour{});
    EXPECT_EQ(client.exchange(readAt(0), replyAt(0).size()), replyAt(0));
  }
}

}  // namespace
