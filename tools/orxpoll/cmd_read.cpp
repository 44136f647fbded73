// orxpoll read: one word, one bit or a block of words.

#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "session.h"

// Reads one tag in a session of its own and prints its value or values. Beginning the session,
// preparing the tag and opening its station must come in this order, and the first that fails ends
// the command with its status. The host is closed before anything is printed, and the exit status
// follows from the read's result.
int runRead(Options& options) {
  if (options.args.size() != 1) return usageError(options, "read takes one TAG");
  DriverHost host;
  StationSource source;
  if (const int status = beginSession(options, host, &source)) return status;
  Tag tag;
  const int32_t words = blockWordsFor(options);
  if (const int status = prepareTag(options, host, options.args[0], words, &tag)) return status;
  if (const int status = openFor(options, host, source, {tag.fields.station})) return status;

  std::vector<uint16_t> values;
  // The tag is prepared with words as it stands, but the read asks for at least 1, so a count of 0
  // still fetches one word.
  const CallResult call = readTag(host, tag, std::max(words, 1), &values);
  hostClose(host);
  if (options.json) {
    JsonLine line;
    line.text("cmd", "read");
    resultFields(tagFields(line, tag), call);
    if (call.result == DRV_OK) valueFields(line, tag, values, options);
    line.print();
  } else if (call.result == DRV_OK) {
    const std::vector<std::string> shown = shownValues(tag, values, options);
    if (tag.check.bitTag)
      std::printf("%s = %s\n", tag.text.c_str(), shown[0].c_str());
    else
      for (size_t i = 0; i < shown.size(); ++i)
        std::printf("%s = %s\n", valueTag(tag, i, options).c_str(), shown[i].c_str());
  }
  if (call.result != DRV_OK) reportFailure("read " + tag.name, call);
  return exitStatusFor(call.result);
}
