// orxpoll: the engineer's command-line host for the orxTIP driver. It loads
// the driver library the way a SCADA host does, checks every tag through the
// driver, opens an instance on a station file, and reads, writes, polls and
// reconnects through OrxMain alone.
//
// Here: the command line (tables of sub-commands and options), the message
// sink, and one routine per sub-command. The host's records live in
// driver_host, the tag explanations in tag_syntax, the platform in shim.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver_host.h"
#include "output.h"
#include "shim.h"
#include "tag_syntax.h"
#include "tamvex.h"

namespace {

const char* const ORXPOLL_VERSION = "orxpoll 1.0";

constexpr int EXIT_USAGE = 64;  // a command line orxpoll cannot act on (sysexits' EX_USAGE)

// Sub-commands, as bits so that each option can say where it is admitted.
enum : unsigned {
  SUB_DESCRIBE = 1u << 0,
  SUB_CHECK = 1u << 1,
  SUB_READ = 1u << 2,
  SUB_WRITE = 1u << 3,
  SUB_POLL = 1u << 4,
  SUB_RECONNECT = 1u << 5,
  SUB_ALL = 0x3F,
  SUB_WITH_STATIONS = SUB_READ | SUB_WRITE | SUB_POLL | SUB_RECONNECT,
  SUB_WITH_VALUES = SUB_READ | SUB_WRITE | SUB_POLL,
};

enum class Charset { Auto, Utf8, Cp437 };

struct Options {
  unsigned sub = 0;                   // the sub-command's bit; 0 before it is known
  std::vector<std::string> args;      // positional arguments after the sub-command
  std::string driverPath;             // --driver
  std::string stationsFile;           // --stations
  std::vector<std::string> stations;  // --station NN=ADDR, in order
  int timeoutMs = 1000;               // --timeout
  ValueFormat format = ValueFormat::Dec;
  bool json = false;
  Charset charset = Charset::Auto;
  bool bit = false;                   // --bit
  int blockLength = -1;               // --block LEN; -1 for none
  int count = 0;                      // -n COUNT; 0 for none
  int intervalMs = 1000;              // --interval
  int rounds = 0;                     // --count; 0 until interrupted
  bool reconnect = false;             // --reconnect
  std::string pcapFile;               // --pcap
  bool help = false;
};

struct OptionSpec {
  const char* name;       // as typed
  const char* valueName;  // null for a flag
  unsigned admittedBy;    // sub-commands that take it
  const char* help;
};

constexpr OptionSpec OptionSpecs[] = {
    {"--driver", "PATH", SUB_ALL, "driver library (default: the one next to orxpoll)"},
    {"--stations", "FILE", SUB_WITH_STATIONS, "station file in the orxTIP.int format (read, never written)"},
    {"--station", "NN=ADDR", SUB_WITH_STATIONS, "one station, e.g. 03=127.0.0.3; repeatable"},
    {"--timeout", "MS", SUB_WITH_STATIONS, "reply time-out in ms (default 1000; the driver takes 2000 below 100)"},
    {"--format", "dec|hex|bin|signed", SUB_WITH_VALUES, "how values are shown (default dec)"},
    {"--json", nullptr, SUB_ALL, "one JSON object per line per result"},
    {"--charset", "auto|utf8|cp437", SUB_DESCRIBE, "banner characters (default auto: UTF-8 for a UTF-8 terminal)"},
    {"--bit", nullptr, SUB_CHECK | SUB_READ | SUB_WRITE | SUB_POLL,
     "bit tag (tagKind 6); read, write and poll also take a tag with a bit number as one"},
    {"--block", "LEN", SUB_CHECK, "block check (CMD_CHECK_BLOCK) with this length"},
    {"-n", "COUNT", SUB_READ | SUB_POLL, "read COUNT words from the tag on (a block tag: the driver admits up to 250)"},
    {"--interval", "MS", SUB_POLL, "time from one round's start to the next (default 1000)"},
    {"--count", "N", SUB_POLL, "rounds to poll (default: until interrupted)"},
    {"--reconnect", nullptr, SUB_POLL, "CMD_RECONNECT for a station after a read that failed"},
    {"--pcap", "FILE", SUB_WITH_VALUES,
     "capture file of each read's and write's last attempt (request and reply), for Wireshark"},
    {"--help", nullptr, SUB_ALL, "this help"},
};

int runDescribe(Options& options);
int runCheck(Options& options);
int runRead(Options& options);
int runWrite(Options& options);
int runPoll(Options& options);
int runReconnect(Options& options);

struct SubCommand {
  const char* name;
  unsigned bit;
  int (*run)(Options& options);
  const char* synopsis;
  const char* about;
};

constexpr SubCommand SubCommands[] = {
    {"describe", SUB_DESCRIBE, runDescribe, "describe", "the driver's description and banner (CMD_DESCRIBE)"},
    {"check", SUB_CHECK, runCheck, "check TAG... [--bit] [--block LEN]",
     "check tags (CMD_CHECK_ADDRESS, or CMD_CHECK_BLOCK with --block) and show the split fields"},
    {"read", SUB_READ, runRead, "read TAG [-n COUNT]", "read a word, a bit or a block of words"},
    {"write", SUB_WRITE, runWrite, "write TAG VALUE...",
     "write a word, a bit (tag with a bit number) or several words from the tag on"},
    {"poll", SUB_POLL, runPoll, "poll TAG... [--interval MS] [--count N] [--reconnect]",
     "read tags repeatedly; a live table on a terminal, one line per read otherwise; statistics at the end"},
    {"reconnect", SUB_RECONNECT, runReconnect, "reconnect STATION", "open, then rebuild one station's link (CMD_RECONNECT)"},
};

const SubCommand* findSub(unsigned bit) {
  for (const SubCommand& sub : SubCommands)
    if (sub.bit == bit) return &sub;
  return nullptr;
}

// ---------------------------------------------------------------- usage

int usageError(const Options& options, const std::string& message) {
  std::fprintf(stderr, "orxpoll: %s\n", message.c_str());
  const SubCommand* sub = findSub(options.sub);
  std::fprintf(stderr, "try 'orxpoll %s--help'\n", sub != nullptr ? (std::string(sub->name) + " ").c_str() : "");
  return EXIT_USAGE;
}

void printHelp(unsigned subBit) {
  const SubCommand* sub = findSub(subBit);
  if (sub == nullptr) {
    std::printf("usage: orxpoll COMMAND [OPTIONS]\n\n"
                "The engineer's host for the orxTIP driver: loads the driver library, checks\n"
                "tags and reads, writes and polls PLCs through OrxMain, as a SCADA host does.\n\n"
                "commands:\n");
    for (const SubCommand& each : SubCommands) std::printf("  %s\n      %s\n", each.synopsis, each.about);
    std::printf("\n'orxpoll COMMAND --help' lists the options of a command; --version the version.\n"
                "Exit status: 0 DRV_OK, 1 DRV_ERROR, 2 DRV_FAIL (or driver not loadable), 64 usage error.\n"
                "The driver's messages go to standard error with time and level.\n\n%s\n",
                TAG_SYNTAX_SUMMARY);
    return;
  }
  std::printf("usage: orxpoll %s [OPTIONS]\n\n%s\n\noptions:\n", sub->synopsis, sub->about);
  for (const OptionSpec& option : OptionSpecs) {
    if ((option.admittedBy & subBit) == 0) continue;
    const std::string left = std::string(option.name) + (option.valueName ? std::string(" ") + option.valueName : "");
    std::printf("  %-28s %s\n", left.c_str(), option.help);
  }
  if ((subBit & SUB_WITH_STATIONS) != 0)
    std::printf("\nStations come from --stations, --station, or else ./orxTIP.int; orxpoll hands\n"
                "them to the driver through a private temporary folder and writes nothing here.\n");
  if ((subBit & (SUB_CHECK | SUB_WITH_VALUES)) != 0) std::printf("\n%s\n", TAG_SYNTAX_SUMMARY);
}

bool parseInt(const std::string& text, long low, long high, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// A word to write: decimal 0 to 65535, negative down to -32768 (two's
// complement), 0x hexadecimal or 0b binary.
bool parseWord(const std::string& text, uint16_t* out) {
  int base = 10;
  std::string digits = text;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) base = 2;
  if (base != 10) digits = text.substr(2);
  if (digits.empty() || digits[0] == '+' || (base != 10 && digits[0] == '-')) return false;
  char* end = nullptr;
  const long value = std::strtol(digits.c_str(), &end, base);
  if (*end != '\0' || value < -32768 || value > 65535) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}

// Fills options from argv; returns 0 when orxpoll may go on, otherwise the
// exit status (usage error, or 0 after --version).
int parseCommandLine(int argc, char** argv, Options* options) {
  std::vector<std::pair<const OptionSpec*, std::string>> given;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg == "--version") {
      std::printf("%s\n", ORXPOLL_VERSION);
      return -1;
    }
    if (!optionsEnded && arg == "-h") arg = "--help";
    const bool isOption = !optionsEnded && (arg.rfind("--", 0) == 0 || arg == "-n");
    if (!isOption) {
      if (options->sub == 0) {
        for (const SubCommand& sub : SubCommands)
          if (arg == sub.name) options->sub = sub.bit;
        if (options->sub == 0) return usageError(*options, "unknown command '" + arg + "'");
      } else {
        options->args.push_back(arg);
      }
      continue;
    }
    std::string value;
    bool hasValue = false;
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      hasValue = true;
    }
    const OptionSpec* rule = nullptr;
    for (const OptionSpec& each : OptionSpecs)
      if (arg == each.name) rule = &each;
    if (rule == nullptr) return usageError(*options, "unknown option '" + arg + "'");
    if (rule->valueName != nullptr && !hasValue) {
      if (i + 1 >= argc) return usageError(*options, arg + " needs a value (" + rule->valueName + ")");
      value = argv[++i];
    } else if (rule->valueName == nullptr && hasValue) {
      return usageError(*options, arg + " takes no value");
    }
    given.emplace_back(rule, value);
  }

  for (const auto& [rule, value] : given) {
    const std::string name = rule->name;
    if (name == "--help") {
      options->help = true;
      continue;
    }
    if (options->sub != 0 && (rule->admittedBy & options->sub) == 0)
      return usageError(*options, name + " does not apply to '" + findSub(options->sub)->name + "'");
    bool good = true;
    if (name == "--driver") {
      options->driverPath = value;
    } else if (name == "--stations") {
      options->stationsFile = value;
    } else if (name == "--station") {
      options->stations.push_back(value);
    } else if (name == "--timeout") {
      good = parseInt(value, 1, 20000000, &options->timeoutMs);
    } else if (name == "--format") {
      static const std::pair<const char*, ValueFormat> Formats[] = {
          {"dec", ValueFormat::Dec}, {"hex", ValueFormat::Hex}, {"bin", ValueFormat::Bin}, {"signed", ValueFormat::Signed}};
      good = false;
      for (const auto& [text, format] : Formats)
        if (value == text) options->format = format, good = true;
    } else if (name == "--charset") {
      static const std::pair<const char*, Charset> Charsets[] = {
          {"auto", Charset::Auto}, {"utf8", Charset::Utf8}, {"cp437", Charset::Cp437}};
      good = false;
      for (const auto& [text, charset] : Charsets)
        if (value == text) options->charset = charset, good = true;
    } else if (name == "--json") {
      options->json = true;
    } else if (name == "--bit") {
      options->bit = true;
    } else if (name == "--block") {
      good = parseInt(value, -2147483647L, 2147483647L, &options->blockLength);
    } else if (name == "-n") {
      // Up to 250 words make a block the driver admits; a longer one is
      // left to the driver's block check to refuse, as for a host.
      good = parseInt(value, 1, 65535, &options->count);
      if (!good) return usageError(*options, "-n takes a word count from 1 on, not '" + value + "'");
    } else if (name == "--interval") {
      good = parseInt(value, 0, 3600000, &options->intervalMs);
    } else if (name == "--count") {
      good = parseInt(value, 1, 2147483647L, &options->rounds);
    } else if (name == "--reconnect") {
      options->reconnect = true;
    } else if (name == "--pcap") {
      options->pcapFile = value;
      good = !value.empty();
    }
    if (!good) return usageError(*options, "bad value '" + value + "' for " + name);
  }
  return 0;
}

