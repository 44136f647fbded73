// The console's API against a simulator on a thread of the test: every bad
// input refused with its 4xx and a JSON error, and nothing changed; the
// API's memory and faults are the stations' own; the bounds on clients;
// and a client that stops reading an event stream holds no station up.

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "campsim/campsim.h"
#include "campsim/wire_client.h"
#include "console.h"
#include "http_client.h"
#include "support/loopback.h"

namespace {

// Each test gets its own simulator with two stations and a console wired to it, so no memory,
// fault or count carries over from one test to the next. The console listens on station 1's own
// address at a port of its own, which lets HTTP and station traffic share one address.
class ConsoleApi : public ::testing::Test {
 protected:
  void SetUp() override {
    const LoopbackGroup group = loopbackGroup();
    address = group.address(1);
    ASSERT_TRUE(simulator.addStation(1, address));
    ASSERT_TRUE(simulator.addStation(2, group.address(2)));
    // Both callbacks go through the console pointer when they are called, so the console object
    // has to exist for as long as the simulator runs. They are registered before start, so the
    // first connection already reaches the console.
    simulator.addObserver([this](const campsim::SimEvent& event) { console->event(event); });
    simulator.setServedSink([this](const campsim::ServedRequest& request) { console->served(request); });
    std::string problem;
    // Port 0 lets the system pick a free port. The real number is only known after this call,
    // which is why it is read back below.
    ASSERT_TRUE(console->listen(address, 0, problem)) << problem;
    ASSERT_TRUE(simulator.start()) << simulator.lastError();
    console->start();
    port = console->port();
  }
  // gtest runs this even when an ASSERT in SetUp has failed, so either stop may be called on
  // something that never started. The simulator may still call into the console between the two
  // stops; the object is still there, since members are destroyed later.
  void TearDown() override {
    console->stop();
    simulator.stop();
  }

  // Sends no token: reads through the API work without one.
  HttpAnswer get(const std::string& target, const std::map<std::string, std::string>& headers = {}) {
    return httpRequest(address, port, "GET", target, "", headers);
  }
  // Takes the token straight from the console object instead of asking the API for it. Without the
  // token a write ends in 401, and with a form content type in 415.
  HttpAnswer put(const std::string& target, const std::string& body) {
    return httpRequest(address, port, "PUT", target, body,
                       {{"X-Console-Token", console->token()}, {"Content-Type", "application/json"}});
  }

