// orxpoll check: the driver's verdict on each tag, the fields it split out,
// the reason for a rejection, and whether a read or write of an accepted
// tag can be sent at all (the check admits elements up to 99999, a request
// names X, Y, C and 1 to 4 only up to 65535).

#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "session.h"
#include "transfer_rule.h"
#include "value_formats.h"

namespace {

// What the driver's read and write commands would refuse of an accepted
// tag: empty when both can be sent; *refuses says which cannot.
std::string sendRefusal(const Tag& tag, ValueFormat format, std::string* refuses) {
  TransferFields fields;
  fields.station = tag.fields.station;
  fields.memoryType = tag.fields.memoryType;
  fields.element = tag.fields.elementAddress;
  fields.bitNumber = tag.fields.bitNumber;
  fields.wordCount = tag.check.block ? tag.check.blockLength : 1;
  const std::string read = transferRefusal(fields, TransferKind::Read);
  const std::string write = transferRefusal(fields, TransferKind::Write);
  if (read.empty() && write.empty() && isWideFormat(format)) {
    // A value of two words: both must be within reach of one request.
    const int32_t words = tag.check.block ? tag.check.blockLength : wordsPerValue(format);
    const std::string wide = tag.check.bitTag ? std::string("a bit tag has no two-word values")
                                              : wideRefusal(tag.fields.memoryType, tag.fields.elementAddress, words);
    if (wide.empty()) return "";
    *refuses = "read or write";
    return std::string("as ") + wideFormatName(format) + ", " + wide;
  }
  if (read.empty() && write.empty()) return "";
  *refuses = read.empty() ? "write" : write.empty() ? "read" : "read or write";
  std::string reason = read.empty() ? write : read;
  if (reason == "element beyond what a request can name")
    reason += " (a request names elements 0 to " + std::to_string(lastSendableElement(tag.fields.memoryType)) + " of " +
              std::string(1, static_cast<char>(tag.fields.memoryType)) + ")";
  return reason;
}

// The check accepts C, X and Y as bit tags but names no bit: read, write and
// poll refuse such a tag (session.cpp), and the check says so.
std::string bitTagNote(const Tag& tag) {
  if (tag.result != DRV_OK || !tag.check.bitTag || tag.fields.bitNumber != BIT_WHOLE_WORD) return "";
  return "memory type " + std::string(1, static_cast<char>(tag.fields.memoryType)) +
         " has no bit tags (only V and 1 to 4 do): the check accepts it but names no bit, and orxpoll's read, "
         "write and poll refuse it, since the bit commands would move the whole word";
}

void printJson(const Tag& tag, const std::string& rejection, const std::string& refusal, const std::string& refuses) {
  JsonLine line;
  line.text("cmd", "check").text("tag", tag.text).text("result", resultName(tag.result)).number("code", tag.result);
  line.flag("bitTag", tag.check.bitTag);
  if (tag.check.block) line.number("blockLength", tag.check.blockLength);
  if (tag.result != DRV_OK) {
    line.text("verdict", "rejected").text("reason", rejection).print();
    return;
  }
  line.number("station", tag.fields.station)
      .text("memoryType", std::string(1, static_cast<char>(tag.fields.memoryType)))
      .number("element", tag.fields.elementAddress)
      .number("bit", tag.fields.bitNumber)
      .number("width", tag.fields.elementWidth)
      .text("verdict", refusal.empty() ? "accepted" : "unsendable")
      .flag("sendable", refusal.empty());
  if (!refusal.empty()) line.text("refuses", refuses).text("refusal", refusal);
  const std::string note = bitTagNote(tag);
  if (!note.empty()) line.text("note", note);
  line.print();
}

void printText(const Tag& tag, const std::string& rejection, const std::string& refusal, const std::string& refuses) {
  const char* text = tag.text.c_str();
  if (tag.result != DRV_OK) {
    std::printf("%-12s rejected  %s\n", text, rejection.c_str());
    return;
  }
  std::printf("%-12s accepted  station %.2d  memory type %c  element %.5d  bit %d  width %d\n", text,
              static_cast<int>(tag.fields.station), static_cast<char>(tag.fields.memoryType),
              static_cast<int>(tag.fields.elementAddress), static_cast<int>(tag.fields.bitNumber),
              static_cast<int>(tag.fields.elementWidth));
  if (!refusal.empty())
    std::printf("%-12s unsendable  accepted by the check, but no %s of it can be sent: %s\n", text, refuses.c_str(),
                refusal.c_str());
  const std::string note = bitTagNote(tag);
  if (!note.empty()) std::printf("%-12s note: %s\n", text, note.c_str());
}

}  // namespace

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
    tag.check.block = options.blockLength > 0;
    tag.check.blockLength = options.blockLength;
    tag.result = hostCheckTag(host, tag.text, tag.check, &tag.fields);
    std::string rejection, refusal, refuses;
    if (tag.result != DRV_OK) {
      rejection = explainTagRejection(text, tag.check);
      if (rejection.empty()) rejection = "the driver rejects it, though the syntax admits it";
      explained = true;
    } else {
      refusal = sendRefusal(tag, options.format, &refuses);
    }
    status = std::max(status, refusal.empty() ? exitStatusFor(tag.result) : 1);
    if (options.json)
      printJson(tag, rejection, refusal, refuses);
    else
      printText(tag, rejection, refusal, refuses);
  }
  if (explained && !options.json) std::printf("%s\n", TAG_SYNTAX_SUMMARY);
  return status;
}
