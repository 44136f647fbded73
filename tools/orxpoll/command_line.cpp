// The command line as tables: one row per sub-command, one row per option
// with where it is admitted and the routine that takes its value. CLI11
// parses by them; the help texts are orxpoll's own, from the same rows.

#include "command_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "station_lines.h"
#include "tag_syntax.h"

namespace {

// The release it comes with (the top CMakeLists.txt numbers it once).
const char* const ORXPOLL_VERSION = "orxpoll " ORX_VERSION;

constexpr long SHORTEST_TIMEOUT_MS = 100;        // the driver takes anything shorter as unset, and waits 2000 ms
constexpr long LONGEST_TIMEOUT_MS = 20000000;    // 2,000,000 units of 10 ms: far inside the driver's 32 bits
constexpr long LONGEST_CONNECT_WAIT_MS = 60000;  // stations --connect: a minute is past any TCP connect's retries

// ---------------------------------------------------------------- sub-commands

struct SubCommand {
  // Both the word typed on the command line and the name used in messages and help; it is matched
  // in full, case included.
  const char* name;
  // A mask bit of its own, so that an option can list several commands in one number and be tested
  // with a single &.
  unsigned bit;
  int (*run)(Options& options);
  const char* synopsis;
  const char* about;
};

// Parsing, dispatch and help all walk this table, so a row here makes a command known to all
// three. The order of rows is the order in the general help.
constexpr SubCommand SUB_COMMANDS[] = {
    {"describe", SUB_DESCRIBE, runDescribe, "describe", "the driver's description and banner (CMD_DESCRIBE)"},
    {"check", SUB_CHECK, runCheck, "check TAG... [--bit] [--block LEN]",
     "check tags (CMD_CHECK_ADDRESS, or CMD_CHECK_BLOCK with --block), show the split fields and whether a read "
     "or write of the tag can be sent"},
    {"read", SUB_READ, runRead, "read TAG [-n COUNT]", "read a word, a bit or a block of words"},
    {"write", SUB_WRITE, runWrite, "write TAG VALUE...",
     "write a word, a bit (tag with a bit number) or several words from the tag on"},
    {"poll", SUB_POLL, runPoll, "poll TAG... [--interval MS] [--count N] [--reconnect]",
     "read tags repeatedly; a live table on a terminal, one line per read otherwise; statistics at the end"},
    {"reconnect", SUB_RECONNECT, runReconnect, "reconnect STATION",
     "open, then rebuild one station's link (CMD_RECONNECT)"},
    {"stations", SUB_STATIONS, runStations, "stations [FILE] [--connect]",
     "each line of a station file as the driver reads it, with warnings; --connect tries each module once"},
};

// Gives null for a bit without a row. Callers rely on that while no command has been named and
// options.sub is still 0: they fall back to the general help or a shorter hint.
const SubCommand* findSub(unsigned bit) {
  for (const SubCommand& sub : SUB_COMMANDS)
    if (sub.bit == bit) return &sub;
  return nullptr;
}

// ---------------------------------------------------------------- option values

// Each takes an option's value into the options; "" when it is good,
// otherwise what is wrong with it.
using Apply = std::string (*)(const std::string& value, Options* options);

std::string badValue(const std::string& value, const char* name) { return "bad value '" + value + "' for " + name; }

std::string applyDriver(const std::string& value, Options* options) {
  // Stored before it is judged; an empty value, as from --driver=, still ends the run through the
  // returned message.
  options->driverPath = value;
  return value.empty() ? badValue(value, "--driver") : "";
}

std::string applyStations(const std::string& value, Options* options) {
  options->stationsFile = value;
  return value.empty() ? badValue(value, "--stations") : "";
}

// NN=ADDR: a station 1 to 90 (one or two digits) and a dotted IPv4
// address, nothing else: the driver connects to no name and no port.
std::string applyStation(const std::string& value, Options* options) {
  const size_t equals = value.find('=');
  int number = 0;
  uint32_t address = 0;
  if (equals == std::string::npos || equals > 2 || !parseInt(value.substr(0, equals), 1, 90, &number) ||
      !parseDottedIpv4(value.substr(equals + 1), &address))
    return "--station takes NN=ADDR with NN from 01 to 90 and a dotted IPv4 address (four numbers 0 to 255), "
           "not '" +
           value + "'";
  options->stations.push_back(value);
  return "";
}

std::string applyTimeout(const std::string& value, Options* options) {
  int ms = 0;
  // For stations --connect it is orxpoll's own wait for each connection,
  // not the driver's: any wait from 1 ms (50 is the one the driver's open
  // judges by) to a minute.
  if (options->sub == SUB_STATIONS) {
    if (!parseInt(value, 1, LONGEST_CONNECT_WAIT_MS, &options->timeoutMs))
      return "--timeout for stations --connect takes milliseconds from 1 to 60000, not '" + value + "'";
    return "";
  }
  if (parseInt(value, 1, SHORTEST_TIMEOUT_MS - 1, &ms))
    return "--timeout " + value +
           " is below the driver's floor of 100 ms: the driver would take it as unset and "
           "wait 2000 ms; give 100 or more";
  if (!parseInt(value, SHORTEST_TIMEOUT_MS, LONGEST_TIMEOUT_MS, &options->timeoutMs))
    return "--timeout takes milliseconds from 100 to 20000000, not '" + value + "'";
  return "";
}

std::string applyFormat(const std::string& value, Options* options) {
  static const std::pair<const char*, ValueFormat> FORMATS[] = {
      {"dec", ValueFormat::Dec},       {"hex", ValueFormat::Hex},     {"bin", ValueFormat::Bin},
      {"signed", ValueFormat::Signed}, {"float", ValueFormat::Float}, {"int32", ValueFormat::Int32},
      {"uint32", ValueFormat::Uint32}};
  for (const auto& [text, format] : FORMATS)
    if (value == text) return options->format = format, "";
  return badValue(value, "--format");
}

std::string applyCharset(const std::string& value, Options* options) {
  static const std::pair<const char*, Charset> CHARSETS[] = {
      {"auto", Charset::Auto}, {"utf8", Charset::Utf8}, {"cp437", Charset::Cp437}};
  for (const auto& [text, charset] : CHARSETS)
    if (value == text) return options->charset = charset, "";
  return badValue(value, "--charset");
}

std::string applyJson(const std::string&, Options* options) { return options->json = true, ""; }
std::string applyBit(const std::string&, Options* options) { return options->bit = true, ""; }
std::string applyAllStations(const std::string&, Options* options) { return options->allStations = true, ""; }
std::string applyReconnect(const std::string&, Options* options) { return options->reconnect = true, ""; }
std::string applyConnect(const std::string&, Options* options) { return options->connect = true, ""; }
std::string applyHelp(const std::string&, Options* options) { return options->help = true, ""; }
std::string applySwapWords(const std::string&, Options* options) { return options->swapWords = true, ""; }
std::string applySwapBytes(const std::string&, Options* options) { return options->swapBytes = true, ""; }

// The driver's block check admits any length up to 250, 0 and negative ones
// included, though no read or write can use those: they are refused here.
// Longer ones go to the driver, whose check rejects them.
std::string applyBlock(const std::string& value, Options* options) {
  // The upper limit is the largest 32-bit int, so the conversion inside parseInt loses nothing.
  if (!parseInt(value, 1, 2147483647L, &options->blockLength))
    return "--block takes a length of 1 word or more, not '" + value + "' (the driver's check admits up to 250)";
  return "";
}

// Up to 250 words make a block the driver admits; a longer one is left to
// the driver's block check to refuse, as for a host.
std::string applyCount(const std::string& value, Options* options) {
  if (!parseInt(value, 1, 65535, &options->count)) return "-n takes a word count from 1 on, not '" + value + "'";
  return "";
}

std::string applyInterval(const std::string& value, Options* options) {
  // 0 is allowed and leaves no set time between round starts; the upper limit is one hour.
  return parseInt(value, 0, 3600000, &options->intervalMs) ? "" : badValue(value, "--interval");
}

std::string applyRounds(const std::string& value, Options* options) {
  return parseInt(value, 1, 2147483647L, &options->rounds) ? "" : badValue(value, "--count");
}

std::string applyPcap(const std::string& value, Options* options) {
  options->pcapFile = value;
  return value.empty() ? badValue(value, "--pcap") : "";
}

struct OptionRule {
  const char* name;       // as typed
  const char* valueName;  // null for a flag
  unsigned admittedBy;    // sub-commands that take it
  Apply apply;
  const char* help;
};

constexpr OptionRule OPTION_RULES[] = {
    {"--driver", "PATH", SUB_ALL & ~SUB_STATIONS, applyDriver,
     "driver library (default: the one next to orxpoll); its host library is looked for beside it first"},
    {"--stations", "FILE", SUB_WITH_OPEN, applyStations, "station file in the orxTIP.int format (read, never written)"},
    {"--station", "NN=ADDR", SUB_WITH_OPEN, applyStation, "one station, e.g. 03=127.0.0.3; repeatable"},
    {"--all-stations", nullptr, SUB_WITH_OPEN, applyAllStations,
     "open every station of the file, as a host does (default: only the stations the command needs)"},
    {"--timeout", "MS", SUB_WITH_OPEN | SUB_STATIONS, applyTimeout,
     "reply time-out, 100 ms or more, rounded up to 10 ms (default 1000); for stations --connect, orxpoll's own "
     "wait for each connection, 1 ms or more"},
    {"--format", "dec|hex|bin|signed|float|int32|uint32", SUB_CHECK | SUB_WITH_VALUES, applyFormat,
     "how values are shown and written (default dec); float, int32 and uint32 take two words each"},
    {"--swap-words", nullptr, SUB_WITH_VALUES, applySwapWords,
     "two-word values: low word at the tag's element (default: high word first, as V-memory holds them)"},
    {"--swap-bytes", nullptr, SUB_WITH_VALUES, applySwapBytes, "two-word values: the two bytes of each word swapped"},
    {"--json", nullptr, SUB_ALL, applyJson, "one JSON object per line per result, each with its time"},
    {"--charset", "auto|utf8|cp437", SUB_DESCRIBE, applyCharset,
     "banner characters (default auto: UTF-8 for a UTF-8 terminal)"},
    {"--bit", nullptr, SUB_CHECK | SUB_WITH_VALUES, applyBit,
     "bit tag (tagKind 6) of V or 1 to 4; read, write and poll also take a tag with a bit number as one"},
    {"--block", "LEN", SUB_CHECK, applyBlock,
     "block check (CMD_CHECK_BLOCK) with this length, 1 or more (the driver admits up to 250)"},
    {"-n", "COUNT", SUB_READ | SUB_POLL, applyCount,
     "read COUNT words from the tag on (poll: from each tag on; a block tag: the driver admits up to 250)"},
    {"--interval", "MS", SUB_POLL, applyInterval, "time from one round's start to the next (default 1000)"},
    {"--count", "N", SUB_POLL, applyRounds, "rounds to poll (default: until interrupted)"},
    {"--reconnect", nullptr, SUB_POLL, applyReconnect, "CMD_RECONNECT for a station after a read that failed"},
    {"--pcap", "FILE", SUB_WITH_VALUES, applyPcap,
     "capture file of each read's and write's last attempt (request and reply), for Wireshark"},
    {"--connect", nullptr, SUB_STATIONS, applyConnect, "try to connect to each module once and show the time it took"},
    {"--help", nullptr, SUB_ALL, applyHelp, "this help"},
};

const OptionRule* findOption(const std::string& name) {
  for (const OptionRule& each : OPTION_RULES)
    if (name == each.name) return &each;
  return nullptr;
}

// ---------------------------------------------------------------- parsing

// What orxpoll refuses in a value or where an option is given, thrown out
// of the parse to become the usage error.
struct Refusal {
  std::string message;
};

// A sub-command's options in CLI11: those it admits with their checks; the
// others too, hidden from its help, so that each is said not to apply
// rather than unknown, before its value is judged. Each is taken as it is
// parsed, so that problems are reported in the order given.
void addOptions(CLI::App* app, unsigned bit, Options* options) {
  for (const OptionRule& row : OPTION_RULES) {
    if (row.apply == applyHelp) continue;  // CLI11's help flag
    const bool admitted = (row.admittedBy & bit) != 0;
    auto take = [rule = &row, admitted, bit, options](const std::string& value) {
      if (!admitted) throw Refusal{std::string(rule->name) + " does not apply to '" + subCommandName(bit) + "'"};
      const std::string problem = rule->apply(value, options);
      if (!problem.empty()) throw Refusal{problem};
    };
    CLI::Option* option = nullptr;
    if (row.valueName != nullptr) {
      option = app->add_option_function<std::string>(row.name, take);
    } else {
      option = app->add_flag_callback(row.name, [take] { take(""); });
      option->disable_flag_override();
    }
    option->trigger_on_parse()->group(admitted ? "options" : "");
  }
}

// CLI11's count of values that do not fit: a flag given one, or an option
// given none at the end of the line.
std::string mismatch(int argc, char** argv, const char* fallback) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    const OptionRule* rule = findOption(arg.substr(0, equals));
    if (equals != std::string::npos && rule != nullptr && rule->valueName == nullptr)
      return std::string(rule->name) + " takes no value";
  }
  const OptionRule* last = findOption(argv[argc - 1]);
  if (last != nullptr && last->valueName != nullptr)
    return std::string(last->name) + " needs a value (" + last->valueName + ")";
  return fallback;
}

