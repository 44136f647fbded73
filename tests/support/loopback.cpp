// The loopback hand-out: a block claimed per suite and run, and a look at
// each address the first time it goes out. The listeners are campsim's
// socket calls, which both builds have.

#include "support/loopback.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "camp/camp_port.h"
#include "campsim/sim_socket.h"
#include "support/process.h"

namespace {

constexpr int CLAIM_PORT = CAMP_TCP_PORT;

// Blocks no run claims: see the header.
bool reserved(int block) {
  static const std::set<int> kept = {0, 21, 31, 41, 51, 61, 71, 72, 77, 81, 255};
  return kept.count(block) != 0;
}

void toStandardError(const std::string& problem) { std::fprintf(stderr, "loopback: %s\n", problem.c_str()); }

struct HandOut {
  std::mutex lock;
  std::map<int, int> blockOfSuite;
  std::map<int, campsim::SimSocket> claims;  // held until the process ends
  std::set<std::string> looked;
  void (*report)(const std::string&) = &toStandardError;
};

// Never destroyed: the claims must hold until the very end, after every
// static object that might still hand out or use an address.
HandOut& handOut() {
  static HandOut* state = new HandOut;
  return *state;
}

std::string dotted(int block, int group, int host) {
  return "127." + std::to_string(block) + "." + std::to_string(group) + "." + std::to_string(host);
}

// The system's words for EADDRINUSE; Windows sockets give WSAEADDRINUSE by
// number, and under Wine with no text.
bool inUse(const std::string& why) {
  return why.find("in use") != std::string::npos || why.find("10048") != std::string::npos;
}

// Listens on ipv4:port and closes again; the system's reason when it cannot.
bool listenable(const std::string& ipv4, int port, std::string& why) {
  uint32_t address = 0;
  if (!campsim::parseIpv4(ipv4, address)) {
    why = "no IPv4 address";
    return false;
  }
  campsim::SimSocket probe = campsim::simListen(address, static_cast<uint16_t>(port), why);
  const bool placed = probe != campsim::SIM_NO_SOCKET;
  campsim::simClose(probe);
  return placed;
}

// Claims the first free block from the one the process id points at.
int claim(HandOut& state, std::string& problem) {
  constexpr int BLOCKS = 256;
  const int first = static_cast<int>(static_cast<unsigned>(currentProcessId()) % BLOCKS);
  std::string why;
  for (int i = 0; i < BLOCKS; ++i) {
    const int block = (first + i) % BLOCKS;
    if (reserved(block) || state.claims.count(block) != 0) continue;
    uint32_t address = 0;
    campsim::parseIpv4(dotted(block, 0, 1), address);
    const campsim::SimSocket token = campsim::simListen(address, CLAIM_PORT, why);
    if (token != campsim::SIM_NO_SOCKET) {
      state.claims[block] = token;
      return block;
    }
  }
  problem = "every loopback block is claimed by other runs (last refusal: " + why + "); sharing block " +
            std::to_string(first);
  return first;
}

int blockLocked(HandOut& state, int suite, std::string& problem) {
  const auto known = state.blockOfSuite.find(suite);
  if (known != state.blockOfSuite.end()) return known->second;
  const int block = claim(state, problem);
  state.blockOfSuite[suite] = block;
  return block;
}

}  // namespace

int loopbackBlock(int suite) {
  HandOut& state = handOut();
  std::string problem;
  int block;
  void (*report)(const std::string&);
  {
    const std::lock_guard<std::mutex> hold(state.lock);
    block = blockLocked(state, suite, problem);
    report = state.report;
  }
  if (!problem.empty()) report(problem);
  return block;
}

std::string loopbackAddress(int suite, int group, int host) {
  HandOut& state = handOut();
  std::string problem;
  std::string address;
  bool first = false;
  void (*report)(const std::string&);
  {
    const std::lock_guard<std::mutex> hold(state.lock);
    address = dotted(blockLocked(state, suite, problem), group, host);
    first = state.looked.insert(address).second;
    report = state.report;
  }
  if (!problem.empty()) report(problem);
  if (group < 1 || group > 254 || host < 1 || host > 254) {
    report("suite " + std::to_string(suite) + " asked for group " + std::to_string(group) + ", host " +
           std::to_string(host) + ": both go from 1 to 254");
  } else if (first) {
    const std::string taken = loopbackTaken(address);
    if (!taken.empty()) report(taken);
  }
  return address;
}

std::string loopbackTaken(const std::string& ipv4, int port) {
  std::string why;
  if (listenable(ipv4, port, why)) return "";
  const std::string where = ipv4 + ":" + std::to_string(port);
  return inUse(why) ? "address " + where + " is taken by another program" : "cannot listen on " + where + ": " + why;
}

void setLoopbackReport(void (*report)(const std::string& problem)) {
  HandOut& state = handOut();
  const std::lock_guard<std::mutex> hold(state.lock);
  state.report = report != nullptr ? report : &toStandardError;
}