// ---------------------------------------------------------------- messages

// The driver's messages, with time and level, on standard error. While the
// live table is on the screen they wait until the next redraw, which prints
// them above the table instead of through it.
struct MessageSink {
  bool deferred = false;
  std::vector<std::string> pending;
};

MessageSink messageSink;

void onDriverMessage(int32_t level, const char* text, void*) {
  char name[16];
  const std::string line = timeOfDay() + " " + tamvexLevelName(level, name, sizeof name) + " " + text + "\n";
  if (messageSink.deferred) {
    messageSink.pending.push_back(line);
    return;
  }
  std::fflush(stdout);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void flushDeferredMessages() {
  for (const std::string& line : messageSink.pending) std::fputs(line.c_str(), stderr);
  messageSink.pending.clear();
  std::fflush(stderr);
}

// ---------------------------------------------------------------- sessions

// Loads the driver named by --driver, or the one next to orxpoll.
int loadHost(const Options& options, DriverHost* host) {
  std::string path = options.driverPath;
  if (path.empty()) {
    const std::string folder = shimProgramFolder();
    path = (folder.empty() ? std::string(".") : folder) + "/" + shimDriverFileName();
  }
  std::string reason;
  if (!hostLoadDriver(host, path, &reason)) {
    std::fprintf(stderr, "orxpoll: cannot load the driver %s: %s\n", path.c_str(), reason.c_str());
    return 2;
  }
  tamvexSetSink(onDriverMessage, nullptr);
  return 0;
}

// The station file text from --stations, --station or ./orxTIP.int. Each
// --station goes in as one line "NN=ADDR" with a two-digit number, so that
// a one-digit station cannot turn into another one.
int stationFileText(const Options& options, std::string* text) {
  std::string file = options.stationsFile;
  if (file.empty() && options.stations.empty()) {
    std::ifstream probe("orxTIP.int");
    if (!probe) return usageError(options, "no stations: give --stations FILE or --station NN=ADDR");
    file = "orxTIP.int";
  }
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return usageError(options, "cannot read the station file '" + file + "'");
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
  }
  for (const std::string& station : options.stations) {
    const size_t equals = station.find('=');
    int number = 0;
    const std::string address = equals == std::string::npos ? "" : station.substr(equals + 1);
    if (equals == std::string::npos || !parseInt(station.substr(0, equals), FIRST_STATION, LAST_STATION, &number) ||
        address.empty() || address.size() > 15 || address.find_first_of(" \t") != std::string::npos)
      return usageError(options, "--station takes NN=ADDR with NN from 01 to 90 and a dotted IPv4 address, not '" +
                                     station + "'");
    if (!text->empty() && text->back() != '\n') *text += '\n';
    char line[40];
    std::snprintf(line, sizeof line, "%.2d=%s\n", number, address.c_str());
    *text += line;
  }
  return 0;
}

