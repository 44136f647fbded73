// A TCP peer on port 1505 that answers each request with bytes the test
// scripts, exactly as given: NULs, pieces with pauses, trailing padding,
// frames no real module would send. For the reply shapes campsim does not
// produce; everything else is tested against campsim itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

class ScriptedPeer {
 public:
  struct Piece {
    int pauseMs;        // waited before the piece is sent
    std::string bytes;  // sent as they stand
  };
  using Answer = std::vector<Piece>;  // no pieces: the request gets no answer

  // Listens on ipv4:1505 at once; the accepting thread stops with the object.
  explicit ScriptedPeer(const std::string& ipv4);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  bool listening() const;
  // The answers to the next requests, one each, in order; requests beyond
  // them get no answer.
  void script(std::vector<Answer> answers);
  // The requests received so far, each from "[" to "]".
  std::vector<std::string> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