// An argument that starts with '-' is an option, except a negative number
// (a value to write) and a lone '-'.
bool looksLikeOption(const std::string& arg) {
  // -5 is a value and -n an option. The cast is needed because isdigit is undefined for a negative
  // char, which a byte above 127 can be.
  return arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]));
}

// What CLI11 left over, before the command (the top's) or in it; "" for
// nothing.
std::string leftOver(const CLI::App& app, const CLI::App* sub) {
  for (const CLI::App* level : {&app, sub}) {
    if (level == nullptr || level->remaining().empty()) continue;
    const std::string arg = level->remaining().front();
    const std::string name = arg.substr(0, arg.find('='));
    if (!looksLikeOption(arg)) return (level == &app ? "unknown command '" : "unexpected argument '") + arg + "'";
    if (level == &app && findOption(name) != nullptr) return "'" + name + "' goes after the command";
    return "unknown option '" + name + "'";
  }
  return "";
}

}  // namespace

int parseCommandLine(int argc, char** argv, Options* options) {
  CLI::App app;
  app.allow_extras()->require_subcommand(0, 1)->set_help_flag("-h,--help");
  const auto version = [](CLI::App* level) {
    level->add_flag_callback("--version", [] { throw CLI::CallForVersion(); })->trigger_on_parse();
  };
  version(&app);
  CLI::App* given = nullptr;
  for (const SubCommand& each : SUB_COMMANDS) {
    CLI::App* sub = app.add_subcommand(each.name, each.about);
    sub->allow_extras()->set_help_flag("-h,--help");
    sub->preparse_callback([options, bit = each.bit, sub, &given](size_t) {
      options->sub = bit;
      given = sub;
    });
    version(sub);
    sub->add_option("args", options->args);
    addOptions(sub, each.bit, options);
  }
  // After "--" everything is the command's argument (a value that starts
  // with '-'); CLI11 would end the command there and hand the rest back to
  // the top, so the rest is kept from it.
  int ended = 1;
  while (ended < argc && std::string(argv[ended]) != "--") ++ended;
  try {
    app.parse(ended, argv);
  } catch (const CLI::CallForHelp&) {
    options->help = true;
  } catch (const CLI::CallForVersion&) {
    std::printf("%s\n", ORXPOLL_VERSION);
    return -1;
  } catch (const Refusal& refusal) {
    return usageError(*options, refusal.message);
  } catch (const CLI::ArgumentMismatch& error) {
    return usageError(*options, mismatch(ended, argv, error.what()));
  } catch (const CLI::ParseError& error) {
    return usageError(*options, error.what());
  }
  const std::string problem = leftOver(app, given);
  if (!problem.empty()) return usageError(*options, problem);
  if (ended + 1 < argc && given == nullptr) return usageError(*options, "the command comes before '--'");
  for (int i = ended + 1; i < argc; ++i) options->args.push_back(argv[i]);
  return 0;
}

