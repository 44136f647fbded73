// The serial line suite on real COM ports under Wine (Windows build). The
// ports are pseudo-terminals that the native peer (peer/pty_peer.cpp) links
// into the Wine prefix and serves; it names them in ORX_TEST_PORT_A and
// ORX_TEST_PORT_B. The far end is asked through the line itself: '?' for
// the line settings, 'D', 'P' and 'F' for canned bytes, anything else comes
// back as it went. Without the peer every case is skipped.

#include <cstdlib>

#include "serial_line_suite.h"

namespace serialtest {
namespace {

std::string portName(const char* variable) {
  const char* name = std::getenv(variable);
  return name != nullptr ? name : "";
}

// Writes the bytes and collects up to count bytes of answer.
std::string ask(uint32_t handle, const std::string& bytes, size_t count) {
  uint32_t written = 0;
  if (!bytes.empty() && serialWrite(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) != SER_OK)
    return "(write failed)";
  std::string answer(count, '\0');
  uint32_t received = 0;
  if (count > 0) serialRead(handle, &answer[0], static_cast<uint16_t>(count), &received);
  answer.resize(received);
  return answer;
}

class WineComKind {
 public:
  static constexpr const char* NAME = "WineCom";
  static constexpr bool HELD_PORT_REFUSES_OPEN = false;  // Wine admits a second open; Windows refuses it
  static constexpr bool STRICT_LINE = false;             // Wine rounds what the terminal cannot hold
  static constexpr long long LONG_READ_MIN_MS = 950;
  static constexpr long long SHORT_READ_MIN_MS = 280;

  std::string missing() const {
    return names_[0].empty() || names_[1].empty() ? "no COM ports: run through pty_peer" : "";
  }
  std::string name(int port) const { return names_[port]; }
  std::string line(int, uint32_t handle) const { return ask(handle, "?", 8); }
  // The peer sends back what it gets.
  void send(uint32_t handle, const std::string& bytes) { ask(handle, bytes, 0); }
  std::string received(uint32_t handle, size_t count) { return ask(handle, "", count); }
  void sendLate(uint32_t handle) { ask(handle, "D", 0); }
  void sendShort(uint32_t handle) { ask(handle, "P", 0); }
  void sendBurst(uint32_t handle) { ask(handle, "F", 0); }
  void checkLine(uint16_t) const {}

 private:
  const std::string names_[2] = {portName("ORX_TEST_PORT_A"), portName("ORX_TEST_PORT_B")};
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Port, SerialLine, WineComKind, KindName);

}  // namespace serialtest
