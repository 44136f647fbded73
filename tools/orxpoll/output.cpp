// Formats, result names, the code page 437 table and JSON lines.

#include "output.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "entry/driver_api.h"

// Turns driver words, driver results, code page 437 text and JSON fields into the text orxpoll
// shows. Names and meanings of results come from one table, so they stay in step. A JsonLine
// gathers its fields in a string that stays open: key puts the brace or comma before each field,
// and print closes a copy after adding the time. Both time functions share one helper that reads
// the clock once per call, so their seconds and milliseconds belong together.
std::string formatWord(uint16_t word, ValueFormat format) {
  char text[24];
  switch (format) {
    case ValueFormat::Hex:
      std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
      return text;
    case ValueFormat::Bin: {
      std::string bits = "0b";
      // Going down from bit 15 keeps the leading zeros, so the text has 16 digits for each word: 5
      // gives 0b0000000000000101.
      for (int bit = 15; bit >= 0; --bit) bits += ((word >> bit) & 1) ? '1' : '0';
      return bits;
    }
    case ValueFormat::Signed:
      // The inner cast reads the same 16 bits as two's complement: 65535 prints as -1 and 32768 as
      // -32768.
      std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int16_t>(word)));
      return text;
    // Decimal leaves the switch for the print after it, which also serves a format value outside
    // the enumerators, so the function has a result on every path.
    case ValueFormat::Dec:
      break;
  }
  std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(word));
  return text;
}

namespace {

struct ResultRow {
  int32_t code;
  const char* name;
  const char* meaning;
};

// The first row with a matching code wins, so codes must differ. A result without a row still
// prints, through the fallbacks of resultName and resultMeaning.
constexpr ResultRow Results[] = {
    {DRV_OK, "DRV_OK", "done"},
    {DRV_ERROR, "DRV_ERROR", "refused by the driver or by the PLC"},
    {DRV_FAIL, "DRV_FAIL", "not carried out: no reply, no station file or no link"},
};

// Gives nullptr for a code without a row, and each caller supplies its own fallback. The pointer
// refers to the constant table, so it stays valid.
const ResultRow* findResult(int32_t result) {
  for (const ResultRow& row : Results)
    if (row.code == result) return &row;
  return nullptr;
}

// Code page 437, 0x80 to 0xFF, as Unicode code points.
constexpr uint16_t Cp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0 shades, box drawing
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8 blocks
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // 0xF8
};

// Writes one, two or three bytes, enough up to 0xFFFF, which covers the 16-bit table above. 0x00E9
// becomes C3 A9 and 0x2500 becomes E2 94 80. A larger point would need a fourth byte, which this
// does not write.
void appendUtf8(std::string* out, uint32_t point) {
  if (point < 0x80) {
    *out += static_cast<char>(point);
  } else if (point < 0x800) {
    *out += static_cast<char>(0xC0 | (point >> 6));
    *out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (point >> 12));
    *out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// Bytes from 0x80 up pass through unchanged, so the text must already be UTF-8 for the line to be
// valid JSON.
std::string jsonQuoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte from 0x80 up is negative and would pass the test for control
    // characters below. The unsigned copy prevents that.
    const unsigned char code = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (code < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string resultName(int32_t result) {
  if (const ResultRow* row = findResult(result)) return row->name;
  return "result " + std::to_string(result);
}

const char* resultMeaning(int32_t result) {
  const ResultRow* row = findResult(result);
  return row != nullptr ? row->meaning : "a result the driver never gives";
}

// Any code besides DRV_OK and DRV_ERROR ends as 2, unknown ones included, so an unexpected result
// cannot look like success.
int exitStatusFor(int32_t result) {
  if (result == DRV_OK) return 0;
  if (result == DRV_ERROR) return 1;
  return 2;
}

std::string cp437ToUtf8(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // The index into the table must not be negative, hence the unsigned copy: byte 0x82 gives
    // index 2, which is 0x00E9.
    const unsigned char code = static_cast<unsigned char>(c);
    appendUtf8(&out, code < 0x80 ? code : Cp437High[code - 0x80]);
  }
  return out;
}

// An empty body marks the first field, which brings the opening brace; later ones bring a comma.
// The value must be appended right after this call.
void JsonLine::key(const char* name) {
  body_ += body_.empty() ? "{" : ",";
  body_ += jsonQuoted(name) + ":";
}

JsonLine& JsonLine::text(const char* name, const std::string& value) {
  key(name);
  body_ += jsonQuoted(value);
  return *this;
}

JsonLine& JsonLine::number(const char* name, long long value) {
  key(name);
  body_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::real(const char* name, double value) {
  key(name);
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  body_ += text;
  return *this;
}

JsonLine& JsonLine::flag(const char* name, bool value) {
  key(name);
  body_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::words(const char* name, const std::vector<uint16_t>& values, ValueFormat format) {
  key(name);
  body_ += "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) body_ += ",";
    // Hex and Bin are written as plain decimal numbers too, since JSON has no literals for them.
    // Only Signed changes the value: 65535 becomes -1.
    body_ += format == ValueFormat::Signed ? std::to_string(static_cast<int16_t>(values[i])) : std::to_string(values[i]);
  }
  body_ += "]";
  return *this;
}

JsonLine& JsonLine::texts(const char* name, const std::vector<std::string>& values) {
  key(name);
  body_ += "[";
  for (size_t i = 0; i < values.size(); ++i) body_ += (i > 0 ? "," : "") + jsonQuoted(values[i]);
  body_ += "]";
  return *this;
}

JsonLine& JsonLine::numbers(const char* name, const std::vector<long>& values) {
  key(name);
  body_ += "[";
  for (size_t i = 0; i < values.size(); ++i) body_ += (i > 0 ? "," : "") + std::to_string(values[i]);
  body_ += "]";
  return *this;
}

JsonLine& JsonLine::counts(const char* name, const std::vector<std::pair<std::string, long>>& values) {
  key(name);
  body_ += "{";
  for (size_t i = 0; i < values.size(); ++i)
    body_ += (i > 0 ? "," : "") + jsonQuoted(values[i].first) + ":" + std::to_string(values[i].second);
  body_ += "}";
  return *this;
}

// The time and the closing brace go to a copy, so the object itself stays open and can take more
// fields or be printed again with a new time. As the time is itself a field, even an object
// without fields gets its opening brace.
void JsonLine::print() const {
  JsonLine line = *this;
  line.text("time", timeStamp());
  std::printf("%s}\n", line.body_.c_str());
  // Output to a pipe is usually buffered in blocks; the flush lets a reading script see each line
  // as soon as it is printed.
  std::fflush(stdout);
}

namespace {

// The local time now, and its milliseconds.
std::tm localNow(int* ms) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  *ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  // localtime returns a pointer to shared storage that a later call may overwrite, so the result
  // is copied at once. If it returns null, the zeroed fields stay and the time of day prints as
  // 00:00:00 with the milliseconds.
  if (const std::tm* found = std::localtime(&seconds)) local = *found;
  return local;
}

}  // namespace

std::string timeOfDay() {
  int ms = 0;
  const std::tm local = localNow(&ms);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, ms);
  return text;
}

std::string timeStamp() {
  int ms = 0;
  const std::tm local = localNow(&ms);
  char text[48];
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 print as 2025-03.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  return text;
}
