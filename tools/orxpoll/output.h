// What orxpoll prints: values in the chosen format, result names, the
// banner's code page 437 turned into UTF-8, and JSON lines for scripts
// (written by nlohmann-json, so that every line is JSON whatever bytes a
// station file or a driver message holds).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

// Dec to Signed show one word per value; Float, Int32 and Uint32 take two
// words per value (value_formats.h), and show a lone word as Dec does.
enum class ValueFormat { Dec, Hex, Bin, Signed, Float, Int32, Uint32 };

// "1234", "0x04D2", "0b0000010011010010" or "-1".
std::string formatWord(uint16_t word, ValueFormat format);

// "DRV_OK", "DRV_ERROR", "DRV_FAIL", or "result N" for anything else.
std::string resultName(int32_t result);
// What the result means to the engineer, a few words.
const char* resultMeaning(int32_t result);
// orxpoll's exit status for a driver result: 0, 1 or 2.
int exitStatusFor(int32_t result);

// Code page 437 text (the banner) as UTF-8; bytes below 0x80 stay as they are.
std::string cp437ToUtf8(const std::string& text);

// Text as a JSON string may hold it: valid UTF-8 as it is; text that is not
// valid UTF-8 (a station file written in a Windows ANSI code page, say)
// with each byte from 0x80 on taken as the Latin-1 character of that code,
// so that no byte is lost and a script gets the bytes back by encoding the
// string as Latin-1.
std::string jsonSafeText(const std::string& bytes);

// Builds one JSON object, fields in the order they are added, and prints it
// as one line on standard output, ended by the time it is printed
// ("time":"2025-03-04T14:03:27.418", local time). Texts go through
// jsonSafeText; the line is ASCII, every other character escaped as \uXXXX,
// so that no console code page or pipe between orxpoll and a script can
// change it.
class JsonLine {
 public:
  JsonLine();
  JsonLine(const JsonLine& other);
  JsonLine& operator=(const JsonLine& other);
  ~JsonLine();
  JsonLine& text(const char* key, const std::string& value);
  JsonLine& number(const char* key, long long value);
  JsonLine& real(const char* key, double value);
  JsonLine& flag(const char* key, bool value);
  // An array of numbers, signed when the format says so.
  JsonLine& words(const char* key, const std::vector<uint16_t>& values, ValueFormat format);
  JsonLine& texts(const char* key, const std::vector<std::string>& values);
  JsonLine& numbers(const char* key, const std::vector<long>& values);
  // An object of counts, {"name":count,...}, in the order given.
  JsonLine& counts(const char* key, const std::vector<std::pair<std::string, long>>& values);
  // Any value built with nlohmann-json (nested objects, arrays of objects);
  // its texts must be valid UTF-8 already (jsonSafeText).
  JsonLine& value(const char* key, const nlohmann::ordered_json& value);
  // The line as printed, without its time.
  std::string dump() const;
  void print() const;

 private:
  std::unique_ptr<nlohmann::ordered_json> body_;
};

// Wall-clock time of day with milliseconds, "14:03:27.418".
std::string timeOfDay();
// Local date and time with milliseconds, "2025-03-04T14:03:27.418".
std::string timeStamp();
