// Formats, result names, the code page 437 table and JSON lines.

#include "output.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "entry/driver_api.h"

std::string formatWord(uint16_t word, ValueFormat format) {
  char text[24];
  switch (format) {
    case ValueFormat::Hex:
      std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(word));
      return text;
    case ValueFormat::Bin: {
      std::string bits = "0b";
      for (int bit = 15; bit >= 0; --bit) bits += ((word >> bit) & 1) ? '1' : '0';
      return bits;
    }
    case ValueFormat::Signed:
      std::snprintf(text, sizeof text, "%d", static_cast<int>(static_cast<int16_t>(word)));
      return text;
    case ValueFormat::Dec:
    case ValueFormat::Float:
    case ValueFormat::Int32:
    case ValueFormat::Uint32:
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

// The length of the UTF-8 sequence at text[at], or 0 when none starts
// there: overlong forms, surrogates and code points past U+10FFFF are not
// UTF-8 (nlohmann-json refuses them too).
size_t utf8Sequence(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the admitted range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF)
    length = 2;
  else if (lead == 0xE0)
    length = 3, low = 0xA0;
  else if (lead == 0xED)
    length = 3, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF)
    length = 3;
  else if (lead == 0xF0)
    length = 4, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3)
    length = 4;
  else if (lead == 0xF4)
    length = 4, high = 0x8F;
  else
    return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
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

std::string jsonSafeText(const std::string& bytes) {
  bool valid = true;
  for (size_t at = 0; valid && at < bytes.size();) {
    const size_t length = utf8Sequence(bytes, at);
    valid = length > 0;
    at += length;
  }
  if (valid) return bytes;
  std::string latin1;
  for (const char c : bytes) appendUtf8(&latin1, static_cast<unsigned char>(c));
  return latin1;
}

JsonLine::JsonLine() : body_(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object())) {}
JsonLine::JsonLine(const JsonLine& other) : body_(std::make_unique<nlohmann::ordered_json>(*other.body_)) {}
JsonLine& JsonLine::operator=(const JsonLine& other) {
  *body_ = *other.body_;
  return *this;
}
JsonLine::~JsonLine() = default;

JsonLine& JsonLine::text(const char* name, const std::string& value) {
  (*body_)[name] = jsonSafeText(value);
  return *this;
}

JsonLine& JsonLine::number(const char* name, long long value) {
  (*body_)[name] = value;
  return *this;
}

JsonLine& JsonLine::real(const char* name, double value) {
  // Milliseconds to the microsecond are as fine as the clocks measure.
  (*body_)[name] = std::round(value * 1000.0) / 1000.0;
  return *this;
}

JsonLine& JsonLine::flag(const char* name, bool value) {
  (*body_)[name] = value;
  return *this;
}

JsonLine& JsonLine::words(const char* name, const std::vector<uint16_t>& values, ValueFormat format) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const uint16_t word : values) {
    if (format == ValueFormat::Signed)
      array.push_back(static_cast<int16_t>(word));
    else
      array.push_back(word);
  }
  (*body_)[name] = std::move(array);
  return *this;
}

JsonLine& JsonLine::texts(const char* name, const std::vector<std::string>& values) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const std::string& each : values) array.push_back(jsonSafeText(each));
  (*body_)[name] = std::move(array);
  return *this;
}

JsonLine& JsonLine::numbers(const char* name, const std::vector<long>& values) {
  (*body_)[name] = values;
  return *this;
}

JsonLine& JsonLine::counts(const char* name, const std::vector<std::pair<std::string, long>>& values) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, count] : values) object[jsonSafeText(key)] = count;
  (*body_)[name] = std::move(object);
  return *this;
}

JsonLine& JsonLine::value(const char* name, const nlohmann::ordered_json& value) {
  (*body_)[name] = value;
  return *this;
}

std::string JsonLine::dump() const {
  // ensure_ascii: every character past 0x7F as \uXXXX. The replace handler
  // only guards against a value() given text that is not UTF-8.
  return body_->dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

void JsonLine::print() const {
  JsonLine line = *this;
  line.text("time", timeStamp());
  std::printf("%s\n", line.dump().c_str());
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
