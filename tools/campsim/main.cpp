// campsim, the command-line PLC simulator: serves the stations of a station
// file (or of --station options) on their own addresses, port 1505, with
// memory from a file, live values, faults, a decoded frame log and a capture
// file of the traffic. Exit 0 after a clean stop, 64 for a usage error
// (found before serving: options, input files, files that could not be
// written), 1 when an address cannot be bound, or when the memory or the
// capture cannot be written at the stop.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "campsim.h"
#include "console.h"
#include "pcap_writer.h"
#include "sim_config.h"
#include "sim_frames.h"
#include "sim_socket.h"

// The project's version, given by CMake (tools/campsim/CMakeLists.txt).
#ifndef CAMPSIM_VERSION
#error "CAMPSIM_VERSION comes from the build"
#endif

namespace {

// BSD sysexits' EX_USAGE: the command was used the wrong way.
constexpr int EXIT_USAGE = 64;
// Returned when the options were sound but the run itself failed: a listener that cannot start, or
// a capture or memory file that cannot be written at the stop.
constexpr int EXIT_FAILED = 1;
// EX_CANTCREAT: a --save or --pcap file cannot be created (orxpoll's
// --pcap gives the same).
constexpr int EXIT_CANNOT_CREATE = 73;
// The main loop looks at the signal flag, the clock and the animation this
// often.
constexpr int LOOP_MS = 50;

// Volatile sig_atomic_t is the type the language lets a signal handler write while the main code
// reads it. runUntilStopped polls it once per pass, so a stop takes effect within about LOOP_MS.
volatile std::sig_atomic_t stopRequested = 0;

// Does no more than set the flag, because printing, locking or allocating is not allowed inside a
// signal handler; the orderly stop happens in finish(), on the main thread.
extern "C" void onStopSignal(int) { stopRequested = 1; }

// Kept in step with the code by hand: the ranges and the default named here repeat the checks in
// parseArguments, Options::tickMs and the tables of sim_config.cpp, so a change to one needs the
// other.
const char HELP[] =
    "usage: campsim [options]\n"
    "Serves CAMP PLC stations on TCP port 1505, one station per IPv4 address.\n"
    "\n"
    "  --stations FILE   serve every station of a station file (orxTIP.int rules)\n"
    "  --station SS=IP   serve station SS (1-90, one or two digits) on address IP;\n"
    "                    repeatable\n"
    "  --remap BLOCK     serve every station on loopback: each address keeps its\n"
    "                    low bits under BLOCK, e.g. 127.81.1.0/24 (in 127.0.0.0/8)\n"
    "  --memory FILE     load memory: lines \"03 V100 = 0x1234\" (# comments)\n"
    "  --save FILE       when stopping, write every word that holds a value (loaded,\n"
    "                    written by the driver, or animated) in the same format\n"
    "  --animate RULE    a live value, e.g. 03V100:counter, 03V101:ramp:0:1000:50,\n"
    "                    03C5:toggle, 03V7:random:0:99; repeatable\n"
    "  --tick MS         animation period in milliseconds (default 1000)\n"
    "  --fault RULE      misbehave: SS:noreply, SS:delay=MS or MIN-MAX, SS:badsum,\n"
    "                    SS:error=CODE, SS:echo=+D, SS:split=K[/MS], SS:close,\n"
    "                    SS:closemid=B, SS:stall=B, SS:unsolicited[=TEXT],\n"
    "                    SS:stale[=N], SS:misecho[=D], SS:optype, SS:groups=N,\n"
    "                    SS:badgroup=TEXT, SS:none; suffix @N for the Nth request\n"
    "                    only, %P for a probability in percent. SS:noecho, alone\n"
    "                    or as a further --fault, makes every reply echo-less;\n"
    "                    SS:nowriteecho, every reply to a write.\n"
    "                    Memory rules, added to the fault: SS:error=CODE@RANGE,\n"
    "                    SS:readonly[=CODE][@RANGE]; RANGE e.g. V10240-, V100-199,\n"
    "                    X, WX5 (types WX WY TCP TCC C V X Y)\n"
    "  --seed N          seed for %P faults, delay jitter and random values\n"
    "  --log             print every frame with a one-line decode, each connection\n"
    "                    opened and closed, and each fault where it acts\n"
    "  --pcap FILE       write every connection's traffic to a capture file\n"
    "  --duration S      stop after S seconds (else on Ctrl-C or SIGTERM)\n"
    "  --console [A:]PORT serve the console, a web page and JSON API, on PORT of\n"
    "                    127.0.0.1 (or of address A); changes need the token printed\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "Example: campsim --station 03=127.0.0.3 --memory plc.mem --fault 03:delay=3000@2 --log\n";

int usageError(const std::string& message) {
  std::fprintf(stderr, "campsim: %s\n(campsim --help lists the options)\n", message.c_str());
  return EXIT_USAGE;
}

// Stations, faults, animations, the console address and the remap block stay raw text here;
// prepare()'s steps and main parse them. The vectors belong to repeatable options and keep the
// order given; for the single strings the last occurrence wins.
struct Options {
  std::vector<std::string> stationFiles;
  std::vector<std::string> stations;
  std::vector<std::string> faults;
  std::vector<std::string> animations;
  std::string memoryFile;
  std::string saveFile;
  std::string pcapFile;
  std::string console;  // --console's text, empty without
  std::string remap;    // --remap's block, empty without
  long tickMs = 1000;
  double durationS = 0.0;  // 0: until a signal
  // Kept apart from seed because 0 is a valid seed. Without --seed, runUntilStopped draws from
  // random_device and applyFaults does not call setRandomSeed.
  bool seeded = false;
  unsigned long seed = 0;
  bool log = false;
  bool help = false;
  bool version = false;
};

// Parses argv into options; an empty result means success, otherwise the
// reason for the usage error.
std::string parseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      // Sets a flag and reads on, so a mistake later in the line still counts: "--help --bogus"
      // ends as a usage error, not with the help text.
      options.help = true;
      continue;
    }
    if (name == "--version") {
      options.version = true;
      continue;
    }
    if (name == "--log") {
      options.log = true;
      continue;
    }
    // The options that take a value. A name must stand both here and in the chain below: missing
    // here, it is reported as unknown; missing there, its value would be read and dropped without
    // a word.
    static const char* const WITH_VALUE[] = {"--stations", "--station", "--memory",   "--save", "--animate", "--tick",
                                             "--fault",    "--seed",    "--duration", "--pcap", "--console", "--remap"};
    bool known = false;
    for (const char* candidate : WITH_VALUE) known = known || name == candidate;
    if (!known) return "unknown option \"" + name + "\"";
    if (i + 1 >= argc) return name + " needs a value";
    // Takes the next argument whatever it looks like, so "--tick -5" gets as far as the range
    // check. Moving i here keeps the loop from reading the value again as an option.
    std::string value = argv[++i];
    char* end = nullptr;
    if (name == "--stations") {
      options.stationFiles.push_back(value);
    } else if (name == "--remap") {
      options.remap = value;
    } else if (name == "--station") {
      options.stations.push_back(value);
    } else if (name == "--memory") {
      options.memoryFile = value;
    } else if (name == "--save") {
      options.saveFile = value;
    } else if (name == "--console") {
      options.console = value;
    } else if (name == "--pcap") {
      options.pcapFile = value;
    } else if (name == "--animate") {
      options.animations.push_back(value);
    } else if (name == "--fault") {
      options.faults.push_back(value);
    } else if (name == "--tick") {
      options.tickMs = std::strtol(value.c_str(), &end, 10);
      // Empty text needs its own test, since strtol then stops at once with *end already '\0'. A
      // number too large for long comes back as LONG_MAX, which the upper bound refuses.
      if (value.empty() || *end != '\0' || options.tickMs < 10 || options.tickMs > 3600000) {
        return "--tick wants milliseconds from 10 to 3600000, not \"" + value + "\"";
      }
    } else if (name == "--seed") {
      options.seed = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') return "--seed wants a whole number, not \"" + value + "\"";
      options.seeded = true;
    } else if (name == "--duration") {
      options.durationS = std::strtod(value.c_str(), &end);
      // Written as "not inside the range" because strtod also reads "nan", and every comparison
      // with NaN is false: a test for "outside" would let it through. "inf" fails the upper bound.
      if (value.empty() || *end != '\0' || !(options.durationS > 0.0 && options.durationS < 1e7)) {
        return "--duration wants a number of seconds above 0, not \"" + value + "\"";
      }
    }
  }
  return "";
}

