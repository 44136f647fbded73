// orxpoll describe: the driver's description and its banner.

#include <cstdio>

#include "commands.h"
#include "session.h"

// Prints what the driver says about itself, as labelled text or as one JSON object. The host is
// loaded first, and a nonzero load status ends the command at once. hostDescribe then fills the
// description, and both output forms draw on it. A failed call is turned into an exit status by
// exitStatusFor.
int runDescribe(Options& options) {
  if (!options.args.empty()) return usageError(options, "describe takes no arguments");
  DriverHost host;
  if (const int status = loadHost(options, &host)) return status;
  DescribeParams description;
  const int32_t result = hostDescribe(host, &description);
  if (result != DRV_OK) {
    if (options.json)
      JsonLine().text("cmd", "describe").text("result", resultName(result)).number("code", result).print();
    // Goes to stderr in JSON mode as well, beside the JSON line.
    std::fprintf(stderr, "orxpoll: describe: %s (%s)\n", resultName(result).c_str(), resultMeaning(result));
    return exitStatusFor(result);
  }
  // A std::string must not be built from a null pointer, so a missing text becomes an empty one.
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
  // An explicit UTF-8 choice wins; only Auto asks the shim about the output.
  const bool utf8 = options.charset == Charset::Utf8 || (options.charset == Charset::Auto && shimOutputIsUtf8());
  std::printf("display name  %s\n", name.c_str());
  std::printf("work area     %d bytes\n", static_cast<int>(description.workAreaSize));
  std::printf("numbers       %d (offset 0), %d (offset 16), %d (offset 28)\n", static_cast<int>(description.kind),
              static_cast<int>(description.one), static_cast<int>(description.three));
  // The size is taken before conversion: code page 437 has one byte per character, UTF-8 may need
  // more.
  std::printf("banner        %d characters of code page 437%s", static_cast<int>(banner.size()),
              utf8 ? ", shown as UTF-8" : "");
  std::fputs((utf8 ? cp437ToUtf8(banner) : banner).c_str(), stdout);
  // Empty is tested first because back() on an empty string is undefined.
  if (banner.empty() || banner.back() != '\n') std::fputc('\n', stdout);
  return 0;
}