// Returns the exit status so that callers can report and leave in one statement. Options may be
// incomplete at this point; only the command matters, and it may still be unset.
int usageError(const Options& options, const std::string& message) {
  std::fprintf(stderr, "orxpoll: %s\n", message.c_str());
  const SubCommand* sub = findSub(options.sub);
  // The space belongs to the command name, so the hint reads 'orxpoll read --help' with a command
  // and 'orxpoll --help' without one. The temporary string lives until the call has finished.
  std::fprintf(stderr, "try 'orxpoll %s--help'\n", sub != nullptr ? (std::string(sub->name) + " ").c_str() : "");
  return EXIT_USAGE;
}

const char* subCommandName(unsigned subBit) {
  const SubCommand* sub = findSub(subBit);
  // Gives an empty text instead of null, so the result can be joined into messages directly.
  return sub != nullptr ? sub->name : "";
}

int runSubCommand(Options& options) {
  const SubCommand* sub = findSub(options.sub);
  // A call without a command prints the general help but still counts as a usage error in the exit
  // status.
  if (sub == nullptr) {
    printHelp(0);
    return EXIT_USAGE;
  }
  return sub->run(options);
}

void printHelp(unsigned subBit) {
  const SubCommand* sub = findSub(subBit);
  if (sub == nullptr) {
    std::printf(
        "usage: orxpoll COMMAND [OPTIONS]\n\n"
        "The engineer's host for the orxTIP driver: loads the driver library, checks\n"
        "tags and reads, writes and polls PLCs through OrxMain, as a SCADA host does.\n\n"
        "commands:\n");
    for (const SubCommand& each : SUB_COMMANDS) std::printf("  %s\n      %s\n", each.synopsis, each.about);
    std::printf(
        "\n'orxpoll COMMAND --help' lists the options of a command; --version the version.\n"
        "Exit status: 0 DRV_OK, 1 DRV_ERROR, 2 DRV_FAIL (or driver not loadable), 64 usage error,\n"
        "69 host library missing, 73 capture file not creatable, 130/143 interrupted/terminated.\n"
        "The driver's messages go to standard error with time, level and the tag of the call.\n\n%s\n",
        TAG_SYNTAX_SUMMARY);
    return;
  }
  std::printf("usage: orxpoll %s [OPTIONS]\n\n%s\n\noptions:\n", sub->synopsis, sub->about);
  for (const OptionRule& option : OPTION_RULES) {
    if ((option.admittedBy & subBit) == 0) continue;
    const std::string left = std::string(option.name) + (option.valueName ? std::string(" ") + option.valueName : "");
    std::printf("  %-28s %s\n", left.c_str(), option.help);
  }
  if ((subBit & SUB_WITH_OPEN) != 0)
    std::printf(
        "\nStations come from --stations, --station, or else ./orxTIP.int; orxpoll hands the\n"
        "driver the lines of the stations the command needs (all with --all-stations)\n"
        "through a private temporary folder and writes nothing here.\n");
  if ((subBit & (SUB_CHECK | SUB_WITH_VALUES)) != 0) std::printf("\n%s\n", TAG_SYNTAX_SUMMARY);
}

