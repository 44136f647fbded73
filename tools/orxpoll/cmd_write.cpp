// orxpoll write: one word, one bit, or several words in one request.

#include <cstdio>

#include "commands.h"
#include "session.h"
#include "value_formats.h"

namespace {

// Turns the values on the command line into 16-bit words and writes them to one tag in a single
// request. parseValues does all checks on the values before a session begins, so a bad value in
// any place means that nothing is written. The number of words, not of values, then decides
// whether the tag is prepared as a block.
constexpr size_t MOST_VALUES = 250;  // a block tag holds at most 250 words (the driver's block check)

int parseValues(const Options& options, std::vector<uint16_t>* values) {
  // args[0] is the tag, hence the - 1; runWrite has made sure of two arguments, so the unsigned
  // size cannot wrap.
  if (options.args.size() - 1 > MOST_VALUES)
    return usageError(options, "too many values (at most 250): " + std::to_string(options.args.size() - 1) + " given");
  const bool bitTag = options.bit || tagNamesBit(options.args[0]);
  // A bit tag skips the wide format, so its value is read as one word even when a format such as
  // float is set.
  if (isWideFormat(options.format) && !bitTag) {
    // Each value fills two words: 125 values make 250 and pass, 126 make 252 and are refused.
    if (2 * (options.args.size() - 1) > MOST_VALUES)
      return usageError(
          options, "too many values (at most 125 of two words): " + std::to_string(options.args.size() - 1) + " given");
    WordOrder order;
    order.swapWords = options.swapWords;
    order.swapBytes = options.swapBytes;
    for (size_t i = 1; i < options.args.size(); ++i) {
      uint32_t bits = 0;
      if (!parseWide(options.args[i], options.format, &bits))
        return usageError(options,
                          "'" + options.args[i] + "' is no " + wideFormatName(options.format) + " value (" +
                              (options.format == ValueFormat::Float   ? "a number within a float's range, nan or inf"
                               : options.format == ValueFormat::Int32 ? "-2147483648 to 2147483647 or 0x..."
                                                                      : "0 to 4294967295 or 0x...") +
                              ")");
      uint16_t first = 0, second = 0;
      splitWords(bits, order, &first, &second);
      values->push_back(first);
      values->push_back(second);
    }
    return 0;
  }
  for (size_t i = 1; i < options.args.size(); ++i) {
    uint16_t word = 0;
    if (!parseWord(options.args[i], &word))
      return usageError(options,
                        "'" + options.args[i] + "' is no 16-bit value (0 to 65535, -32768 to -1, 0x..., 0b...)");
    values->push_back(word);
  }
  // The size is tested first, so element 0 is read only when there is exactly one value.
  if (bitTag && (values->size() != 1 || (*values)[0] > 1))
    return usageError(options, "a bit tag takes one value, 0 or 1");
  return 0;
}

}  // namespace

int runWrite(Options& options) {
  if (options.args.size() < 2) return usageError(options, "write takes a TAG and at least one VALUE");
  std::vector<uint16_t> values;
  if (const int status = parseValues(options, &values)) return status;
  DriverHost host;
  StationSource source;
  if (const int status = beginSession(options, host, &source)) return status;
  // Several words make a block tag, as a host would define one.
  Tag tag;
  // One word gives 0, which means no block; three words give 3. A single float is already two
  // words and so makes a block of 2.
  const int32_t blockLength = values.size() > 1 ? static_cast<int32_t>(values.size()) : 0;
  if (const int status = prepareTag(options, host, options.args[0], blockLength, &tag)) return status;
  if (const int status = openFor(options, host, source, {tag.fields.station})) return status;

  const CallResult call = writeTag(host, tag, values);
  hostClose(host);
  if (options.json) {
    JsonLine line;
    line.text("cmd", "write");
    // The values are those asked for, so they appear after a failed write too; the result fields
    // tell whether it succeeded.
    resultFields(valueFields(tagFields(line, tag), tag, values, options), call).print();
  } else if (call.result == DRV_OK) {
    std::string shown;
    for (const std::string& value : shownValues(tag, values, options)) shown += " " + value;
    std::printf("%s <-%s\n", tag.text.c_str(), shown.c_str());
  }
  if (call.result != DRV_OK) reportFailure("write " + tag.name, call);
  return exitStatusFor(call.result);
}
