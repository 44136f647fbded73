// Fuzz target: the station file. The input is the whole of orxTIP.int; the
// program works in a private temporary directory (made once per process),
// writes the input there as the file and has readStationFile read it into a
// fresh work area.
//
// Checked, besides the sanitizers: every stationAddress slot ends within its
// 16 characters; slots 0 and 91 to 98 stay empty and nothing else in the
// work area changes; the only message is the illegal-station one; and the
// slots, the result and the number of messages agree with a reference
// reading of the same bytes written apart from the driver's. Once per
// process, a missing file gives the not-found message and false.

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "entry/driver_api.h"
#include "fuzz_check.h"
#include "stations/station_file.h"

namespace {

const char FILE_NAME[] = "orxTIP.int";
constexpr int REFUSALS_REPORTED = 20;  // illegal lines reported one by one; the rest are counted
char directory[] = "/tmp/orx-fuzz-stations-XXXXXX";

void removeDirectory() {
  if (chdir("/") != 0) return;
  std::string path = std::string(directory) + "/" + FILE_NAME;
  std::remove(path.c_str());
  rmdir(directory);
}

// The station file rules, read straight from the bytes: a line ends at a
// line feed, bytes of 0x20 or less (as signed 8-bit numbers) are dropped,
// the first two retained characters give the station number in 8-bit
// arithmetic, the fourth to eighteenth the address; a last line without a
// line feed counts with 10 retained characters or more.
struct Reference {
  char slots[STATION_SLOTS][STATION_ADDRESS_CAPACITY];
  int illegalLines;
  bool anyStation;
};

void referenceLine(const std::string& line, Reference* out) {
  const int first = line.size() > 0 ? line[0] : 0;
  const int second = line.size() > 1 ? line[1] : 0;
  const int station = static_cast<unsigned char>(10 * (first - '0') + (second - '0'));
  if (station < 1 || station > 90) {
    ++out->illegalLines;
    return;
  }
  std::memset(out->slots[station], 0, STATION_ADDRESS_CAPACITY);
  if (line.size() > 3) line.copy(out->slots[station], STATION_ADDRESS_CAPACITY - 1, 3);
  out->anyStation = true;
}

void referenceRead(const uint8_t* data, size_t size, Reference* out) {
  std::memset(out, 0, sizeof *out);
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (static_cast<signed char>(data[i]) > 0x20) line += static_cast<char>(data[i]);
    if (data[i] == '\n') {
      referenceLine(line, out);
      line.clear();
    }
  }
  if (line.size() >= 10) referenceLine(line, out);
}

void setUpOnce() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  FUZZ_CHECK(mkdtemp(directory) != nullptr);
  FUZZ_CHECK(chdir(directory) == 0);
  std::atexit(removeDirectory);

  // No file yet: not found, once, and false.
  WorkArea* work = static_cast<WorkArea*>(std::calloc(1, sizeof(WorkArea)));
  messageLogClear();
  FUZZ_CHECK(!readStationFile(work));
  FUZZ_CHECK(messageLog.count == 1 && messageLog.kinds[0] == MSG_FILE_NOT_FOUND);
  std::free(work);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUpOnce();
  FILE* file = std::fopen(FILE_NAME, "wb");
  FUZZ_CHECK(file != nullptr);
  FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
  FUZZ_CHECK(std::fclose(file) == 0);

  // A work area as CMD_OPEN hands it over: station tables empty, the rest
  // holding whatever it held.
  GuardedBlock block = guardedAlloc(sizeof(WorkArea), 0x5C);
  WorkArea* work = reinterpret_cast<WorkArea*>(block.data());
  std::memset(work->stationAddress, 0, sizeof work->stationAddress);
  std::memset(work->stationSocket, 0, sizeof work->stationSocket);
  WorkArea before;
  std::memcpy(&before, work, sizeof before);

  messageLogClear();
  const bool result = readStationFile(work);

  guardedCheck(block);
  for (int32_t s = 0; s < STATION_SLOTS; ++s) {
    FUZZ_CHECK(strnlen(work->stationAddress[s], STATION_ADDRESS_CAPACITY) < STATION_ADDRESS_CAPACITY);
    if (s < FIRST_STATION || s > LAST_STATION) {
      FUZZ_CHECK(std::memcmp(work->stationAddress[s], before.stationAddress[s], STATION_ADDRESS_CAPACITY) == 0);
    }
  }
  FUZZ_CHECK(std::memcmp(work, &before, offsetof(WorkArea, stationAddress)) == 0);
  FUZZ_CHECK(std::memcmp(work->stationSocket, before.stationSocket, sizeof before.stationSocket) == 0);
  Reference expected;
  referenceRead(data, size, &expected);
  FUZZ_CHECK(result == expected.anyStation);
  // The first 20 illegal lines one by one, the rest counted in one message.
  const int reported = expected.illegalLines < REFUSALS_REPORTED ? expected.illegalLines : REFUSALS_REPORTED;
  const bool counted = expected.illegalLines > REFUSALS_REPORTED;
  FUZZ_CHECK(messageLog.count == reported + (counted ? 1 : 0));
  for (int i = 0; i < reported; ++i) FUZZ_CHECK(messageLog.kinds[i] == MSG_ILLEGAL_STATION);
  if (counted) {
    char text[MESSAGE_TEXT_CAPACITY];
    std::snprintf(text, sizeof text, "OrxTIP: %d more station lines refused, not reported",
                  expected.illegalLines - REFUSALS_REPORTED);
    FUZZ_CHECK(messageLog.kinds[reported] == MSG_MORE_STATIONS_REFUSED);
    FUZZ_CHECK(std::strcmp(messageLog.texts[reported], text) == 0);
  }
  FUZZ_CHECK(std::memcmp(work->stationAddress, expected.slots, sizeof expected.slots) == 0);

  guardedCheckAndFree(&block);
  return 0;
}