// A tag as a host holds it after the driver checked it.
struct Tag {
  std::string text;
  TagCheck check;
  AddressParams fields;
  int32_t result = DRV_ERROR;
};

// Checks one tag for read, write or poll; a tag with a bit number, or any
// tag with --bit, is a bit tag; count above 0 makes it a block tag.
int prepareTag(const Options& options, DriverHost& host, const std::string& text, int32_t blockLength, Tag* tag) {
  tag->text = text;
  tag->check.block = blockLength > 0;
  tag->check.blockLength = blockLength;
  tag->check.bitTag = !tag->check.block && (options.bit || tagNamesBit(text));
  if (tag->check.block && options.bit) return usageError(options, "--bit names one bit; a block is made of words");
  tag->result = hostCheckTag(host, tag->text, tag->check, &tag->fields);
  if (tag->result == DRV_OK) return 0;
  std::string reason = explainTagRejection(text, tag->check);
  if (reason.empty()) reason = "the driver rejects it (" + resultName(tag->result) + ")";
  std::fprintf(stderr, "orxpoll: invalid tag '%s': %s\n%s\n", text.c_str(), reason.c_str(), TAG_SYNTAX_SUMMARY);
  return EXIT_USAGE;
}

PcapWriter capture;  // --pcap: the reads' and writes' last attempts (driver_host.h)