  campsim::Simulator simulator;
  // Declared after the simulator it is built on, so it is constructed second and destroyed first.
  std::unique_ptr<campsim::Console> console = std::make_unique<campsim::Console>(simulator);
  std::string address;
  unsigned short port = 0;
};

struct BadInput {
  // Becomes the test's name once everything but letters and digits is dropped, so two rows must
  // still differ after that.
  const char* what;
  const char* method;
  const char* target;
  const char* body;
  int status;
  // Headers: the token and JSON type unless these say otherwise.
  bool withToken;
  const char* contentType;
  const char* host;    // nullptr: the console's own
  const char* origin;  // nullptr: none
};

// Several rows sit one step past a limit: start 16777215 is the last element, so a count of 2 runs
// over it, and 16777216 is already out of range; a count may be 256 but not 257; 65536 and -32769
// are each one beyond what a word takes. In the fault list with a bad second entry the first one
// is valid, so that row also shows that a list is taken whole or not at all.
const BadInput BAD_INPUTS[] = {
    {"unknown station", "GET", "/api/stations/07", "", 404, true, "application/json", nullptr, nullptr},
    {"station not a number", "GET", "/api/stations/x1/memory/V", "", 404, true, "application/json", nullptr, nullptr},
    {"unknown station, write", "PUT", "/api/stations/91/memory/V/100", "{\"value\":1}", 404, true, "application/json",
     nullptr, nullptr},
    {"unknown type", "GET", "/api/stations/01/memory/Q", "", 404, true, "application/json", nullptr, nullptr},
    {"unknown type, write", "PUT", "/api/stations/01/memory/Z/100", "{\"value\":1}", 404, true, "application/json",
     nullptr, nullptr},
    {"words past the last element", "GET", "/api/stations/01/memory/V?start=16777215&count=2", "", 400, true,
     "application/json", nullptr, nullptr},
    {"count 0", "GET", "/api/stations/01/memory/V?count=0", "", 400, true, "application/json", nullptr, nullptr},
    {"count over 256", "GET", "/api/stations/01/memory/V?count=257", "", 400, true, "application/json", nullptr,
     nullptr},
    {"start not a number", "GET", "/api/stations/01/memory/V?start=1e3", "", 400, true, "application/json", nullptr,
     nullptr},
    {"element out of range", "PUT", "/api/stations/01/memory/V/16777216", "{\"value\":1}", 400, true,
     "application/json", nullptr, nullptr},
    {"element negative", "PUT", "/api/stations/01/memory/V/-1", "{\"value\":1}", 400, true, "application/json", nullptr,
     nullptr},
    {"value text", "PUT", "/api/stations/01/memory/V/100", "{\"value\":\"abc\"}", 400, true, "application/json",
     nullptr, nullptr},
    {"value over a word", "PUT", "/api/stations/01/memory/V/100", "{\"value\":65536}", 400, true, "application/json",
     nullptr, nullptr},
    {"value under a signed word", "PUT", "/api/stations/01/memory/V/100", "{\"value\":-32769}", 400, true,
     "application/json", nullptr, nullptr},
    {"value with a fraction", "PUT", "/api/stations/01/memory/V/100", "{\"value\":1.5}", 400, true, "application/json",
     nullptr, nullptr},
    {"value true", "PUT", "/api/stations/01/memory/V/100", "{\"value\":true}", 400, true, "application/json", nullptr,
     nullptr},
    {"hex text too long", "PUT", "/api/stations/01/memory/V/100", "{\"value\":\"0x10000\"}", 400, true,
     "application/json", nullptr, nullptr},
    {"no value", "PUT", "/api/stations/01/memory/V/100", "{}", 400, true, "application/json", nullptr, nullptr},
    {"body not JSON", "PUT", "/api/stations/01/memory/V/100", "value=1", 400, true, "application/json", nullptr,
     nullptr},
    {"fault that does not parse", "PUT", "/api/stations/01/fault", "{\"fault\":\"delay=x\"}", 400, true,
     "application/json", nullptr, nullptr},
    {"unknown fault", "PUT", "/api/stations/01/fault", "{\"fault\":\"explode\"}", 400, true, "application/json",
     nullptr, nullptr},
    {"fault list with a number", "PUT", "/api/stations/01/fault", "{\"faults\":[\"noreply\",3]}", 400, true,
     "application/json", nullptr, nullptr},
    {"fault list, second bad", "PUT", "/api/stations/01/fault", "{\"faults\":[\"noreply\",\"groups\"]}", 400, true,
     "application/json", nullptr, nullptr},
    {"fault body without a fault", "PUT", "/api/stations/01/fault", "{\"kind\":\"noreply\"}", 400, true,
     "application/json", nullptr, nullptr},
    {"no token", "PUT", "/api/stations/01/memory/V/100", "{\"value\":1}", 401, false, "application/json", nullptr,
     nullptr},
    {"no token, fault", "PUT", "/api/stations/01/fault", "{\"fault\":\"noreply\"}", 401, false, "application/json",
     nullptr, nullptr},
    {"form body", "PUT", "/api/stations/01/memory/V/100", "value=1", 415, true, "application/x-www-form-urlencoded",
     nullptr, nullptr},
    {"another site's Host", "PUT", "/api/stations/01/memory/V/100", "{\"value\":1}", 403, true, "application/json",
     "console.example:80", nullptr},
    {"another site's Host, reading the token", "GET", "/api/session", "", 403, true, "application/json",
     "console.example:80", nullptr},
    {"another site's page", "PUT", "/api/stations/01/memory/V/100", "{\"value\":1}", 403, true, "application/json",
     nullptr, "http://console.example"},
    {"method not allowed", "DELETE", "/api/stations/01/memory/V/100", "", 405, true, "application/json", nullptr,
     nullptr},
    {"no such resource", "GET", "/api/nothing", "", 404, true, "application/json", nullptr, nullptr},
};

// Deriving from the fixture gives each row a fresh simulator and console.
class ConsoleBadInput : public ConsoleApi, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ConsoleBadInput, RefusedWithAJsonErrorAndNothingChanged) {
  const BadInput& bad = GetParam();
  // A value that no row tries to write, so a write that slipped through would show. It is set and
  // read back on the simulator directly, which keeps the check independent of the API under test.
  simulator.setWord(1, 'V', 100, 0x1111);
  std::map<std::string, std::string> headers;
  if (bad.withToken) headers["X-Console-Token"] = console->token();
  headers["Content-Type"] = bad.contentType;
  if (bad.host != nullptr) headers["Host"] = bad.host;
  if (bad.origin != nullptr) headers["Origin"] = bad.origin;
  HttpAnswer answer = httpRequest(address, port, bad.method, bad.target, bad.body, headers);
  EXPECT_EQ(answer.status, bad.status) << answer.body;
  EXPECT_EQ(answer.contentType, "application/json");
  // rfind from position 0 can only match at the very start, so this asks whether the body begins
  // with the error key.
  EXPECT_EQ(answer.body.rfind("{\"error\":\"", 0), 0u) << answer.body;
  EXPECT_EQ(simulator.word(1, 'V', 100), 0x1111);
  EXPECT_EQ(simulator.behaviour(1).fault, campsim::Fault::None);
  EXPECT_EQ(answer.body.find(console->token()), std::string::npos) << "an error never tells the token";
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleBadInput, ::testing::ValuesIn(BAD_INPUTS),
                         [](const ::testing::TestParamInfo<BadInput>& param) {
                           // gtest takes only letters, digits and underscores in a parameter name,
                           // so "count 0" becomes "count0".
                           std::string name;
                           for (const char* c = param.param.what; *c; ++c) {
                             // The cast matters because isalnum is undefined for a negative char.
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST_F(ConsoleApi, OversizedBodyRefused) {
  // 5012 bytes in all: 5000 digits and 12 of JSON around them. The value would be refused for its
  // content too, so getting 413 rather than 400 shows that the size is judged first.
  std::string body = "{\"value\":\"" + std::string(5000, '1') + "\"}";
  HttpAnswer answer = put("/api/stations/01/memory/V/100", body);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(simulator.word(1, 'V', 100), 0);
}

TEST_F(ConsoleApi, MemoryAndFaultsAreTheStationsOwn) {
  // Written through the API: the station's memory; each accepted form.
  struct {
    // JSON text pasted into the body as it stands, so the string forms carry their own quotes.
    const char* value;
    uint16_t word;
  } const forms[] = {{"4660", 0x1234}, {"\"0x00FF\"", 0x00FF}, {"-2", 0xFFFE}, {"\"-32768\"", 0x8000}};
  // Negative values are stored as two's complement: -2 becomes 65536 - 2 = 0xFFFE, and -32768
  // becomes 0x8000. All forms go to the same element, and each expected word differs from the one
  // before, so a write that did nothing would be noticed.
  for (const auto& form : forms) {
    HttpAnswer answer = put("/api/stations/02/memory/X/7", std::string("{\"value\":") + form.value + "}");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(simulator.word(2, 'X', 7), form.word) << form.value;
  }
  // Written by the station: read through the API.
  simulator.setWord(1, 'C', 31, 0xBEEF);
  // The window covers elements 30 to 32, with 0xBEEF, 48879 in decimal, in the middle. The whole
  // body is compared, so key order and the lack of spaces count as well.
  EXPECT_EQ(get("/api/stations/01/memory/C?start=30&count=3").body,
            "{\"start\":30,\"station\":1,\"type\":\"C\",\"words\":[0,48879,0]}");
  // A fault set through the API acts from the next request, and clears.
  EXPECT_EQ(put("/api/stations/01/fault", "{\"faults\":[\"error=0042@2\",\"noecho\"]}").body,
            "{\"faults\":[\"error=0042@2\",\"noecho\"],\"station\":1}");
  EXPECT_EQ(simulator.behaviour(1).fault, campsim::Fault::ErrorReply);
  EXPECT_EQ(simulator.behaviour(1).errorCode, "0042");
  EXPECT_TRUE(simulator.behaviour(1).echoless);
  EXPECT_EQ(put("/api/stations/01/fault", "{\"fault\":\"none\"}").body, "{\"faults\":[],\"station\":1}");
  EXPECT_EQ(simulator.behaviour(1).fault, campsim::Fault::None);
  EXPECT_FALSE(simulator.behaviour(1).echoless);
}

TEST_F(ConsoleApi, StatisticsAndLogFollowTheTraffic) {
  simulator.setWord(1, 'V', 100, 0x0309);
  // With @2 only the second request gets the error: of the three reads below, the first is
  // answered with data, and the counts end at 3 requests, 1 error and 1 fault acted.
  put("/api/stations/01/fault", "{\"fault\":\"error=0042@2\"}");
  {
    // The inner block ends the client's life, and with it the connection, before the statistics
    // are read.
    wire::Client client(address);
    ASSERT_TRUE(client.connected());
    std::string read = wire::frame(
        "[04000100006401000"
        "1");
    // 000064 is element 100 in hexadecimal, and the last four digits, 0309, are the word set
    // above.
    EXPECT_EQ(client.exchange(read, 24), wire::frame("[050001000064010309"));
    EXPECT_EQ(client.exchange(read, 24).substr(0, 4), "[051");  // the second: error reply
    client.exchange(read, 24);
  }
  // The station notices the closed connection in its own time, so this polls until no host is
  // listed.
  ASSERT_TRUE(
      wire::waitFor([&] { return get("/api/stations/01").body.find("\"hosts\":[]") != std::string::npos; }, 2000));
  std::string station = get("/api/stations/01").body;
  EXPECT_NE(station.find("\"requests\":3"), std::string::npos) << station;
  EXPECT_NE(station.find("\"errors\":1"), std::string::npos) << station;
  EXPECT_NE(station.find("\"faultsActed\":1"), std::string::npos) << station;
  std::string log = get("/api/log?station=01&limit=20").body;
  // Each piece is searched for separately, so the order of the log entries is not checked.
  for (const char* piece : {"\"kind\":\"connection\"", "\"decode\":\"read V00100 count 1, sum ok\"",
                            "\"kind\":\"error\"", "\"kind\":\"fault\"", "\"kind\":\"change\""}) {
    EXPECT_NE(log.find(piece), std::string::npos) << piece << " in " << log;
  }
}

// Clients over the bound get 503; event streams nobody reads hold up no
// station: a thousand reads are answered as fast with them as without.
TEST_F(ConsoleApi, ClientsBoundedAndStalledStreamsHoldNoStationUp) {
  // Never run: the sockets are used with blocking calls only. It is declared before them so that
  // it outlives them.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> idle;
  auto endpoint = boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4(address), port);
  // The Host header must name the console's own address and port, as a foreign one is refused with
  // 403. The station filter matches the station read below, so those reads are what the unread
  // streams would carry.
  std::string stream =
      "GET /api/events?station=01&count=256 HTTP/1.1\r\nHost: " + address + ":" + std::to_string(port) + "\r\n\r\n";
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<boost::asio::ip::tcp::socket>(io));
    idle.back()->connect(endpoint);
    // Half of them ask for an event stream and then never read it.
    if (i % 2 == 0) boost::asio::write(*idle.back(), boost::asio::buffer(stream));
  }
  // A connect can succeed before the console has accepted it, so this polls until one more client
  // is turned away, which shows that the 16 sockets have filled the bound.
  ASSERT_TRUE(wire::waitFor([&] { return httpRequest(address, port, "GET", "/api/session").status == 503; }, 2000));

  wire::Client client(address);
  ASSERT_TRUE(client.connected());
  std::string read = wire::frame(
      "[04000100006401000"
      "1");
  auto started = wire::Clock::now();
  int answered = 0;
  // Only replies of the full 24 characters count, so a cut or missing answer lowers the total.
  for (int i = 0; i < 1000; ++i) answered += client.exchange(read, 24).size() == 24 ? 1 : 0;
  EXPECT_EQ(answered, 1000);
  EXPECT_LT(wire::msSince(started), 5000);

  // Destroying the sockets closes them. The places they held must come free, so a new client gets
  // 200 again.
  idle.clear();
  EXPECT_TRUE(wire::waitFor([&] { return httpRequest(address, port, "GET", "/api/session").status == 200; }, 3000));
}

}  // namespace
