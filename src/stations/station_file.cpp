// Reading the station file orxTIP.int.
//
// Each line gives a station number (its first two retained characters), a
// separator that is never looked at, and the station's dotted IPv4 address
// (retained characters 4 to 18). Blanks and every control code are dropped
// wherever they stand, so "01 = 10.0.0.1" reads as "01=10.0.0.1"; these
// rules are stated in base/text_rules.h, which orxpoll follows too. The file
// is read through the platform's unbuffered file access and a buffer on the
// stack: nothing is allocated.

#include "stations/station_file.h"

#include <cstring>

#include "base/host_message.h"
#include "base/text_rules.h"

namespace {

const char STATION_FILE_NAME[] = "orxTIP.int";

// The next byte of the file, or -1 at the end of the file or on a read
// error (which ends the reading just the same).
int nextByte(StationFileReader* reader) {
  if (reader->position >= reader->length) {
    if (reader->ended) return -1;
    const int32_t got = fileRead(&reader->file, reader->data, static_cast<int32_t>(sizeof reader->data));
    if (got <= 0) {
      reader->ended = true;
      return -1;
    }
    reader->length = got;
    reader->position = 0;
  }
  return static_cast<unsigned char>(reader->data[reader->position++]);
}

}  // namespace

bool readStationLine(StationFileReader* reader, char buffer[STATION_LINE_CAPACITY]) {
  int retained = 0;  // characters kept so far; those past the 135th are dropped
  for (;;) {
    const int byte = nextByte(reader);
    if (byte < 0) break;
    if (stationLineRetains(static_cast<char>(byte))) {
      if (retained < STATION_LINE_CAPACITY - 1) buffer[retained++] = static_cast<char>(byte);
    }
    if (byte == '\n') {
      buffer[retained] = '\0';
      return true;
    }
  }
  if (!stationLineCounts(retained, false)) return false;
  buffer[retained] = '\0';
  return true;
}

bool readStationFile(WorkArea* work) {
  StationFileReader reader{};
  if (!fileOpenRead(STATION_FILE_NAME, &reader.file)) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: File OrxTIP.int not found !");
    return false;
  }
  bool anyStation = false;
  int32_t refused = 0;  // lines with an illegal station number; stops at INT32_MAX
  char line[STATION_LINE_CAPACITY];
  for (;;) {
    // Cleared before every line: characters a short line lacks read as NUL.
    std::memset(line, 0, sizeof line);
    if (!readStationLine(&reader, line)) break;
    const int station = stationLineNumber(line[0], line[1]);
    if (!stationNumberValid(station)) {
      if (refused < STATION_LINE_REFUSALS_REPORTED) err(MSG_LEVEL_NOTICE, "OrxTIP: Illegat Plc Address (valid 01..90)");
      if (refused < INT32_MAX) ++refused;
      continue;
    }
    char* slot = work->stationAddress[station];
    std::memset(slot, 0, STATION_ADDRESS_CAPACITY);
    for (int i = 0; i < STATION_LINE_ADDRESS_LENGTH && line[STATION_LINE_ADDRESS_POSITION + i] != '\0'; ++i) {
      slot[i] = line[STATION_LINE_ADDRESS_POSITION + i];
    }
    anyStation = true;
  }
  fileClose(&reader.file);
  if (refused > STATION_LINE_REFUSALS_REPORTED) {
    err(MSG_LEVEL_NOTICE, "OrxTIP: %d more station lines refused, not reported",
        refused - STATION_LINE_REFUSALS_REPORTED);
  }
  return anyStation;
}