// Succeeds only if the whole text is one decimal number within the limits, both included. On
// failure out keeps its old value, so a default survives a bad option.
bool parseInt(const std::string& text, long low, long high, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use: "12x" stops at x, and "abc" stops at the
  // start, so both fail the end test. Empty text would pass it as 0, hence the separate check
  // above.
  if (*end != '\0' || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

bool parseWord(const std::string& text, uint16_t* out) {
  int base = 10;
  std::string digits = text;
  // Needs a character after the prefix; a bare "0x" stays decimal and fails at the x. A leading
  // zero alone changes nothing: 010 is ten, not eight.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) base = 16;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) base = 2;
  if (base != 10) digits = text.substr(2);
  // Signs are limited to a minus in decimal, so 0x-1 and +5 are refused although strtol would take
  // them.
  if (digits.empty() || digits[0] == '+' || (base != 10 && digits[0] == '-')) return false;
  char* end = nullptr;
  const long value = std::strtol(digits.c_str(), &end, base);
  // The range is tested before the cast, which keeps only 16 bits: 70000 would otherwise be stored
  // as 4464. Within the range the cast maps -32768 to 32768 and -1 to 65535.
  if (*end != '\0' || value < -32768 || value > 65535) return false;
  *out = static_cast<uint16_t>(value);
  return true;
}
