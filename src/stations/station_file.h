// The station file, orxTIP.int in the current directory: one line per
// station, "NN=a.b.c.d", read into the work area's stationAddress slots at
// every CMD_OPEN.
#pragma once

#include <cstdint>

#include "base/host_records.h"
#include "platform/file.h"

// One line is gathered here: 135 retained characters and a NUL.
constexpr int STATION_LINE_CAPACITY = 136;

// The station file being read, with a small buffer of its own so that the
// lines can be taken one byte at a time without a call per byte.
struct StationFileReader {
  PlatformFile file;  // the open station file
  char data[256];     // bytes read ahead
  int32_t length;     // bytes held in data
  int32_t position;   // next byte of data to hand out
  bool ended;         // end of the file or a read error reached
};

// Reads the next line's retained characters (codes 0x21 to 0x7F; every byte
// that is 0x20 or less as a signed 8-bit number is dropped) into buffer and
// ends them with a NUL. A line ends at a line feed; the last one, without a
// line feed, counts only with at least 10 retained characters. Characters
// beyond the 135th of a line are dropped, the line is still read to its end.
// True when a line was delivered, false at the end of the file.
bool readStationLine(StationFileReader* reader, char buffer[STATION_LINE_CAPACITY]);

// Fills work->stationAddress from the station file; the caller has emptied
// the tables. True when at least one line named a station 1 to 90; false
// when none did or the file cannot be opened. Only a regular file is read:
// anything else of that name counts as missing. Reports the missing file
// and the first 20 lines with an illegal station number through err, and,
// when there were more, one message at the end with how many more.
bool readStationFile(WorkArea* work);