// Opens the capture of --pcap, describes the driver, allocates its work area
// and opens the instance on the stations. 0 when the instance is open,
// otherwise the exit status.

int openSession(const Options& options, DriverHost& host, const std::string& stations) {
  if (!options.pcapFile.empty()) {
    std::string problem;
    if (!capture.open(options.pcapFile, &problem)) {
      std::fprintf(stderr, "orxpoll: --pcap: %s\n", problem.c_str());
      return 2;
    }
    host.capture = &capture;
  }
  DescribeParams description;
  const int32_t described = hostDescribe(host, &description);
  if (described != DRV_OK || !hostAllocateWorkArea(&host, description.workAreaSize)) {
    std::fprintf(stderr, "orxpoll: the driver gives no usable description (%s, work area %d bytes)\n",
                 resultName(described).c_str(), static_cast<int>(description.workAreaSize));
    return 2;
  }
  // CMD_OPEN takes the time-out in units of 10 ms; round up so that no
  // time-out is shorter than asked for.
  const int32_t replyTimeout = (options.timeoutMs + 9) / 10;
  std::string problem;
  const int32_t opened = hostOpen(host, stations, replyTimeout, &problem);
  if (opened == HOST_PROBLEM) {
    std::fprintf(stderr, "orxpoll: %s\n", problem.c_str());
    return 2;
  }
  if (opened != DRV_OK) {
    std::fprintf(stderr, "orxpoll: open failed: %s (%s)\n", resultName(opened).c_str(), resultMeaning(opened));
    return exitStatusFor(opened);
  }
  return 0;
}

