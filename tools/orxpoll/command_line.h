// orxpoll's command line: the sub-commands, the options and where each is
// admitted, the parse (by CLI11), the help texts and the exit statuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"

// Exit statuses besides the driver's results (0 DRV_OK, 1 DRV_ERROR,
// 2 DRV_FAIL), numbered as sysexits.h numbers them.
constexpr int EXIT_USAGE = 64;          // EX_USAGE: a command line orxpoll cannot act on
constexpr int EXIT_HOST_LIBRARY = 69;   // EX_UNAVAILABLE: the host library the driver imports is missing
constexpr int EXIT_CANNOT_CREATE = 73;  // EX_CANTCREAT: the --pcap file cannot be created
constexpr int EXIT_INTERRUPTED = 130;   // 128 + SIGINT: a second Ctrl-C
constexpr int EXIT_TERMINATED = 143;    // 128 + SIGTERM

// Sub-commands, as bits so that each option can say where it is admitted.
enum : unsigned {
  SUB_DESCRIBE = 1u << 0,
  SUB_CHECK = 1u << 1,
  SUB_READ = 1u << 2,
  SUB_WRITE = 1u << 3,
  SUB_POLL = 1u << 4,
  SUB_RECONNECT = 1u << 5,
  SUB_STATIONS = 1u << 6,
  SUB_ALL = 0x7F,
  SUB_WITH_OPEN = SUB_READ | SUB_WRITE | SUB_POLL | SUB_RECONNECT,
  SUB_WITH_VALUES = SUB_READ | SUB_WRITE | SUB_POLL,
};

enum class Charset { Auto, Utf8, Cp437 };

struct Options {
  unsigned sub = 0;                   // the sub-command's bit; 0 before it is known
  std::vector<std::string> args;      // positional arguments after the sub-command
  std::string driverPath;             // --driver
  std::string stationsFile;           // --stations
  std::vector<std::string> stations;  // --station NN=ADDR, in order, as given
  bool allStations = false;           // --all-stations
  int timeoutMs = 1000;               // --timeout
  ValueFormat format = ValueFormat::Dec;
  bool swapWords = false;  // --swap-words: the low half of a two-word value first
  bool swapBytes = false;  // --swap-bytes: the bytes of each word of a two-word value swapped
  bool json = false;
  Charset charset = Charset::Auto;
  bool bit = false;        // --bit
  int blockLength = 0;     // --block LEN; 0 for none
  int count = 0;           // -n COUNT; 0 for none
  int intervalMs = 1000;   // --interval
  int rounds = 0;          // --count; 0 until interrupted
  bool reconnect = false;  // --reconnect
  bool connect = false;    // --connect (stations)
  std::string pcapFile;    // --pcap
  bool help = false;
};

// Fills options from argv. 0 when orxpoll may go on; -1 after --version
// (printed); otherwise the exit status of a usage error (reported).
int parseCommandLine(int argc, char** argv, Options* options);

// Reports a usage error on standard error, with a pointer to the help;
// returns EXIT_USAGE.
int usageError(const Options& options, const std::string& message);

// The help of one sub-command (its bit), or the overview for 0.
void printHelp(unsigned subBit);

// The name of a sub-command's bit ("read"); "" for none.
const char* subCommandName(unsigned subBit);

// Runs the sub-command of the options; EXIT_USAGE when there is none.
int runSubCommand(Options& options);

// A decimal integer from low to high, the whole text.
bool parseInt(const std::string& text, long low, long high, int* out);

// A word to write: decimal 0 to 65535, negative down to -32768 (two's
// complement), 0x hexadecimal or 0b binary.
bool parseWord(const std::string& text, uint16_t* out);
