// The simulator's view of TCP sockets: the few calls it needs, one backend
// file per platform (sim_socket_posix.cpp, sim_socket_win32.cpp; the
// CMakeLists picks one). Tests use the same calls for their raw client.
// Addresses are IPv4 numbers in host byte order; handles are plain integers,
// SIM_NO_SOCKET for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace campsim {

using SimSocket = intptr_t;
constexpr SimSocket SIM_NO_SOCKET = -1;

// Starts the platform's socket layer once per process (Winsock needs it;
// POSIX has nothing to do). True when sockets can be used.
bool simNetStartup();

// A listening socket on address:port that a restarted simulator can bind
// again while old connections sit in TIME_WAIT (SO_REUSEADDR on POSIX;
// Windows needs no option for that), but never while another socket
// listens there. On failure returns SIM_NO_SOCKET and puts the OS's reason
// into error.
SimSocket simListen(uint32_t address, uint16_t port, std::string& error);

// Accepts one pending connection (TCP_NODELAY set, so that every send leaves
// at once: split and partial replies must reach the peer as sent), or
// SIM_NO_SOCKET. The peer's address and port land in the non-null ones of
// peerAddress and peerPort.
SimSocket simAccept(SimSocket listener, uint32_t* peerAddress = nullptr, uint16_t* peerPort = nullptr);

// A blocking connect to address:port (the tests' client); SIM_NO_SOCKET when
// refused.
SimSocket simConnect(uint32_t address, uint16_t port);

// Waits at most timeoutMs for one of count sockets to become readable (a
// listener: a connection is pending). Returns the index of the first
// readable one, -1 on time-out, -2 on error.
int simWaitReadable(const SimSocket* sockets, int count, int timeoutMs);

// One receive: the number of bytes (> 0), 0 when the peer closed, -1 on error.
int simReceive(SimSocket socket, char* buffer, int size);

// Sends every byte (repeating short sends). False when the connection broke.
bool simSendAll(SimSocket socket, const char* data, size_t size);

// Closes the socket and sets it to SIM_NO_SOCKET; nothing for SIM_NO_SOCKET.
void simClose(SimSocket& socket);

// Strict dotted IPv4 text ("127.0.0.3"): four decimal parts 0 to 255.
bool parseIpv4(const std::string& text, uint32_t& address);
std::string formatIpv4(uint32_t address);

}  // namespace campsim