std::string elementTag(const AddressParams& fields, int offset) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2d%c%.5d", static_cast<int>(fields.station), static_cast<char>(fields.memoryType),
                static_cast<int>(fields.elementAddress + offset));
  return text;
}

// Bits read as 0 or 1 and are shown so; words in the chosen format.
std::vector<std::string> shownValues(const Tag& tag, const std::vector<uint16_t>& values, ValueFormat format) {
  std::vector<std::string> shown;
  const bool oneBit = tag.check.bitTag && tag.fields.bitNumber != BIT_WHOLE_WORD;
  for (const uint16_t value : values) shown.push_back(oneBit ? std::to_string(value) : formatWord(value, format));
  return shown;
}

JsonLine& tagFields(JsonLine& line, const Tag& tag) {
  return line.text("tag", tag.text)
      .number("station", tag.fields.station)
      .text("memoryType", std::string(1, static_cast<char>(tag.fields.memoryType)))
      .number("element", tag.fields.elementAddress)
      .number("bit", tag.fields.bitNumber);
}

void reportFailure(const std::string& what, int32_t result) {
  std::fprintf(stderr, "orxpoll: %s: %s (%s)\n", what.c_str(), resultName(result).c_str(), resultMeaning(result));
}

// ---------------------------------------------------------------- describe

int runDescribe(Options& options) {
  if (!options.args.empty()) return usageError(options, "describe takes no arguments");
  DriverHost host;
  if (const int status = loadHost(options, &host)) return status;
  DescribeParams description;
  const int32_t result = hostDescribe(host, &description);
  if (result != DRV_OK) {
    if (options.json) JsonLine().text("cmd", "describe").text("result", resultName(result)).number("code", result).print();
    reportFailure("describe", result);
    return exitStatusFor(result);
  }
  const std::string name = description.displayName ? description.displayName : "";
  const std::string banner = description.bannerText ? description.bannerText : "";
  if (options.json) {
    // JSON text is UTF-8, whatever the terminal.
    JsonLine()
        .text("cmd", "describe")
        .text("result", "DRV_OK")
        .number("code", 0)
        .text("displayName", name)
        .number("workAreaSize", description.workAreaSize)
        .number("kind", description.kind)
        .number("field16", description.one)
        .number("field28", description.three)
        .number("bannerBytes", static_cast<long long>(banner.size()))
        .text("banner", cp437ToUtf8(banner))
        .print();
    return 0;
  }
  const bool utf8 = options.charset == Charset::Utf8 || (options.charset == Charset::Auto && shimOutputIsUtf8());
  std::printf("display name  %s\n", name.c_str());
  std::printf("work area     %d bytes\n", static_cast<int>(description.workAreaSize));
  std::printf("numbers       %d (offset 0), %d (offset 16), %d (offset 28)\n", static_cast<int>(description.kind),
              static_cast<int>(description.one), static_cast<int>(description.three));
  std::printf("banner        %d characters of code page 437%s", static_cast<int>(banner.size()),
              utf8 ? ", shown as UTF-8" : "");
  std::fputs((utf8 ? cp437ToUtf8(banner) : banner).c_str(), stdout);
  if (banner.empty() || banner.back() != '\n') std::fputc('\n', stdout);
  return 0;
}

// ---------------------------------------------------------------- check

