// What the sub-commands share: loading the driver and installing the sink,
// the stations to open with, checking tags for read, write and poll,
// opening the instance, and each call with the cause of its result.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "driver_host.h"
#include "driver_messages.h"
#include "tag_syntax.h"

// A tag as a host holds it after the driver checked it.
struct Tag {
  std::string text;  // as typed
  std::string name;  // "03V00100", or "03V0010007" for a bit: the prefix of its messages
  TagCheck check;
  AddressParams fields;
  int32_t result = DRV_ERROR;
};

// One call through OrxMain and what came of it.
struct CallResult {
  int32_t result = DRV_FAIL;
  CallOutcome outcome;  // the cause of a result other than DRV_OK, and the retries
  double ms = 0;        // the call's duration
};

// Loads the driver named by --driver, or the one next to orxpoll, and
// installs orxpoll's sink in the host library where it can. 0, or the exit
// status (2, or EXIT_HOST_LIBRARY when the host library is missing).
int loadHost(const Options& options, DriverHost* host);

// The stations as given: the --stations file or ./orxTIP.int, then one
// line "NN=ADDR" per --station, with a two-digit number, so that a
// one-digit station cannot turn into another one.
struct StationSource {
  std::string text;
  std::string origin;  // where the lines came from, for messages
};
int readStationSource(const Options& options, StationSource* source);

// 0 when file is a regular file; otherwise EXIT_USAGE, reported: missing,
// a folder, or a pipe, device or socket (which the driver refuses and which
// could keep a read waiting forever). what names the option or argument.
int refuseUnlikeAFile(const Options& options, const std::string& what, const std::string& file);

// Files in folder named orxTIP.int in another case ("ORXTIP.INT"): the
// Windows driver finds them, the native one does not.
std::vector<std::string> stationFileCaseVariants(const std::string& folder);
bool sameNameIgnoringCase(const std::string& one, const std::string& other);

// The text to open with: the lines of the stations needed, or every line
// with --all-stations. A needed station without a line is reported; when
// none has one, it is a usage error.
int stationsForOpen(const Options& options, const StationSource& source, const std::set<int>& needed,
                    std::string* text);

// Checks one tag for read, write or poll; a tag with a bit number, or any
// tag with --bit, is a bit tag; blockLength above 0 makes it a block tag.
// 0, or EXIT_USAGE with the reason reported.
int prepareTag(const Options& options, DriverHost& host, const std::string& text, int32_t blockLength, Tag* tag);

// Opens the --pcap capture, if any, before anything else is done.
// 0, or EXIT_CANNOT_CREATE.
int openCapture(const Options& options, DriverHost& host);

// Describes the driver, allocates its work area and opens the instance on
// the stations. 0 when the instance is open, otherwise the exit status.
int openSession(const Options& options, DriverHost& host, const std::string& stations);

// The steps of read, write, poll and reconnect before their tags are
// checked: the capture, the stations as given, the driver. Then, with the
// stations the tags need, the open. Each 0 or the exit status.
int beginSession(const Options& options, DriverHost& host, StationSource* source);
int openFor(const Options& options, DriverHost& host, const StationSource& source, const std::set<int>& needed);

// The calls, each with its messages prefixed by the tag (or station) and
// kept to tell the cause.
CallResult readTag(DriverHost& host, const Tag& tag, int32_t count, std::vector<uint16_t>* values);
CallResult writeTag(DriverHost& host, const Tag& tag, const std::vector<uint16_t>& values);
CallResult reconnectStation(DriverHost& host, int32_t station);

// "orxpoll: read 03V00100: DRV_ERROR: checksum: ..." on standard error.
void reportFailure(const std::string& what, const CallResult& call);

// The cause in a few words ("no reply within the time-out (6 attempts ...)").
std::string causeText(const CallResult& call);

// JSON fields of a call: result, code, retries, and for a failure cause,
// module_error, detail and the driver's message.
JsonLine& resultFields(JsonLine& line, const CallResult& call);
JsonLine& tagFields(JsonLine& line, const Tag& tag);

// The tag of the element offset words after the tag's, "01V00203".
std::string elementTag(const AddressParams& fields, int offset);

// Bits read as 0 or 1 and are shown so; words in the chosen format, two
// words to a value in a two-word format, in the order of --swap-words and
// --swap-bytes.
std::vector<std::string> shownValues(const Tag& tag, const std::vector<uint16_t>& values, const Options& options);

// JSON fields of the words read or written: "values" as numbers (signed
// with --format signed; floats and 32-bit integers in a two-word format,
// whose raw words then follow as "words"), "text" as shown.
JsonLine& valueFields(JsonLine& line, const Tag& tag, const std::vector<uint16_t>& values, const Options& options);

// The words a read or poll of a tag asks for as a block: 0 for one word
// (no -n, a one-word format), otherwise -n values (1 without it) of the
// format's words each.
int32_t blockWordsFor(const Options& options);

// The element tag of the value at index i of a read in the format
// ("01V00102" for the second float of 01V00100).
std::string valueTag(const Tag& tag, size_t index, const Options& options);
