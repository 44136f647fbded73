// The simulator's events over real loopback TCP: what an observer hears of
// a connection (opened, each frame with its request number, closed and by
// whom), and on which requests each fault acts, and on which it does not
// (a fault that cannot change a reply says nothing).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "campsim/sim_config.h"
#include "support/loopback.h"
#include "wire_client.h"

namespace {

using Kind = campsim::SimEvent::Kind;
using campsim::Fault;
using wire::Client;
using wire::frame;

const std::string READ_V100 = frame(
    "[0400010000640100"
    "01");
const std::string WRITE_V100 = "[060101000064011234037D]";

// Every event an observer is told, kept for the test to look at.
class Heard {
 public:
  explicit Heard(campsim::Simulator& sim) : sim_(sim) {
    id_ = sim.addObserver([this](const campsim::SimEvent& event) {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(event);
    });
  }
  ~Heard() { sim_.removeObserver(id_); }
  std::vector<campsim::SimEvent> events() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  std::vector<int> faultRequests() const {
    std::vector<int> requests;
    for (const campsim::SimEvent& event : events()) {
      if (event.kind == Kind::FaultActed) requests.push_back(event.request);
    }
    return requests;
  }
  bool has(Kind kind) const {
    for (const campsim::SimEvent& event : events()) {
      if (event.kind == kind) return true;
    }
    return false;
  }

 private:
  campsim::Simulator& sim_;
  int id_ = 0;
  mutable std::mutex lock_;
  std::vector<campsim::SimEvent> events_;
};

TEST(CampsimEvents, AConnectionIsOpenedFramedAndClosedInOrder) {
  campsim::Simulator sim;
  const std::string address = loopbackGroup().address(3);
  ASSERT_TRUE(sim.addStation(3, address));
  Heard heard(sim);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  {
    Client client(address);
    ASSERT_TRUE(client.connected());
    client.send("xx");  // skipped bytes: a frame of no request
    EXPECT_EQ(client.exchange(READ_V100, 24).size(), 24u);
    EXPECT_EQ(client.exchange(WRITE_V100, 24).size(), 24u);
  }
  ASSERT_TRUE(wire::waitFor([&] { return heard.has(Kind::Closed); }, 2000));
  std::vector<campsim::SimEvent> events = heard.events();
  struct Expected {
    Kind kind;
    int request;
  };
  const Expected expected[] = {{Kind::Opened, 0},   {Kind::Received, 0}, {Kind::Received, 1}, {Kind::Sent, 1},
                               {Kind::Received, 2}, {Kind::Sent, 2},     {Kind::Closed, 0}};
  ASSERT_EQ(events.size(), std::size(expected));
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(events[i].kind, expected[i].kind);
    EXPECT_EQ(events[i].request, expected[i].request);
    EXPECT_EQ(events[i].station, 3);
    EXPECT_EQ(events[i].connection, 1);
    EXPECT_EQ(events[i].peer.rfind("127.", 0), 0u) << events[i].peer;
  }
  EXPECT_EQ(events[1].frame, "xx");
  EXPECT_EQ(events[4].frame, WRITE_V100);
  EXPECT_TRUE(events.back().byPeer);
  // The frame log is what the events' frames are.
  EXPECT_EQ(sim.log().size(), 5u);
  sim.stop();
}

TEST(CampsimEvents, EachFaultIsToldOnTheRequestsItActsOnOnly) {
  struct Case {
    const char* fault;
    const char* requests;      // r: a read of V100, w: a write to it, in order on one connection
    std::vector<int> actedOn;  // the requests a FaultActed names
    Fault told;                // the fault those events name
    const char* note;          // a piece of the first one's note
  };
  const Case cases[] = {
      {"03:noreply@2", "rrr", {2}, Fault::NoReply, "not answered"},
      {"03:delay=20", "rw", {1, 2}, Fault::Delay, "held 20 ms"},
      {"03:error=0042", "rw", {1, 2}, Fault::ErrorReply, "0042"},
      {"03:echo=+1", "rwr", {2}, Fault::WrongEcho, "off by 1"},        // a read has no count to misstate
      {"03:groups=0", "wr", {2}, Fault::GroupCount, "0 data groups"},  // a write reply has no groups to add
      {"03:stall=8", "rr", {1, 2}, Fault::StallMidReply, "first 8 characters"},
      {"03:badsum%0", "rrr", {}, Fault::None, ""},  // never drawn
      {"03:noecho", "rw", {}, Fault::None, ""},     // on every reply: the start lists it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    campsim::Simulator sim;
    const std::string address = loopbackGroup().address(3);
    ASSERT_TRUE(sim.addStation(3, address));
    int station = 0;
    campsim::Behaviour behaviour;
    std::string error;
    ASSERT_TRUE(campsim::parseFaultSpec(c.fault, station, behaviour, error)) << error;
    sim.setBehaviour(station, behaviour);
    Heard heard(sim);
    ASSERT_TRUE(sim.start()) << sim.lastError();
    Client client(address);
    ASSERT_TRUE(client.connected());
    for (const char* r = c.requests; *r != '\0'; ++r) client.exchange(*r == 'r' ? READ_V100 : WRITE_V100, 24, 300);
    ASSERT_TRUE(wire::waitFor([&] { return sim.requestsReceived(3).size() == std::strlen(c.requests); }, 2000));
    EXPECT_EQ(heard.faultRequests(), c.actedOn);
    for (const campsim::SimEvent& event : heard.events()) {
      if (event.kind != Kind::FaultActed) continue;
      EXPECT_EQ(event.fault, c.told);
      EXPECT_NE(event.note.find(c.note), std::string::npos) << event.note;
      break;
    }
    sim.stop();
  }
}