// One --log line: seconds since the start, station, what happened.
void printEvent(const campsim::SimEvent& event, std::chrono::steady_clock::time_point started) {
  using Kind = campsim::SimEvent::Kind;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string connection = "connection " + std::to_string(event.connection) + " from " + event.peer;
  switch (event.kind) {
    case Kind::Opened:
      std::printf("%9.3f  %.2d open  %s\n", seconds, event.station, connection.c_str());
      break;
    case Kind::Closed:
      std::printf("%9.3f  %.2d close %s, %s\n", seconds, event.station, connection.c_str(),
                  event.byPeer ? "by the peer" : "by campsim");
      break;
    case Kind::Received:
    case Kind::Sent: {
      bool received = event.kind == Kind::Received;
      std::printf("%9.3f  %.2d %s  %s  %s\n", seconds, event.station, received ? "recv" : "sent", event.frame.c_str(),
                  campsim::describeFrame(event.frame, received).c_str());
      break;
    }
    case Kind::FaultActed: {
      std::string on = event.request > 0 ? "request " + std::to_string(event.request) : connection;
      std::printf("%9.3f  %.2d fault %s on %s: %s\n", seconds, event.station, campsim::faultName(event.fault),
                  on.c_str(), event.note.c_str());
      break;
    }
  }
  // stdout is buffered in blocks when it goes to a pipe or a file; flushing per event lets a
  // program that follows the log see a line as it happens.
  std::fflush(stdout);
}

