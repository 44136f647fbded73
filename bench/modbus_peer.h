// The peer: libmodbus doing the job an engineer would give it, polling
// holding registers from libmodbus's own TCP server on loopback. The server
// runs on a thread of its own, answers one client and ends when that client
// closes its connection (or, when the client never came, when stop() shuts
// its listener).
#pragma once

#include <cstdint>
#include <string>
#include <thread>

struct _modbus;

namespace orxbench {

constexpr int PEER_PORT = 1502;      // Modbus/TCP's own port number
constexpr int PEER_REGISTERS = 300;  // holding registers the server maps
constexpr int PEER_MAX_READ = 125;   // registers one Modbus read may carry

class ModbusPeer {
 public:
  ModbusPeer() = default;
  ~ModbusPeer();
  ModbusPeer(const ModbusPeer&) = delete;
  ModbusPeer& operator=(const ModbusPeer&) = delete;

  // Starts the server on address:PEER_PORT with registers 0 onwards set to
  // the rig's pattern, and connects the client.
  bool start(const std::string& address, std::string& why);
  void stop();

  // count registers from address on; more than 125 take several requests.
  // True when every request was answered.
  bool readRegisters(int address, int count, uint16_t* words);
  bool writeRegister(int address, uint16_t value);
  // One bit of a holding register, read-modify-write as the driver does it:
  // a read of the register and a write of it.
  bool writeBit(int address, int bit, bool state);

 private:
  void serve();

  _modbus* client_ = nullptr;
  _modbus* server_ = nullptr;
  int listener_ = -1;
  std::thread thread_;
};

}  // namespace orxbench
