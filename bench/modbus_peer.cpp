// The Modbus peer: a libmodbus TCP server on a thread and a libmodbus client.

#include "modbus_peer.h"

#include <modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_rig.h"

namespace orxbench {

namespace {

// Made and filled by start() before the thread exists, then used by serve() on that thread, and
// freed by stop() only after the join, so no lock guards it.
modbus_mapping_t* mapping = nullptr;  // the server's registers; one peer per process

}  // namespace

ModbusPeer::~ModbusPeer() { stop(); }

// On false, whatever was already made stays in the members; stop(), or the destructor through it,
// releases it.
bool ModbusPeer::start(const std::string& address, std::string& why) {
  server_ = modbus_new_tcp(address.c_str(), PEER_PORT);
  mapping = modbus_mapping_new(0, 0, PEER_REGISTERS, 0);
  if (server_ == nullptr || mapping == nullptr) {
    why = "libmodbus: cannot make the server";
    return false;
  }
  for (int i = 0; i < PEER_REGISTERS; ++i) mapping->tab_registers[i] = patternWord(i);
  // Listening before the thread starts: the client below connects at once.
  listener_ = modbus_tcp_listen(server_, 1);
  if (listener_ < 0) {
    why = std::string("libmodbus: cannot listen on ") + address + ": " + modbus_strerror(errno);
    return false;
  }
  thread_ = std::thread(&ModbusPeer::serve, this);

  client_ = modbus_new_tcp(address.c_str(), PEER_PORT);
  if (client_ == nullptr || modbus_connect(client_) != 0) {
    why = std::string("libmodbus: cannot connect to ") + address + ": " + modbus_strerror(errno);
    return false;
  }
  modbus_set_response_timeout(client_, 2, 0);
  return true;
}

void ModbusPeer::serve() {
  // modbus_tcp_accept takes a pointer to the descriptor, so it gets a copy and listener_ stays for
  // stop() to shut and close.
  int listener = listener_;
  if (modbus_tcp_accept(server_, &listener) < 0) return;
  uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
  for (;;) {
    const int length = modbus_receive(server_, query);
    if (length == -1) break;  // the client closed its connection, or it failed
    // A length of 0 means a request to be ignored: no reply, and the loop waits for the next one.
    if (length > 0) modbus_reply(server_, query, length, mapping);
  }
}

// The order matters. Closing the client first makes modbus_receive in serve() fail, which ends the
// thread; the join then comes before anything the thread uses is closed or freed. Each handle is
// reset, so a second call, such as the destructor's, does nothing.
void ModbusPeer::stop() {
  if (client_ != nullptr) {
    modbus_close(client_);
    modbus_free(client_);
    client_ = nullptr;
  }
  // A server still waiting for its client gives up its accept here.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) {
    close(listener_);
    listener_ = -1;
  }
  if (server_ != nullptr) {
    modbus_close(server_);
    modbus_free(server_);
    server_ = nullptr;
  }
  if (mapping != nullptr) {
    modbus_mapping_free(mapping);
    mapping = nullptr;
  }
}

bool ModbusPeer::readRegisters(int address, int count, uint16_t* words) {
  // A count of 300 goes out as 125, 125 and 50. A count of 0 sends nothing and returns true; after
  // a failure, words keeps the parts already read.
  while (count > 0) {
    const int part = count < PEER_MAX_READ ? count : PEER_MAX_READ;
    if (modbus_read_registers(client_, address, part, words) != part) return false;
    address += part;
    words += part;
    count -= part;
  }
  return true;
}

bool ModbusPeer::writeRegister(int address, uint16_t value) {
  return modbus_write_register(client_, address, value) == 1;
}

bool ModbusPeer::writeBit(int address, int bit, bool state) {
  uint16_t word;
  if (modbus_read_registers(client_, address, 1, &word) != 1) return false;
  // bit is 0 to 15. Bit 3 gives mask 0x0008, so 0x00F0 becomes 0x00F8 when set, and clearing it
  // again gives 0x00F0.
  const uint16_t mask = static_cast<uint16_t>(1u << bit);
  word = static_cast<uint16_t>(state ? (word | mask) : (word & ~mask));
  return modbus_write_register(client_, address, word) == 1;
}

}  // namespace orxbench
