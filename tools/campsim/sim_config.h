// The simulator's text inputs, shared by the command line and the tests:
// station files (the driver's rules), --station, --fault and --animate
// arguments, and the memory file. The grammars are in README.md.
// Every parser returns false with a one-line reason in error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "campsim.h"

namespace campsim {

struct StationLine {
  int station;          // 1 to 90
  std::string address;  // up to 15 characters, possibly empty
};

// The station lines of an orxTIP.int text, read as the driver reads them:
// bytes 0x20 and below and 0x80 and up are dropped, the first two retained
// characters give the number (modulo 256), the third is skipped, the next
// fifteen are the address; a last line without a line feed needs ten
// retained characters. Lines whose number is not 1 to 90 are left out.
std::vector<StationLine> stationFileLines(const std::string& text);

// "03=127.0.0.3"; one digit names the station too ("3=127.0.0.3"), as
// orxpoll's --station takes it.
bool parseStationSpec(const std::string& argText, int& station, std::string& address, std::string& error);

// "SS:KIND[=VALUE][@N][%P]", e.g. "04:delay=3000", "05:error=0042@2",
// "06:delay=100-400", "07:badgroup=  12": the behaviour that one option
// gives its station ("SS:noecho" alone: no fault, echoless; "SS:nowriteecho"
// alone: no fault, echolessWrites). An address rule, "SS:error[=CODE]@RANGE"
// or "SS:readonly[=CODE][@RANGE]", gives a behaviour of no fault and that
// one rule.
bool parseFaultSpec(const std::string& argText, int& station, Behaviour& behaviour, std::string& error);
// One --fault on top of what earlier ones gave the same station
// (behaviours[station], created when missing): "noecho" sets echoless and
// "nowriteecho" echolessWrites, each keeping the fault as it stands; any
// other kind replaces the fault, its values and suffixes, and keeps both
// flags and the address rules; an address rule is added after the
// station's earlier ones.
bool addFaultSpec(const std::string& argText, std::map<int, Behaviour>& behaviours, std::string& error);

// An address rule's range as --fault writes it after "@": "V10240-",
// "V100-199", "WX5", "X" (every element); "all memory" for no type.
std::string ruleRange(const AddressRule& rule);

// The --fault name of a kind ("noreply", "delay", ...).
const char* faultName(Fault fault);
// A behaviour as the --fault texts that give it, joined by ", "
// ("delay=200-800%30, noecho"); "none" for none.
std::string describeBehaviour(const Behaviour& behaviour);

// --remap's loopback block: every served address keeps its low 32 - bits
// bits and takes the block's high ones, so 192.168.1.10 under
// 127.81.1.0/24 is served on 127.81.1.10. The block lies in 127.0.0.0/8
// (bits 8 to 32), so whatever is mapped is served on loopback only.
struct Remap {
  uint32_t block = 0;  // host byte order, the bits past the prefix 0
  int bits = 0;        // prefix length
};
bool parseRemap(const std::string& text, Remap& remap, std::string& error);
uint32_t remapAddress(const Remap& remap, uint32_t address);

// A word's value as orxpoll write takes it: decimal 0 to 65535, negative
// down to -32768 (two's complement), 0x hexadecimal or 0b binary.
bool parseWordValue(const std::string& text, uint16_t& value);

// A live value: one word that changes on every tick of the animation timer.
struct Animation {
  enum Kind { Counter, Ramp, Toggle, Random };
  int station = 0;
  char memoryType = 'V';
  int32_t element = 0;
  Kind kind = Counter;
  int32_t step = 1;        // Counter: added each tick (may be negative); Ramp: rise per tick
  int32_t low = 0;         // Ramp, Random: lowest value
  int32_t high = 65535;    // Ramp, Random: highest value
  uint16_t mask = 0x0001;  // Toggle: bits flipped each tick
  int32_t position = -1;   // Ramp: the value written last, -1 before the first tick
};

// "SSLE:counter[:STEP]", ":ramp:LOW:HIGH:STEP", ":toggle[:MASK]",
// ":random[:LOW:HIGH]"; e.g. "03V100:counter", "03V101:ramp:0:1000:50".
bool parseAnimateSpec(const std::string& argText, Animation& animation, std::string& error);

// One tick of an animation: writes the next value into the simulator.
// draw gives Random its numbers (any 32-bit source).
void animateTick(Animation& animation, Simulator& simulator, uint32_t draw);

// "SS L ELEMENT": two-digit station, memory type letter, decimal element,
// blanks allowed between the three; parsing starts at pos and leaves pos
// after the element.
bool parseWordAddress(const std::string& text, size_t& pos, int& station, char& memoryType, int32_t& element,
                      std::string& error);

// The memory file: lines "03 V100 = 0x1234" (one or more values, decimal
// 0x hex or 0b binary, negative down to -32768; for consecutive
// elements), "#" comments, blank lines.
bool loadMemoryText(const std::string& text, Simulator& simulator, std::string& error);
std::string memoryText(const Simulator& simulator);

// Reads a regular file whole. Anything else (a FIFO, a device, a folder) is
// refused before it is opened, as the driver refuses it for its station
// file: opening a FIFO would wait for a writer.
bool readTextFile(const std::string& path, std::string& text, std::string& error);
bool writeTextFile(const std::string& path, const std::string& text, std::string& error);
// Whether path can be written later: its folder exists, and the file can be
// created (it is removed again) or opened for writing (its contents stay).
// The reason names the missing folder when that is what is wrong.
bool checkWritableFile(const std::string& path, std::string& error);

}  // namespace campsim