int runCheck(Options& options) {
  if (options.args.empty()) return usageError(options, "check needs at least one TAG");
  DriverHost host;
  if (const int status = loadHost(options, &host)) return status;
  int status = 0;
  bool explained = false;
  for (const std::string& text : options.args) {
    Tag tag;
    tag.text = text;
    tag.check.bitTag = options.bit;
    tag.check.block = options.blockLength != -1;
    tag.check.blockLength = tag.check.block ? options.blockLength : 0;
    tag.result = hostCheckTag(host, tag.text, tag.check, &tag.fields);
    status = std::max(status, exitStatusFor(tag.result));
    std::string reason;
    if (tag.result != DRV_OK) {
      reason = explainTagRejection(text, tag.check);
      if (reason.empty()) reason = "the driver rejects it, though the syntax admits it";
    }
    if (options.json) {
      JsonLine line;
      line.text("cmd", "check").text("tag", text).text("result", resultName(tag.result)).number("code", tag.result);
      line.flag("bitTag", tag.check.bitTag);
      if (tag.check.block) line.number("blockLength", tag.check.blockLength);
      if (tag.result == DRV_OK) {
        line.number("station", tag.fields.station)
            .text("memoryType", std::string(1, static_cast<char>(tag.fields.memoryType)))
            .number("element", tag.fields.elementAddress)
            .number("bit", tag.fields.bitNumber)
            .number("width", tag.fields.elementWidth);
      } else {
        line.text("reason", reason);
      }
      line.print();
      continue;
    }
    if (tag.result == DRV_OK) {
      std::printf("%-12s accepted  station %.2d  memory type %c  element %.5d  bit %d  width %d\n", text.c_str(),
                  static_cast<int>(tag.fields.station), static_cast<char>(tag.fields.memoryType),
                  static_cast<int>(tag.fields.elementAddress), static_cast<int>(tag.fields.bitNumber),
                  static_cast<int>(tag.fields.elementWidth));
    } else {
      std::printf("%-12s rejected  %s\n", text.c_str(), reason.c_str());
      explained = true;
    }
  }
  if (explained) std::printf("%s\n", TAG_SYNTAX_SUMMARY);
  return status;
}

// ---------------------------------------------------------------- read

int runRead(Options& options) {
  if (options.args.size() != 1) return usageError(options, "read takes one TAG");
  std::string stations;
  if (const int status = stationFileText(options, &stations)) return status;
  DriverHost host;
  if (const int status = loadHost(options, &host)) return status;
  Tag tag;
  if (const int status = prepareTag(options, host, options.args[0], options.count, &tag)) return status;
  if (const int status = openSession(options, host, stations)) return status;

  std::vector<uint16_t> values;
  const int32_t result = hostRead(host, tag.fields, tag.check.bitTag, std::max(options.count, 1), &values);
  hostClose(host);
  if (options.json) {
    JsonLine line;
    line.text("cmd", "read");
    tagFields(line, tag).text("result", resultName(result)).number("code", result);
    if (result == DRV_OK) line.words("values", values, options.format).texts("text", shownValues(tag, values, options.format));
    line.print();
  } else if (result == DRV_OK) {
    const std::vector<std::string> shown = shownValues(tag, values, options.format);
    if (tag.check.bitTag)
      std::printf("%s = %s\n", tag.text.c_str(), shown[0].c_str());
    else
      for (size_t i = 0; i < shown.size(); ++i)
        std::printf("%s = %s\n", elementTag(tag.fields, static_cast<int>(i)).c_str(), shown[i].c_str());
  }
  if (result != DRV_OK) reportFailure("read " + tag.text, result);
  return exitStatusFor(result);
}

// ---------------------------------------------------------------- write

int runWrite(Options& options) {
  if (options.args.size() < 2) return usageError(options, "write takes a TAG and at least one VALUE");
  const std::string text = options.args[0];
  std::vector<uint16_t> values;
  for (size_t i = 1; i < options.args.size(); ++i) {
    uint16_t word = 0;
    if (!parseWord(options.args[i], &word))
      return usageError(options, "'" + options.args[i] + "' is no 16-bit value (0 to 65535, -32768 to -1, 0x..., 0b...)");
    values.push_back(word);
  }
  const bool bitTag = options.bit || tagNamesBit(text);
  if (bitTag && (values.size() != 1 || values[0] > 1))
    return usageError(options, "a bit tag takes one value, 0 or 1");
  std::string stations;
  if (const int status = stationFileText(options, &stations)) return status;
  DriverHost host;
  if (const int status = loadHost(options, &host)) return status;
  // Several words make a block tag, as a host would define one.
  Tag tag;
  const int32_t blockLength = values.size() > 1 ? static_cast<int32_t>(values.size()) : 0;
  if (const int status = prepareTag(options, host, text, blockLength, &tag)) return status;
  if (const int status = openSession(options, host, stations)) return status;

  const int32_t result = hostWrite(host, tag.fields, tag.check.bitTag, values);
  hostClose(host);
  if (options.json) {
    JsonLine line;
    line.text("cmd", "write");
    tagFields(line, tag).words("values", values, options.format).text("result", resultName(result)).number("code", result);
    line.print();
  } else if (result == DRV_OK) {
    std::string shown;
    for (const std::string& value : shownValues(tag, values, options.format)) shown += " " + value;
    std::printf("%s <-%s\n", tag.text.c_str(), shown.c_str());
  }
  if (result != DRV_OK) reportFailure("write " + tag.text, result);
  return exitStatusFor(result);
}