// A read of count words, or a write of count words 0x1111, at a memory
// type byte and element.
std::string request(bool write, const char* typeByte, int32_t element, int count) {
  char head[32];
  std::snprintf(head, sizeof head, "[%s%s%06X%02X", write ? "0601" : "0400", typeByte, static_cast<unsigned>(element),
                write ? count : 1);
  std::string body = head;
  if (write) {
    for (int i = 0; i < count; ++i) body += "1111";
  } else {
    body += campsim::hex4(static_cast<unsigned>(count));
  }
  return frame(body);
}

TEST(CampsimEvents, MemoryRulesRefuseWhatTouchesTheirRangeAndNothingElse) {
  campsim::Simulator sim;
  const std::string address = loopbackGroup().address(3);
  ASSERT_TRUE(sim.addStation(3, address));
  std::map<int, campsim::Behaviour> behaviours;
  std::string error;
  for (const char* argText : {"03:error=0042@V10240-", "03:readonly@X", "03:readonly=0099@V100-199"}) {
    ASSERT_TRUE(campsim::addFaultSpec(argText, behaviours, error)) << error;
  }
  sim.setBehaviour(3, behaviours[3]);
  Heard heard(sim);
  ASSERT_TRUE(sim.start()) << sim.lastError();
  struct Case {
    bool write;
    const char* typeByte;  // 01 V, 06 X, 07 Y
    int32_t element;
    int count;
    const char* code;  // nullptr: carried out
  };
  const Case cases[] = {
      {false, "01", 10239, 1, nullptr}, {false, "01", 10239, 2, "0042"}, {true, "01", 10240, 1, "0042"},
      {true, "01", 70000, 1, "0042"},   {false, "06", 5, 1, nullptr},    {true, "06", 5, 1, "0016"},
      {true, "07", 5, 1, nullptr},      {true, "01", 98, 2, nullptr},    {true, "01", 98, 3, "0099"},
      {false, "01", 150, 4, nullptr},   {true, "01", 200, 1, nullptr},
  };
  Client client(address);
  ASSERT_TRUE(client.connected());
  int refusals = 0;
  for (const Case& c : cases) {
    const std::string sent = request(c.write, c.typeByte, c.element, c.count);
    SCOPED_TRACE(sent);
    const std::string reply = client.exchange(sent, c.code != nullptr ? 32 : (c.write ? 24 : 20 + 4 * c.count));
    ASSERT_GE(reply.size(), 20u);
    EXPECT_EQ(reply[3], c.code != nullptr ? '1' : '0');
    if (c.code != nullptr) {
      ++refusals;
      EXPECT_EQ(reply.substr(23, 4), c.code);
      EXPECT_EQ(reply.substr(1, 2), c.write ? "07" : "05");
    }
  }
  // A refused write leaves memory alone; the words beside the range were written.
  EXPECT_EQ(sim.word(3, 'X', 5), 0);
  EXPECT_EQ(sim.word(3, 'V', 100), 0);
  EXPECT_EQ(sim.word(3, 'V', 99), 0x1111);
  EXPECT_EQ(sim.word(3, 'Y', 5), 0x1111);
  ASSERT_TRUE(wire::waitFor([&] { return heard.faultRequests().size() == static_cast<size_t>(refusals); }, 1000));
  for (const campsim::SimEvent& event : heard.events()) {
    if (event.kind == Kind::FaultActed && event.request == 6) {
      EXPECT_EQ(event.fault, Fault::ReadOnly);
      EXPECT_NE(event.note.find("X5 lies in read-only X"), std::string::npos) << event.note;
    }
  }
  sim.stop();
}

// The station's fault still decides whether and how the error reply goes.
TEST(CampsimEvents, AMemoryRuleGoesTheWayTheStationsFaultSends) {
  campsim::Simulator sim;
  const std::string address = loopbackGroup().address(3);
  ASSERT_TRUE(sim.addStation(3, address));
  auto give = [&sim](const std::vector<const char*>& argTexts) {
    std::map<int, campsim::Behaviour> behaviours;
    std::string error;
    for (const char* argText : argTexts) ASSERT_TRUE(campsim::addFaultSpec(argText, behaviours, error)) << error;
    sim.setBehaviour(3, behaviours[3]);
  };
  give({"03:readonly@V", "03:noreply@1"});
  ASSERT_TRUE(sim.start()) << sim.lastError();
  Client client(address);
  const std::string write = request(true, "01", 100, 1);
  EXPECT_EQ(client.exchange(write, 32, 300), "");  // noreply on the first: neither carried out nor refused
  give({"03:misecho", "03:readonly@V"});
  const std::string refused = client.exchange(write, 32);
  ASSERT_EQ(refused.size(), 32u);
  EXPECT_EQ(refused.substr(5, 8), "01000064");  // misecho leaves an error reply's echo alone
  EXPECT_EQ(sim.word(3, 'V', 100), 0);
  sim.stop();
}

TEST(CampsimEvents, AnObserverRemovedHearsNoMore) {
  campsim::Simulator sim;
  const std::string address = loopbackGroup().address(3);
  ASSERT_TRUE(sim.addStation(3, address));
  ASSERT_TRUE(sim.start()) << sim.lastError();
  std::atomic<int> told{0};
  int id = sim.addObserver([&told](const campsim::SimEvent&) { ++told; });
  Heard staying(sim);
  Client client(address);
  client.exchange(READ_V100, 24);
  sim.removeObserver(id);
  int atRemoval = told.load();
  client.exchange(READ_V100, 24);
  EXPECT_EQ(atRemoval, 3);  // opened, received, sent
  EXPECT_EQ(told.load(), atRemoval);
  EXPECT_EQ(staying.events().size(), 5u);
  sim.stop();
}

}  // namespace
