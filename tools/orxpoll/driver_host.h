// The host side of orxpoll: one loaded driver, one instance's work area, and
// the host's records for each command, built the way a SCADA host builds
// them. Every call goes through the driver's one export, OrxMain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "entry/driver_api.h"
#include "pcap_writer.h"
#include "shim.h"
#include "tag_syntax.h"

struct DriverHost {
  LoadedDriver library;               // the driver's library and its export
  std::vector<uint64_t> workStorage;  // the instance's block, as many bytes as the driver asked for
  WorkArea* work = nullptr;           // null until hostAllocateWorkArea
  PcapWriter* capture = nullptr;      // --pcap: where each read's and write's last attempt goes
  std::vector<int32_t> captured;      // stations with a conversation in the capture
};

// Result of a step that fails on orxpoll's side rather than in the driver
// (no scratch folder, no way back to the user's folder).
constexpr int32_t HOST_PROBLEM = -1;

// Loads the library at path and finds OrxMain. False with a reason, and
// what kind of problem it was.
bool hostLoadDriver(DriverHost* host, const std::string& path, std::string* reason, LoadProblem* problem);

// One request through OrxMain, on the host's work area (null before one
// exists). Returns the driver's result unchanged.
int32_t hostCall(DriverHost& host, int32_t command, void* params);

// CMD_DESCRIBE into a zeroed record.
int32_t hostDescribe(DriverHost& host, DescribeParams* description);

// Allocates the work area with the size CMD_DESCRIBE reported, zeroed.
// False for a size no host could allocate.
bool hostAllocateWorkArea(DriverHost* host, int32_t size);

// CMD_CHECK_ADDRESS, or CMD_CHECK_BLOCK for a block check. The split fields
// land in *fields; the driver writes only those its checks reach.
int32_t hostCheckTag(DriverHost& host, const std::string& text, const TagCheck& check, AddressParams* fields);

// CMD_OPEN with the station file text: the driver reads "orxTIP.int" from
// the current folder, so the text goes into a private scratch folder that is
// the current folder only for the call and is removed after it, also when a
// signal ends orxpoll meanwhile. Returns the driver's result, or
// HOST_PROBLEM with *problem set.
int32_t hostOpen(DriverHost& host, const std::string& stationFileText, int32_t replyTimeout, std::string* problem);

// The TransferParams of a tag the driver split.
TransferParams transferFor(const AddressParams& tag, int32_t wordCount, void* data);

// Reads one tag: CMD_READ_BIT for a bit tag (one value), CMD_READ_WORDS for
// count words otherwise. *values receives what the driver stored.
int32_t hostRead(DriverHost& host, const AddressParams& tag, bool bitTag, int32_t count, std::vector<uint16_t>* values);

// Writes one tag: CMD_WRITE_BIT for a bit tag (one value, bit 0 is the new
// state); CMD_WRITE_WORDS otherwise, the first word in the ValueCell's value
// and any further words right after it.
int32_t hostWrite(DriverHost& host, const AddressParams& tag, bool bitTag, const std::vector<uint16_t>& values);

int32_t hostReconnect(DriverHost& host, int32_t station);
// CMD_CLOSE; a capture gets the close of every conversation it holds.
int32_t hostClose(DriverHost& host);

// With a capture, hostRead and hostWrite add what the work area holds after
// the call: the request frame of the last attempt (stamped when the command
// began) and the reply up to its NUL (stamped when it returned; nothing when
// no reply came), as one exchange between a synthetic local end and the
// station's address, port 1505. The driver owns the socket, so this is the
// last attempt of each command, not every byte that crossed the wire: a
// bit write's read of the word does not show, nor attempts before the last.
// The local end is 127.0.0.1 for a station on 127.0.0.0/8, otherwise
// 192.0.2.1 (a documentation address), port 49152 + the station number.
constexpr uint16_t CAPTURE_FIRST_LOCAL_PORT = 49152;  // start of the dynamic ports