// Each connection as the station's socket saw it: the peer is the client,
// the station's address and port 1505 the server.
void captureEvent(PcapWriter& capture, const campsim::WireEvent& event) {
  // The client endpoint goes first in all the calls below, whichever side sent or closed; the
  // direction travels separately, as the bool given to data() and disconnect().
  const PcapEndpoint client{event.peerAddress, event.peerPort};
  const PcapEndpoint server{event.stationAddress, campsim::CAMP_PORT};
  switch (event.kind) {
    case campsim::WireEvent::Kind::Accepted:
      capture.connect(client, server);
      break;
    case campsim::WireEvent::Kind::Received:
    case campsim::WireEvent::Kind::Sent:
      capture.data(client, server, event.kind == campsim::WireEvent::Kind::Received, event.bytes.data(),
                   event.bytes.size());
      break;
    case campsim::WireEvent::Kind::Closed:
      capture.disconnect(client, server, event.byPeer);
      break;
  }
}

using Served = std::vector<std::pair<int, std::string>>;

bool isServed(const Served& served, int station) {
  for (const auto& entry : served) {
    if (entry.first == station) return true;
  }
  return false;
}

// Two digits with a leading zero, as station files and options write them: 3 becomes "03".
std::string stationNumber(int station) {
  char text[8];
  std::snprintf(text, sizeof text, "%.2d", station);
  return text;
}

// The steps before serving return "" when they went well, otherwise the
// reason for a usage error.

// The address each station had before --remap moved it.
using Unmapped = std::map<int, std::string>;

// Station files go first, then the --station options, and the first failure ends the work. The
// check for no stations comes last because either source alone is enough.
std::string addStations(const Options& options, campsim::Simulator& simulator) {
  for (const std::string& file : options.stationFiles) {
    if (!simulator.addStationsFromFile(file)) return simulator.lastError();
  }
  for (const std::string& argText : options.stations) {
    int station;
    std::string address;
    std::string problem;
    if (!campsim::parseStationSpec(argText, station, address, problem) || !simulator.addStation(station, address)) {
      return "--station " + argText + ": " + problem;
    }
  }
  if (simulator.stations().empty()) return "no station to serve: give --stations FILE or --station SS=A.B.C.D";
  return "";
}

