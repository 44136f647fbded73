// The loopback hand-out: groups taken in turn from blocks the process
// claims, and a look at each address the first time it goes out. The listeners are campsim's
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

constexpr int LAST_GROUP = 254;

struct HandOut {
  std::mutex lock;
  int block = -1;                            // the block the next group comes from, once claimed
  int nextGroup = 1;                         // its next group; past LAST_GROUP, another block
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

std::string groupPrefix(int block, int group) {
  return "127." + std::to_string(block) + "." + std::to_string(group) + ".";
}

std::string dotted(int block, int group, int host) { return groupPrefix(block, group) + std::to_string(host); }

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

}  // namespace

LoopbackGroup loopbackGroup() {
  HandOut& state = handOut();
  std::string problem;
  int block;
  int group;
  void (*report)(const std::string&);
  {
    const std::lock_guard<std::mutex> hold(state.lock);
    if (state.block < 0 || state.nextGroup > LAST_GROUP) {
      state.block = claim(state, problem);
      state.nextGroup = 1;
    }
    block = state.block;
    group = state.nextGroup++;
    report = state.report;
  }
  if (!problem.empty()) report(problem);
  return LoopbackGroup(block, group);
}

std::string LoopbackGroup::address(int host) const {
  HandOut& state = handOut();
  std::string address = dotted(block_, group_, host);
  bool first;
  void (*report)(const std::string&);
  {
    const std::lock_guard<std::mutex> hold(state.lock);
    first = state.looked.insert(address).second;
    report = state.report;
  }
  if (host < 1 || host > 254) {
    report("host " + std::to_string(host) + " asked of " + groupPrefix(block_, group_) + "x: hosts go from 1 to 254");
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