// ---------------------------------------------------------------- reconnect

int runReconnect(Options& options) {
  int station = 0;
  if (options.args.size() != 1 || !parseInt(options.args[0], FIRST_STATION, LAST_STATION, &station))
    return usageError(options, "reconnect takes one STATION number from 1 to 90");
  std::string stations;
  if (const int status = stationFileText(options, &stations)) return status;
  DriverHost host;
  if (const int status = loadHost(options, &host)) return status;
  if (const int status = openSession(options, host, stations)) return status;
  const int32_t result = hostReconnect(host, station);
  hostClose(host);
  if (options.json)
    JsonLine().text("cmd", "reconnect").number("station", station).text("result", resultName(result)).number("code", result).print();
  else if (result == DRV_OK)
    std::printf("station %.2d reconnected\n", station);
  if (result != DRV_OK) reportFailure("reconnect station " + std::to_string(station), result);
  return exitStatusFor(result);
}

// ---------------------------------------------------------------- poll

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

struct PolledTag {
  Tag tag;
  std::vector<uint16_t> values;  // of the last good read
  int32_t lastResult = -1;       // -1 before the first read
  double lastMs = 0;
  long reads = 0, errors = 0, failures = 0, reconnects = 0;
  std::vector<double> latencies;  // every read, failed ones included
};

// Nearest-rank percentile of sorted latencies.
double percentile(const std::vector<double>& sorted, int percent) {
  if (sorted.empty()) return 0;
  size_t rank = (sorted.size() * static_cast<size_t>(percent) + 99) / 100;
  return sorted[std::max<size_t>(rank, 1) - 1];
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : " ") + part;
  return out;
}

// The live table: one header and one row per tag.
std::vector<std::string> tableLines(const std::vector<PolledTag>& tags, long round, ValueFormat format) {
  std::vector<std::string> lines;
  char line[512];
  std::snprintf(line, sizeof line, "round %ld   %s", round, timeOfDay().c_str());
  lines.push_back(line);
  std::snprintf(line, sizeof line, "%-12s %-20s %7s %7s %7s %7s %9s  %s", "TAG", "VALUE", "READS", "ERRORS", "FAILS",
                "RECONN", "LAST ms", "RESULT");
  lines.push_back(line);
  for (const PolledTag& each : tags) {
    const std::string value = each.values.empty() ? "-" : joined(shownValues(each.tag, each.values, format));
    std::snprintf(line, sizeof line, "%-12s %-20s %7ld %7ld %7ld %7ld %9.1f  %s", each.tag.text.c_str(), value.c_str(),
                  each.reads, each.errors, each.failures, each.reconnects, each.lastMs,
                  each.lastResult < 0 ? "-" : resultName(each.lastResult).c_str());
    lines.push_back(line);
  }
  return lines;
}

// Redraws the table in place: back to its first line, clear to the end of
// the screen, the messages that came meanwhile, then the table again.
void redraw(const std::vector<std::string>& lines, size_t* drawn) {
  if (*drawn > 0) std::printf("\x1b[%dA\r\x1b[J", static_cast<int>(*drawn));
  std::fflush(stdout);
  flushDeferredMessages();
  for (const std::string& line : lines) std::printf("%s\x1b[K\n", line.c_str());
  std::fflush(stdout);
  *drawn = lines.size();
}

void printStatistics(const std::vector<PolledTag>& tags, long rounds, bool json) {
  if (!json) {
    std::printf("\nstatistics after %ld round%s (latency of every read, failed ones included)\n", rounds,
                rounds == 1 ? "" : "s");
    std::printf("%-12s %7s %7s %9s %11s %9s %9s %9s %9s\n", "TAG", "READS", "ERRORS", "FAILURES", "RECONNECTS", "MIN ms",
                "MEDIAN ms", "P99 ms", "MAX ms");
  }
  for (const PolledTag& each : tags) {
    std::vector<double> sorted = each.latencies;
    std::sort(sorted.begin(), sorted.end());
    const double low = sorted.empty() ? 0 : sorted.front();
    const double high = sorted.empty() ? 0 : sorted.back();
    if (json) {
      JsonLine()
          .text("cmd", "stats")
          .text("tag", each.tag.text)
          .number("reads", each.reads)
          .number("errors", each.errors)
          .number("failures", each.failures)
          .number("reconnects", each.reconnects)
          .real("minMs", low)
          .real("medianMs", percentile(sorted, 50))
          .real("p99Ms", percentile(sorted, 99))
          .real("maxMs", high)
          .print();
    } else {
      std::printf("%-12s %7ld %7ld %9ld %11ld %9.1f %9.1f %9.1f %9.1f\n", each.tag.text.c_str(), each.reads, each.errors,
                  each.failures, each.reconnects, low, percentile(sorted, 50), percentile(sorted, 99), high);
    }
  }
  std::fflush(stdout);
}