// The stations as the files and options give them, or with --remap each
// moved into its loopback block; two stations that land on one address
// are a usage error.
std::string addServedStations(const Options& options, campsim::Simulator& simulator, Unmapped& unmapped) {
  if (options.remap.empty()) return addStations(options, simulator);
  campsim::Remap remap;
  std::string problem;
  if (!campsim::parseRemap(options.remap, remap, problem)) return problem;
  // A scratch simulator that is not started: it collects the stations at their own addresses
  // through the same steps as without --remap, and the real one receives the moved addresses.
  campsim::Simulator given;
  problem = addStations(options, given);
  if (!problem.empty()) return problem;
  std::map<uint32_t, int> taken;
  for (const auto& [station, address] : given.stations()) {
    uint32_t ipv4 = 0;
    campsim::parseIpv4(address, ipv4);
    uint32_t mapped = campsim::remapAddress(remap, ipv4);
    auto [other, fresh] = taken.emplace(mapped, station);
    if (!fresh) {
      return "--remap " + options.remap + ": stations " + stationNumber(other->second) + " (" +
             unmapped[other->second] + ") and " + stationNumber(station) + " (" + address + ") both land on " +
             campsim::formatIpv4(mapped) + "; give a larger block";
    }
    simulator.addStation(station, campsim::formatIpv4(mapped));
    // Filled as each station is accepted, so the message above can look up the earlier station's
    // original address; startServing prints "(remapped from ...)" from it.
    unmapped[station] = address;
  }
  return "";
}

std::string loadMemory(const Options& options, campsim::Simulator& simulator) {
  if (options.memoryFile.empty()) return "";
  std::string text;
  std::string problem;
  if (!campsim::readTextFile(options.memoryFile, text, problem) || !campsim::loadMemoryText(text, simulator, problem)) {
    return "--memory " + options.memoryFile + ": " + problem;
  }
  return "";
}

// Several --fault options for one station merge (addFaultSpec).
std::string applyFaults(const Options& options, campsim::Simulator& simulator) {
  // Collected per station first, so setBehaviour is called once with the merged result and not
  // once per option.
  std::map<int, campsim::Behaviour> behaviours;
  std::string problem;
  for (const std::string& argText : options.faults) {
    if (!campsim::addFaultSpec(argText, behaviours, problem)) return "--fault: " + problem;
  }
  Served served = simulator.stations();
  for (const auto& [station, behaviour] : behaviours) {
    if (!isServed(served, station)) return "--fault: station " + stationNumber(station) + " is not served";
    simulator.setBehaviour(station, behaviour);
  }
  // The cast keeps the low 32 bits of the seed. runUntilStopped makes the same cast, so faults and
  // random values both follow from the one number.
  if (options.seeded) simulator.setRandomSeed(static_cast<uint32_t>(options.seed));
  return "";
}

// Needs the stations to be in the simulator already: an animation of a station that is not served
// is refused here, instead of changing words that no connection can reach.
std::string readAnimations(const Options& options, const campsim::Simulator& simulator,
                           std::vector<campsim::Animation>& animations) {
  Served served = simulator.stations();
  for (const std::string& argText : options.animations) {
    campsim::Animation animation;
    std::string problem;
    if (!campsim::parseAnimateSpec(argText, animation, problem)) return "--animate: " + problem;
    if (!isServed(served, animation.station)) {
      return "--animate " + argText + ": station " + stationNumber(animation.station) + " is not served";
    }
    animations.push_back(animation);
  }
  return "";
}

// The files written later are checked now: better a usage error at the
// start than a run whose memory or capture is lost at the stop.
// Exit EXIT_CANNOT_CREATE, not a usage error.
std::string checkOutputs(const Options& options) {
  std::string problem;
  // The check leaves an existing file's content alone. The real writes come later, in startServing
  // for the capture and in finish for the memory.
  if (!options.saveFile.empty() && !campsim::checkWritableFile(options.saveFile, problem)) return "--save: " + problem;
  if (!options.pcapFile.empty() && !campsim::checkWritableFile(options.pcapFile, problem)) return "--pcap: " + problem;
  return "";
}

