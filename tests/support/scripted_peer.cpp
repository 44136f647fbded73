/*
 * Runs a small server on its own thread: serve() accepts a connection, and serveConnection() cuts
 * the incoming bytes into requests, records each one and sends the next scripted answer piece by
 * piece. The test's thread talks to it through State, filling answers with script() and reading
 * copies of requests. Answers are used up across connections, not per connection.
 */
#include "support/scripted_peer.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "campsim/campsim.h"
#include "campsim/sim_socket.h"
#include "support/loopback.h"

using campsim::CAMP_PORT;
using campsim::parseIpv4;
using campsim::SIM_NO_SOCKET;
using campsim::simAccept;
using campsim::simClose;
using campsim::simListen;
using campsim::simNetStartup;
using campsim::simReceive;
using campsim::simSendAll;
using campsim::SimSocket;
using campsim::simWaitReadable;

struct ScriptedPeer::State {
  SimSocket listener = SIM_NO_SOCKET;
  std::atomic<bool> stopping{false};
  // Guards answers and requests. listener needs no lock: it is set before the thread starts and
  // closed after the join.
  mutable std::mutex lock;
  std::deque<Answer> answers;
  std::vector<std::string> requests;
  std::thread thread;

  void serve();
  void serveConnection(SimSocket& connection);
};

void ScriptedPeer::State::serve() {
  while (!stopping) {
    if (simWaitReadable(&listener, 1, 20) != 0) continue;
    SimSocket connection = simAccept(listener);
    if (connection != SIM_NO_SOCKET) serveConnection(connection);
    simClose(connection);
  }
}

// One connection at a time: a request is everything up to "]".
void ScriptedPeer::State::serveConnection(SimSocket& connection) {
  std::string pending;
  char chunk[2048];
  while (!stopping) {
    const int ready = simWaitReadable(&connection, 1, 20);
    // Nothing to read yet: go round again, so that stopping is looked at even on a silent
    // connection.
    if (ready == -1) continue;
    if (ready < -1) return;
    const int got = simReceive(connection, chunk, sizeof chunk);
    if (got <= 0) return;
    pending.append(chunk, static_cast<size_t>(got));
    size_t end;
    // One read may bring several requests or part of one: "[a][b" yields "[a]" and leaves "[b" in
    // pending for the next read.
    while ((end = pending.find(']')) != std::string::npos) {
      Answer answer;
      {
        // Held only to record the request and take its answer, so script() and requests() never
        // wait for the pauses below. The request is recorded before its answer goes out, so a test
        // that has the answer finds it in requests().
        const std::lock_guard<std::mutex> hold(lock);
        requests.push_back(pending.substr(0, end + 1));
        if (!answers.empty()) {
          answer = answers.front();
          answers.pop_front();
        }
      }
      pending.erase(0, end + 1);
      for (const Piece& piece : answer) {
        std::this_thread::sleep_for(std::chrono::milliseconds(piece.pauseMs));
        if (!simSendAll(connection, piece.bytes.data(), piece.bytes.size())) return;
      }
    }
  }
}

ScriptedPeer::ScriptedPeer(const std::string& ipv4) : state_(new State) {
  simNetStartup();
  uint32_t address;
  std::string why;
  if (parseIpv4(ipv4, address)) state_->listener = simListen(address, CAMP_PORT, why);
  if (state_->listener != SIM_NO_SOCKET) {
    state_->thread = std::thread(&State::serve, state_.get());
    return;
  }
  // Said here: the test only sees a peer that does not listen.
  const std::string taken = loopbackTaken(ipv4, CAMP_PORT);
  ADD_FAILURE() << "scripted peer: "
                << (taken.empty() ? "cannot listen on " + ipv4 + ":" + std::to_string(CAMP_PORT) + ": " + why : taken);
}

ScriptedPeer::~ScriptedPeer() {
  // The order matters: the flag ends the loops, the join waits for an answer still being sent, and
  // only then is the listener closed.
  state_->stopping = true;
  if (state_->thread.joinable()) state_->thread.join();
  simClose(state_->listener);
}

bool ScriptedPeer::listening() const { return state_->listener != SIM_NO_SOCKET; }

void ScriptedPeer::script(std::vector<Answer> answers) {
  const std::lock_guard<std::mutex> hold(state_->lock);
  // Replaces answers not yet used instead of adding to them.
  state_->answers.assign(answers.begin(), answers.end());
}

std::vector<std::string> ScriptedPeer::requests() const {
  const std::lock_guard<std::mutex> hold(state_->lock);
  return state_->requests;
}