int runPoll(Options& options) {
  if (options.args.empty()) return usageError(options, "poll needs at least one TAG");
  std::string stations;
  if (const int status = stationFileText(options, &stations)) return status;
  DriverHost host;
  if (const int status = loadHost(options, &host)) return status;
  std::vector<PolledTag> tags(options.args.size());
  for (size_t i = 0; i < tags.size(); ++i)
    if (const int status = prepareTag(options, host, options.args[i], options.count, &tags[i].tag)) return status;
  if (const int status = openSession(options, host, stations)) return status;

  const bool live = !options.json && shimStdoutIsTerminal();
  if (live) shimEnableTerminalControls();
  messageSink.deferred = live;
  std::signal(SIGINT, onInterrupt);
  size_t drawn = 0;
  int32_t worst = DRV_OK;
  long round = 0;
  using Clock = std::chrono::steady_clock;
  if (live) redraw(tableLines(tags, round, options.format), &drawn);

  while (!interrupted && (options.rounds == 0 || round < options.rounds)) {
    const Clock::time_point roundStart = Clock::now();
    ++round;
    for (PolledTag& each : tags) {
      if (interrupted) break;
      std::vector<uint16_t> values;
      const Clock::time_point start = Clock::now();
      const int32_t result = hostRead(host, each.tag.fields, each.tag.check.bitTag, std::max(options.count, 1), &values);
      each.lastMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      each.latencies.push_back(each.lastMs);
      each.lastResult = result;
      ++each.reads;
      if (result == DRV_OK) each.values = values;
      if (result == DRV_ERROR) ++each.errors;
      if (result != DRV_OK && result != DRV_ERROR) ++each.failures;
      if (exitStatusFor(result) > exitStatusFor(worst)) worst = result;

      if (options.json) {
        JsonLine line;
        line.text("cmd", "poll").number("round", round);
        tagFields(line, each.tag).text("result", resultName(result)).number("code", result).real("ms", each.lastMs);
        if (result == DRV_OK) line.words("values", values, options.format).texts("text", shownValues(each.tag, values, options.format));
        line.print();
      } else if (!live) {
        const std::string value = result == DRV_OK ? joined(shownValues(each.tag, values, options.format)) : "-";
        std::printf("%s %-12s %-20s %8.1f ms  %s\n", timeOfDay().c_str(), each.tag.text.c_str(), value.c_str(),
                    each.lastMs, resultName(result).c_str());
        std::fflush(stdout);
      }

      // A read that got no reply: rebuild the station's link, as a host may.
      if (options.reconnect && result == DRV_FAIL) {
        const int32_t reconnected = hostReconnect(host, each.tag.fields.station);
        ++each.reconnects;
        if (options.json)
          JsonLine().text("cmd", "reconnect").number("station", each.tag.fields.station)
              .text("result", resultName(reconnected)).number("code", reconnected).print();
        else if (!live)
          std::printf("%s reconnect station %.2d: %s\n", timeOfDay().c_str(), static_cast<int>(each.tag.fields.station),
                      resultName(reconnected).c_str());
      }
      if (live) redraw(tableLines(tags, round, options.format), &drawn);
    }
    if (options.rounds != 0 && round >= options.rounds) break;
    // Wait out the rest of the interval in short steps, so that an
    // interrupt ends the poll at once.
    const Clock::time_point next = roundStart + std::chrono::milliseconds(options.intervalMs);
    while (!interrupted && Clock::now() < next) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      shimSleepMs(static_cast<int>(std::min<long long>(std::max<long long>(left, 1), 20)));
    }
  }
  hostClose(host);
  if (live) {
    redraw(tableLines(tags, round, options.format), &drawn);
    messageSink.deferred = false;
  }
  printStatistics(tags, round, options.json);
  return exitStatusFor(worst);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int parsed = parseCommandLine(argc, argv, &options);
  if (parsed != 0) return parsed < 0 ? 0 : parsed;
  if (options.help) {
    printHelp(options.sub);
    return 0;
  }
  const SubCommand* sub = findSub(options.sub);
  if (sub == nullptr) {
    printHelp(0);
    return EXIT_USAGE;
  }
  return sub->run(options);
}