int cannotCreate(const std::string& message) {
  std::fprintf(stderr, "campsim: %s\n", message.c_str());
  return EXIT_CANNOT_CREATE;
}

// The order matters: faults and animations are checked against the served stations, so those must
// be added first. A step runs only while problem is empty, so the first failure is the one
// reported.
std::string prepare(const Options& options, campsim::Simulator& simulator, std::vector<campsim::Animation>& animations,
                    Unmapped& unmapped) {
  std::string problem = addServedStations(options, simulator, unmapped);
  if (problem.empty()) problem = loadMemory(options, simulator);
  if (problem.empty()) problem = applyFaults(options, simulator);
  if (problem.empty()) problem = readAnimations(options, simulator, animations);
  return problem;
}

// The log, the capture, the listeners. Returns 0 when serving, else the
// exit status.
int startServing(const Options& options, campsim::Simulator& simulator, PcapWriter& capture, campsim::Console* console,
                 const Unmapped& unmapped, std::chrono::steady_clock::time_point started) {
  // The console listens before any station does: a port in use stops the
  // run before it serves.
  if (console != nullptr) {
    std::string address;
    uint16_t port = 0;
    std::string problem;
    // The result can be ignored: main parsed the same text before it created the console, and
    // stopped on an error.
    campsim::parseConsoleSpec(options.console, address, port, problem);
    if (!console->listen(address, port, problem)) {
      std::fprintf(stderr, "campsim: --console: %s\n", problem.c_str());
      return EXIT_FAILED;
    }
    // Observers and sinks are set before simulator.start(), so the very first connection is
    // already seen. The lambdas hold the bare pointer; main owns the console and keeps it until
    // finish() has returned.
    simulator.addObserver([console](const campsim::SimEvent& event) { console->event(event); });
    simulator.setServedSink([console](const campsim::ServedRequest& request) { console->served(request); });
  }
  if (options.log) {
    simulator.addObserver([started](const campsim::SimEvent& event) { printEvent(event, started); });
  }
  if (!options.pcapFile.empty()) {
    std::string problem;
    if (!capture.open(options.pcapFile, &problem)) return cannotCreate("--pcap: " + problem);
    // The sink refers to main's PcapWriter, which has to stay open until the simulator has
    // stopped; finish() keeps that order.
    simulator.setWireSink([&capture](const campsim::WireEvent& event) { captureEvent(capture, event); });
  }
  if (!simulator.start()) {
    std::fprintf(stderr, "campsim: %s\n", simulator.lastError().c_str());
    return EXIT_FAILED;
  }
  // Until here Ctrl-C has its default effect and ends the process at once; from now on it sets the
  // flag and the run ends through finish().
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  Served served = simulator.stations();
  if (!unmapped.empty()) {
    std::printf("campsim: --remap %s: every address keeps its last %d bits\n", options.remap.c_str(),
                32 - std::atoi(options.remap.substr(options.remap.find('/') + 1).c_str()));
  }
  for (const auto& [station, address] : served) {
    auto found = unmapped.find(station);
    std::string from = found == unmapped.end() ? "" : " (remapped from " + found->second + ")";
    std::printf("campsim: station %.2d on %s:%u%s, faults: %s\n", station, address.c_str(), campsim::CAMP_PORT,
                from.c_str(), campsim::describeBehaviour(simulator.behaviour(station)).c_str());
  }
  if (console != nullptr) {
    console->start();
    std::printf("campsim: console on %s (changes from scripts: header X-Console-Token: %s)\n", console->url().c_str(),
                console->token().c_str());
  }
  std::printf("campsim: serving %zu station(s); Ctrl-C stops\n", served.size());
  std::fflush(stdout);
  return 0;
}

