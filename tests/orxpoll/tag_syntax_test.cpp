// orxpoll's explanation of a rejected tag must agree with the driver: every
// tag the driver rejects gets a reason, and no tag it accepts gets one.
// The driver's verdict comes through OrxMain, as orxpoll gets it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "entry/driver_api.h"
#include "tag_syntax.h"

namespace {

// Puts the tag to the driver as a request, with no open before it, and returns the driver's code.
// The request holds only pointers to text and to the local fields, so both must stay alive until
// OrxMain returns.
int32_t driverVerdict(const std::string& text, const TagCheck& check) {
  AddressParams fields;
  // Zeroed first so that members not set below reach the driver as 0 rather than as stack
  // leftovers.
  std::memset(&fields, 0, sizeof fields);
  fields.addressText = text.c_str();
  fields.tagKind = check.bitTag ? 6 : 0;
  fields.blockLength = check.blockLength;
  DriverRequest request;
  std::memset(&request, 0, sizeof request);
  request.command = check.block ? CMD_CHECK_BLOCK : CMD_CHECK_ADDRESS;
  request.params = &fields;
  return OrxMain(&request);
}

TEST(OrxpollTagReasons, ExplanationAgreesWithTheDriverOnEverySingleCharacterChange) {
  const std::vector<std::string> bases = {"01V00100",   "01V0010007", "90C99999",
                                          "0141000115", "01X00001  ", "01V001001"};
  const std::string replacements = std::string("0159AVvxcC26:/W ~\x7f") + "\xb0" + "\x0a";
  const TagCheck checks[] = {
      {false, false, 0}, {true, false, 0}, {false, true, 10}, {true, true, 250}, {false, true, 251},
  };
  std::vector<std::string> tags = {"", "0", "01V0010007X", "01V00100   rest", "01V00100 5"};
  for (const std::string& base : bases) {
    for (size_t length = 0; length <= base.size(); ++length) tags.push_back(base.substr(0, length));
    for (size_t p = 0; p < 11; ++p)
      for (const char c : replacements) {
        std::string tag = base;
        if (tag.size() <= p) tag.resize(p + 1, ' ');
        tag[p] = c;
        tags.push_back(tag);
      }
  }
  int rejected = 0;
  for (const std::string& tag : tags)
    for (const TagCheck& check : checks) {
      const int32_t verdict = driverVerdict(tag, check);
      const std::string reason = explainTagRejection(tag, check);
      EXPECT_EQ(verdict == DRV_OK, reason.empty())
          << "tag '" << tag << "' bit " << check.bitTag << " block " << check.block << " length " << check.blockLength
          << ": driver " << verdict << ", reason '" << reason << "'";
      rejected += verdict != DRV_OK;
    }
  EXPECT_GT(rejected, 1000);  // the table does reach the rejections
}

struct Explained {
  const char* tag;
  TagCheck check;
  const char* reason;  // the whole explanation
};

const Explained ExplainedTags[] = {
    {"01W00100", {}, "position 2 (memory type letter) holds 'W'; admitted there: V, 1, 2, 3, 4, X, Y or C"},
    {"1V00100", {}, "position 1 (station number, second digit) holds 'V'; admitted there: digits 0 to 9"},
    {"01V001",
     {},
     "the tag ends after 6 characters, but position 6 (element address, fourth digit) needs digits 0 to 9"},
    {"01V0010007X",
     {true, false, 0},
     "position 10 (end of the tag) holds 'X'; admitted there: a blank only: a tag has at most 10 characters"},
    {"01V0010027", {true, false, 0}, "position 8 (bit number, first digit) holds '2'; admitted there: 0, 1 or a blank"},
    {"91V00100", {}, "station 91 is out of range: stations are 01 to 90"},
    {"01V00000", {}, "element address 00000 is not admitted: elements are 00001 to 99999"},
    {"01V0010016", {true, false, 0}, "bit number 16 is out of range: bits are 00 to 15"},
    {"01V00100", {true, false, 0}, "a bit tag needs a bit number 00 to 15 in positions 8 and 9"},
    {"01C0001003", {}, "memory type C has no bit tags: positions 8 and 9 must be blank"},
    {"01V0010007", {}, "positions 8 and 9 name a bit, but the tag was checked as a word tag (check it with --bit)"},
    {"01V0010007", {false, true, 5}, "a block tag names no bit: positions 8 and 9 must be blank"},
    {"01V00100", {false, true, 251}, "block length 251 is more than the 250 words a block may hold"},
    {"01V\x01"
     "0100",
     {},
     "position 3 (element address, first digit) holds the byte 0x01; admitted there: digits 0 to 9"},
};

TEST(OrxpollTagReasons, ExplanationNamesThePositionAndWhatItAdmits) {
  for (const Explained& each : ExplainedTags)
    EXPECT_EQ(explainTagRejection(each.tag, each.check), each.reason) << each.tag;
}

TEST(OrxpollTagReasons, BitNumberInTheTagMakesABitTag) {
  EXPECT_TRUE(tagNamesBit("01V0010007"));
  // A single digit in position 8 is enough, and the memory type may be in lower case.
  EXPECT_TRUE(tagNamesBit("01v001001"));
  EXPECT_FALSE(tagNamesBit("01V00100"));
  EXPECT_FALSE(tagNamesBit("01V00100 5"));  // after a blank the driver ignores position 9
}

}  // namespace
