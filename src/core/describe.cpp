// CMD_DESCRIBE: what the driver is and how much memory an instance needs.
// It needs no work area, so the host may ask before any instance exists.
// The display name and the banner are constant texts of the library; the
// pointers handed out stay valid as long as the library is loaded.

#include "core/commands.h"

namespace {

// The host's own numbers for the fields at offsets 0, 16 and 28, stored as
// given: what they stand for is the host's business, not the driver's.
constexpr int32_t DESCRIPTION_KIND = 70;     // offset 0
constexpr int32_t DESCRIPTION_FIELD_16 = 1;  // offset 16
constexpr int32_t DESCRIPTION_FIELD_28 = 3;  // offset 28

const char DISPLAY_NAME[] = "T.I. - 545 family";

// The banner, in code page 437: a newline, then six lines of 64 characters
// and a newline each: a space, a frame character, 61 inner characters and a
// closing frame character.
//   C9 BB C8 BC  double corners: down-right, down-left, up-right, up-left
//   CD BA        double horizontal, double vertical
//   DB B2 B1 B0  full block, dark, medium and light shade
// Each run below is a literal of its own, so that no \x escape swallows the
// character after it.
#define RULE_10 "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
#define RULE_61 RULE_10 RULE_10 RULE_10 RULE_10 RULE_10 RULE_10 "\xCD"
#define FULL_5 "\xDB\xDB\xDB\xDB\xDB"
#define DARK_6 "\xB2\xB2\xB2\xB2\xB2\xB2"
#define MEDIUM_6 "\xB1\xB1\xB1\xB1\xB1\xB1"
#define LIGHT_6 "\xB0\xB0\xB0\xB0\xB0\xB0"

const char BANNER_TEXT[] =
    "\n"
    " \xC9" RULE_61
    "\xBB"
    "\n"
    " \xBA"
    " " FULL_5 DARK_6 MEDIUM_6 LIGHT_6 " O R X T I P " LIGHT_6 MEDIUM_6 DARK_6 FULL_5
    " "
    "\xBA"
    "\n"
    " \xBA"
    "            T.I. - 545 family , driver Installed.            "
    "\xBA"
    "\n"
    " \xBA"
    "              CAMP, Tcp/Ip Protocol via CP-2572              "
    "\xBA"
    "\n"
    " \xBA"
    "                        Version 7.00                         "
    "\xBA"
    "\n"
    " \xC8" RULE_61
    "\xBC"
    "\n";

#undef RULE_10
#undef RULE_61
#undef FULL_5
#undef DARK_6
#undef MEDIUM_6
#undef LIGHT_6

static_assert(sizeof BANNER_TEXT == 1 + 6 * 65 + 1, "391 characters and a NUL");

}  // namespace

// Writes the six fields of the host's DescribeParams and nothing else: the
// words at offsets 20 and 24 keep what the host put there.
int32_t describeDriver(DriverRequest* request) {
  DescribeParams* params = static_cast<DescribeParams*>(request->params);
  params->kind = DESCRIPTION_KIND;
  params->displayName = DISPLAY_NAME;
  params->bannerText = BANNER_TEXT;
  params->workAreaSize = WORK_AREA_SIZE;
  params->one = DESCRIPTION_FIELD_16;
  params->three = DESCRIPTION_FIELD_28;
  return DRV_OK;
}