// Ticks the animations until a signal or the --duration.
void runUntilStopped(const Options& options, campsim::Simulator& simulator, std::vector<campsim::Animation>& animations,
                     std::chrono::steady_clock::time_point started) {
  // With --seed the drawn numbers repeat from run to run; otherwise random_device picks a new
  // start.
  std::mt19937 draw(options.seeded ? static_cast<uint32_t>(options.seed) : std::random_device{}());
  auto tick = std::chrono::milliseconds(options.tickMs);
  // The start time is already past at the first pass, so the first tick comes at once and not one
  // period later.
  auto nextTick = started;
  while (!stopRequested) {
    auto now = std::chrono::steady_clock::now();
    if (options.durationS > 0.0 && std::chrono::duration<double>(now - started).count() >= options.durationS) break;
    if (!animations.empty() && now >= nextTick) {
      // One number is drawn per animation at each tick, also for the kinds that ignore it. With a
      // fixed seed the random values therefore depend on the number and order of the --animate
      // options.
      for (campsim::Animation& animation : animations) campsim::animateTick(animation, simulator, draw());
      // Steps from the planned time, not from now, so lateness does not add up: with a 1000 ms
      // period, a tick planned at 2000 and run at 2030 is followed by one at 3000. If the loop
      // stalls until 7000, the next is planned for 8000.
      nextTick += tick;
      if (nextTick < now) nextTick = now + tick;  // after a long stall, no burst of catch-up ticks
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(LOOP_MS));
  }
}

// Stops, closes the capture, reports per station and saves the memory;
// returns the exit status.
int finish(const Options& options, campsim::Simulator& simulator, PcapWriter& capture, campsim::Console* console) {
  // The console stops first, then the stations. The capture is closed and the memory read after
  // both, when the simulator no longer feeds them.
  if (console != nullptr) console->stop();
  simulator.stop();
  int status = 0;
  if (capture.isOpen() && !capture.close()) {
    std::fprintf(stderr, "campsim: --pcap: cannot write %s\n", options.pcapFile.c_str());
    // A failure sets the status and the work goes on, so a capture that cannot be written does not
    // also cost the report and the saved memory.
    status = EXIT_FAILED;
  }
  for (const auto& entry : simulator.stations()) {
    std::printf("campsim: station %.2d: %d connection(s), %zu request(s)\n", entry.first,
                simulator.connectionsAccepted(entry.first), simulator.requestsReceived(entry.first).size());
  }
  if (!options.saveFile.empty()) {
    std::string problem;
    if (!campsim::writeTextFile(options.saveFile, campsim::memoryText(simulator), problem)) {
      std::fprintf(stderr, "campsim: --save: %s\n", problem.c_str());
      status = EXIT_FAILED;
    } else {
      std::printf("campsim: memory saved to %s\n", options.saveFile.c_str());
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

// Goes from parsing through prepare() and checkOutputs() to startServing(), the loop and finish().
// What counts as a usage error is settled before startServing opens a listener, and the first
// failing step decides the exit status.
int main(int argc, char** argv) {
  Options options;
  std::string problem = parseArguments(argc, argv, options);
  if (!problem.empty()) return usageError(problem);
  // Answered before prepare(), so --help and --version work without a station.
  if (options.help) {
    std::fputs(HELP, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("campsim %s\n", CAMPSIM_VERSION);
    return 0;
  }
  campsim::Simulator simulator;
  std::vector<campsim::Animation> animations;
  Unmapped unmapped;
  problem = prepare(options, simulator, animations, unmapped);
  if (!problem.empty()) return usageError(problem);
  problem = checkOutputs(options);
  if (!problem.empty()) return cannotCreate(problem);

  // Declared after simulator and so destroyed before it, which matters because the console is
  // built on the simulator.
  std::unique_ptr<campsim::Console> console;
  if (!options.console.empty()) {
    std::string address;
    uint16_t port = 0;
    if (!campsim::parseConsoleSpec(options.console, address, port, problem)) return usageError(problem);
    console = std::make_unique<campsim::Console>(simulator);
  }

  // Taken after the preparation, so the log's times and --duration count from serving, not from
  // loading the files.
  auto started = std::chrono::steady_clock::now();
  PcapWriter capture;
  int status = startServing(options, simulator, capture, console.get(), unmapped, started);
  if (status != 0) return status;
  runUntilStopped(options, simulator, animations, started);
  return finish(options, simulator, capture, console.get());
}
