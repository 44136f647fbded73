// campsim itself with --console, as an engineer starts it (campsim.exe
// under Wine in the Windows build): it answers HTTP from another process,
// says where it listens, and with its console port taken it stops with a
// clear message and exit 1 before any station is served.

#include <gtest/gtest.h>

#include <thread>

#include "campsim/wire_client.h"
#include "http_client.h"
#include "support/loopback.h"
#include "support/process.h"
#include "support/scratch_directory.h"

namespace {

// A port free on address now.
unsigned short freePort(const std::string& address) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free one. The acceptor closes on return so that campsim can bind
  // the number, which is therefore free but not reserved.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4(address), 0});
  return acceptor.local_endpoint().port();
}

TEST(ConsoleProgram, AnswersFromAnotherProcessAndSaysWhere) {
  std::string address = loopbackGroup().address(1);
  unsigned short port = freePort(address);
  ScratchDirectory output;
  ProgramRun run;
  // run belongs to this thread until the join below. The requests are made meanwhile from the
  // test's own thread, while campsim is still up.
  std::thread campsim([&] {
    // Nothing in the test stops campsim, so the join depends on --duration ending the program by
    // itself.
    run = runProgram(
        programBeside("campsim"),
        {"--station", "01=" + address, "--console", address + ":" + std::to_string(port), "--duration", "4"}, output);
  });
  HttpAnswer stations;
  // Status 0 means nobody answered yet, so the request is repeated while campsim starts. Any HTTP
  // status ends the wait, even an error, and the last answer stays in stations for the checks.
  bool up =
      wire::waitFor([&] { return (stations = httpRequest(address, port, "GET", "/api/stations")).status != 0; }, 3500);
  HttpAnswer page = httpRequest(address, port, "GET", "/");
  // The request carries no X-Console-Token header, and it has to go out before the join, while the
  // console still answers.
  HttpAnswer change = httpRequest(address, port, "PUT", "/api/stations/01/memory/V/1", "{\"value\":1}",
                                  {{"Content-Type", "application/json"}});
  // Join before the first ASSERT: a failed one returns from the test, and destroying a thread that
  // is still joinable terminates the whole test program.
  campsim.join();
  ASSERT_TRUE(up) << run.out << run.err;
  EXPECT_EQ(stations.status, 200);
  EXPECT_NE(stations.body.find("\"address\":\"" + address + "\""), std::string::npos) << stations.body;
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<title>campsim console</title>"), std::string::npos);
  EXPECT_EQ(change.status, 401) << "a change without the token";
  EXPECT_EQ(run.status, 0) << run.err;
  std::string said = "campsim: console on http://" + address + ":" + std::to_string(port) + "/";
  EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("X-Console-Token: "), std::string::npos) << run.out;
}

TEST(ConsoleProgram, PortInUseStopsBeforeAnyStation) {
  std::string address = loopbackGroup().address(1);
  boost::asio::io_context io;
  // Listening starts in the constructor and lasts as long as this object, so the port stays taken
  // for the whole run.
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address_v4(address), 0});
  std::string port = std::to_string(taken.local_endpoint().port());
  ScratchDirectory output;
  ProgramRun run =
      runProgram(programBeside("campsim"),
                 {"--station", "01=" + address, "--console", address + ":" + port, "--duration", "2"}, output);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("campsim: --console: cannot listen for the console on " + address + ":" + port),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("station 01 on"), std::string::npos) << run.out;
  // And the station's address is free: nothing was left listening.
  EXPECT_EQ(loopbackTaken(address), "");
}

TEST(ConsoleProgram, BadConsoleAddressIsAUsageError) {
  ScratchDirectory output;
  // Each value breaks in its own way: trailing letter, empty port, name instead of a numeric
  // address, port above 65535, negative port.
  for (const char* value : {"80x", "127.0.0.1:", "host.example:8080", "70000", "127.0.0.1:-1"}) {
    ProgramRun run = runProgram(programBeside("campsim"), {"--station", "01=127.0.0.1", "--console", value}, output);
    // A usage error has its own exit status, apart from the 1 for a port in use.
    EXPECT_EQ(run.status, 64) << value;
    EXPECT_NE(run.err.find("--console wants"), std::string::npos) << value << ": " << run.err;
  }
}

}  // namespace
