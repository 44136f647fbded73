// The simulator's text inputs: station files read by the driver's rules,
// --station / --fault / --animate arguments (merged per station), the
// memory file round trip, the check of the files written at the stop, and
// the log decode. No sockets here.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "campsim/campsim.h"
#include "campsim/sim_config.h"
#include "campsim/sim_frames.h"

namespace {

using campsim::Behaviour;
using campsim::Fault;

TEST(CampsimStationFile, LinesReadAsTheDriverReadsThem) {
  // The lines expected, in file order. A station named twice is listed twice, so the reader itself
  // does not choose between them.
  struct Case {
    const char* text;
    std::vector<std::pair<int, std::string>> lines;
  };
  // The first two characters left after dropping blanks make the station number, each counted as
  // its code minus that of "0", and the third is skipped whatever it is. "0A" is thus 0 * 10 + 17
  // = 17, and "1=" is 10 + 13 = 23. Numbers outside 1 to 90 drop the line. The minimum of 10
  // characters concerns a last line without a newline: "05=" with one is kept, with an empty
  // address. Bytes outside ASCII are dropped too; that literal is split because the escape \xFF
  // would otherwise take in the digit 2.
  const Case cases[] = {
      {"01=127.168.1.10\n12=127.0.0.7\n", {{1, "127.168.1.10"}, {12, "127.0.0.7"}}},
      {"01 = 127.0.0.1\r\n", {{1, "127.0.0.1"}}},
      {"01 1127.168.1.10\n", {{1, "127.168.1.10"}}},  // the blank is dropped; "1" becomes the separator
      {"1=1127.168.1.10\n", {{23, "127.168.1.10"}}},  // "1" and "=" make 23; the next "1" separates
      {"0A=127.2.3.4\n", {{17, "127.2.3.4"}}},
      {"00=127.2.3.4\n91=127.2.3.4\n90=127.2.3.4\n\n   \n", {{90, "127.2.3.4"}}},
      {"05=\n", {{5, ""}}},
      {"07=127.123.123.1234567\n", {{7, "127.123.123.123"}}},  // 15 characters at most
      {"01=127.0.1", {{1, "127.0.1"}}},                        // last line of 10 characters
      {"01=127.0.", {}},                                       // 9: dropped
      {"02=127.\xB0\xFF"
       "2.3.4\n",
       {{2, "127.2.3.4"}}},
      {"03=127.1.1.1\n03=127.2.2.2\n", {{3, "127.1.1.1"}, {3, "127.2.2.2"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int, std::string>> got;
    for (const campsim::StationLine& line : campsim::stationFileLines(c.text))
      got.emplace_back(line.station, line.address);
    EXPECT_EQ(got, c.lines) << c.text;
  }
}

// A file of its own for each test that needs one, removed afterwards.
class TempFile {
 public:
  // Only the name is made here, and the file appears with the first write. The random number keeps
  // test processes that run side by side apart.
  TempFile() {
    std::random_device random;
    path_ = (std::filesystem::temp_directory_path() / ("campsim_test_" + std::to_string(random()) + ".txt")).string();
  }
  // The error_code form does not throw when removal fails, which a destructor must not do, and a
  // file that was not written is no error.
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  const std::string& path() const { return path_; }
  // ASSERT_TRUE needs a void function and leaves only this one: after a failed write the failure
  // is recorded, but the calling test goes on.
  void write(const std::string& text) {
    std::string error;
    ASSERT_TRUE(campsim::writeTextFile(path_, text, error)) << error;
  }

 private:
  std::string path_;
};

// A station without an address (05) and a number outside the range (99) are passed over without
// failing the file. What fails it is an address that cannot be used, or no station left to serve.
TEST(CampsimStationFile, AddsEveryStationWithAnAddressAndRefusesWhatCannotBeServed) {
  TempFile file;
  file.write("03=127.0.0.3\r\n05=\r\n99=127.0.0.9\r\n12 = 127.0.0.12\r\n");
  campsim::Simulator sim;
  EXPECT_TRUE(sim.addStationsFromFile(file.path())) << sim.lastError();
  EXPECT_EQ(sim.stations(), (std::vector<std::pair<int, std::string>>{{3, "127.0.0.3"}, {12, "127.0.0.12"}}));

  for (const char* text : {"03=not.an.address\n", "05=\n", ""}) {
    file.write(text);
    campsim::Simulator other;
    EXPECT_FALSE(other.addStationsFromFile(file.path())) << text;
    // The error must name the file, so that a user who gave several can tell which one was
    // refused.
    EXPECT_NE(other.lastError().find(file.path()), std::string::npos) << other.lastError();
  }
  campsim::Simulator missing;
  EXPECT_FALSE(missing.addStationsFromFile(file.path() + ".absent"));
}

// The parser hands back the station and the address through its arguments, with true for success.
// The refused texts cover station numbers of 0, 91, no digits and three digits, a wrong separator,
// and an address that is short or empty.
TEST(CampsimSpecs, StationSpec) {
  int station = 0;
  std::string address, error;
  // One digit or two, as orxpoll's --station takes them.
  for (const char* good : {"03=127.0.0.3", "3=127.0.0.3"}) {
    // Reset for each text, or the 3 left by the first would satisfy the check on the second.
    station = 0;
    EXPECT_TRUE(campsim::parseStationSpec(good, station, address, error)) << good;
    EXPECT_EQ(station, 3);
    EXPECT_EQ(address, "127.0.0.3");
  }
  for (const char* bad : {"0=127.0.0.3", "003=127.0.0.3", "=127.0.0.3", "00=127.0.0.3", "91=127.0.0.3", "03:127.0.0.3",
                          "03=127.0.0", "03="}) {
    EXPECT_FALSE(campsim::parseStationSpec(bad, station, address, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(CampsimSpecs, FaultSpecsSetTheirBehaviour) {
  // One --fault text and what it must set. The check is a plain function pointer, which works
  // because the lambdas capture nothing; it is null where the kind has no value of its own to look
  // at.
  struct Case {
    const char* argText;
    int station;
    Fault fault;
    void (*expect)(const Behaviour&);
  };
  // A text is a two-digit station, a colon, the kind, then where the kind allows them "=value",
  // "%percent" and "@request". "14:delay=10%50@2" therefore means 10 ms, probability 0.5, second
  // request only; without "@" onlyRequest stays 0. Values left out have defaults: code 0001 for
  // error, a pause of 20 ms for split, 1 for stale, 100 for misecho. A single delay sets both ends
  // of the range, so 250 gives 250 to 250. badgroup takes exactly four characters before it looks
  // for a suffix: "1@%2" is all value, while in "-001@2" the "@2" picks the request.
  const Case cases[] = {
      {"03:noreply", 3, Fault::NoReply, [](const Behaviour& b) { EXPECT_EQ(b.onlyRequest, 0); }},
      {"04:delay=3000", 4, Fault::Delay, [](const Behaviour& b) { EXPECT_EQ(b.delayMs, 3000); }},
      {"05:error=0042", 5, Fault::ErrorReply, [](const Behaviour& b) { EXPECT_EQ(b.errorCode, "0042"); }},
      {"05:error", 5, Fault::ErrorReply, [](const Behaviour& b) { EXPECT_EQ(b.errorCode, "0001"); }},
      {"06:badsum", 6, Fault::BadChecksum, nullptr},
      {"07:echo=+1", 7, Fault::WrongEcho, [](const Behaviour& b) { EXPECT_EQ(b.echoDelta, 1); }},
      {"07:echo=-3", 7, Fault::WrongEcho, [](const Behaviour& b) { EXPECT_EQ(b.echoDelta, -3); }},
      {"08:split=3", 8, Fault::Split,
       [](const Behaviour& b) {
         EXPECT_EQ(b.pieces, 3);
         EXPECT_EQ(b.pauseMs, 20);
       }},
      {"08:split=4/250", 8, Fault::Split,
       [](const Behaviour& b) {
         EXPECT_EQ(b.pieces, 4);
         EXPECT_EQ(b.pauseMs, 250);
       }},
      {"09:close", 9, Fault::CloseOnRequest, nullptr},
      {"09:closemid=12", 9, Fault::CloseMidReply, [](const Behaviour& b) { EXPECT_EQ(b.closeAfterBytes, 12); }},
      {"10:stall=8", 10, Fault::StallMidReply, [](const Behaviour& b) { EXPECT_EQ(b.stallAfterBytes, 8); }},
      {"11:unsolicited=[junk]", 11, Fault::Unsolicited,
       [](const Behaviour& b) { EXPECT_EQ(b.unsolicitedText, "[junk]"); }},
      {"12:noreply@3", 12, Fault::NoReply, [](const Behaviour& b) { EXPECT_EQ(b.onlyRequest, 3); }},
      {"13:badsum%25", 13, Fault::BadChecksum, [](const Behaviour& b) { EXPECT_DOUBLE_EQ(b.probability, 0.25); }},
      {"14:delay=10%50@2", 14, Fault::Delay,
       [](const Behaviour& b) {
         EXPECT_EQ(b.onlyRequest, 2);
         EXPECT_DOUBLE_EQ(b.probability, 0.5);
       }},
      {"90:none", 90, Fault::None, nullptr},
      {"04:delay=250", 4, Fault::Delay,
       [](const Behaviour& b) {
         EXPECT_EQ(b.delayMs, 250);
         EXPECT_EQ(b.delayMaxMs, 250);
       }},
      {"04:delay=100-400", 4, Fault::Delay,
       [](const Behaviour& b) {
         EXPECT_EQ(b.delayMs, 100);
         EXPECT_EQ(b.delayMaxMs, 400);
       }},
      {"04:delay=0-3600000%5", 4, Fault::Delay,
       [](const Behaviour& b) {
         EXPECT_EQ(b.delayMaxMs, 3600000);
         EXPECT_DOUBLE_EQ(b.probability, 0.05);
       }},
      {"04:delay=500@1", 4, Fault::Delay, [](const Behaviour& b) { EXPECT_EQ(b.onlyRequest, 1); }},
      {"15:stale", 15, Fault::StaleReplies, [](const Behaviour& b) { EXPECT_EQ(b.staleCount, 1); }},
      {"15:stale=100@4", 15, Fault::StaleReplies,
       [](const Behaviour& b) {
         EXPECT_EQ(b.staleCount, 100);
         EXPECT_EQ(b.onlyRequest, 4);
       }},
      {"16:misecho", 16, Fault::MisEcho, [](const Behaviour& b) { EXPECT_EQ(b.misechoDelta, 100); }},
      {"16:misecho=-1", 16, Fault::MisEcho, [](const Behaviour& b) { EXPECT_EQ(b.misechoDelta, -1); }},
      {"16:misecho=+65535", 16, Fault::MisEcho, [](const Behaviour& b) { EXPECT_EQ(b.misechoDelta, 65535); }},
      {"17:optype%50", 17, Fault::WrongType, [](const Behaviour& b) { EXPECT_DOUBLE_EQ(b.probability, 0.5); }},
      {"18:groups=0", 18, Fault::GroupCount, [](const Behaviour& b) { EXPECT_EQ(b.groupCount, 0); }},
      {"18:groups=255", 18, Fault::GroupCount, [](const Behaviour& b) { EXPECT_EQ(b.groupCount, 255); }},
      {"19:badgroup=12GG", 19, Fault::BadGroup, [](const Behaviour& b) { EXPECT_EQ(b.badGroup, "12GG"); }},
      {"19:badgroup=  12", 19, Fault::BadGroup, [](const Behaviour& b) { EXPECT_EQ(b.badGroup, "  12"); }},
      {"19:badgroup=0x12", 19, Fault::BadGroup, [](const Behaviour& b) { EXPECT_EQ(b.badGroup, "0x12"); }},
      {"19:badgroup=-001@2", 19, Fault::BadGroup,
       [](const Behaviour& b) {
         EXPECT_EQ(b.badGroup, "-001");
         EXPECT_EQ(b.onlyRequest, 2);
       }},
      {"19:badgroup=1@%2", 19, Fault::BadGroup, [](const Behaviour& b) { EXPECT_EQ(b.badGroup, "1@%2"); }},
      {"20:noecho", 20, Fault::None, [](const Behaviour& b) { EXPECT_TRUE(b.echoless); }},
      {"20:none", 20, Fault::None, [](const Behaviour& b) { EXPECT_FALSE(b.echoless); }},
      {"20:nowriteecho", 20, Fault::None,
       [](const Behaviour& b) {
         EXPECT_TRUE(b.echolessWrites);
         EXPECT_FALSE(b.echoless);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argText);
    int station = 0;
    // A fresh Behaviour for each text, so that a value checked below comes from this text or from
    // the defaults and not from the case before.
    Behaviour behaviour;
    std::string error;
    ASSERT_TRUE(campsim::parseFaultSpec(c.argText, station, behaviour, error)) << error;
    EXPECT_EQ(station, c.station);
    EXPECT_EQ(behaviour.fault, c.fault);
    if (c.expect) c.expect(behaviour);
  }
  // The limits from the other side. The station needs two digits here, though --station takes one.
  // A delay range must rise and end by 3600000 ms, stale runs from 1 to 100, misecho from 1 to
  // 65535 in size, groups from 0 to 255, percent up to 100, and requests count from 1. An error
  // code or bad group must be four characters without an opening bracket, the character that
  // starts a frame. noecho and nowriteecho are lasting flags and take no value, request or
  // percent.
  for (const char* bad : {"03",
                          "03noreply",
                          "3:noreply",
                          "91:noreply",
                          "03:sleep",
                          "03:delay",
                          "03:delay=-5",
                          "03:badsum=1",
                          "03:error=42",
                          "03:error=00[2",
                          "03:split=0",
                          "03:split=2/x",
                          "03:echo=x",
                          "03:noreply@0",
                          "03:noreply@",
                          "03:noreply%101",
                          "03:noreply%x",
                          "03:delay=100-",
                          "03:delay=-100",
                          "03:delay=400-100",
                          "03:delay=1-3600001",
                          "03:delay=1-2-3",
                          "03:stale=0",
                          "03:stale=101",
                          "03:stale=2x",
                          "03:misecho=0",
                          "03:misecho=65536",
                          "03:optype=1",
                          "03:groups",
                          "03:groups=256",
                          "03:groups=-1",
                          "03:badgroup",
                          "03:badgroup=123",
                          "03:badgroup=12345",
                          "03:badgroup=1[23",
                          "03:badgroup=12\t3",
                          "03:noecho=1",
                          "03:noecho@2",
                          "03:noecho%50",
                          "03:noreply@2x",
                          "03:nowriteecho=1",
                          "03:nowriteecho@2"}) {
    int station = 0;
    Behaviour behaviour;
    std::string error;
    EXPECT_FALSE(campsim::parseFaultSpec(bad, station, behaviour, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// Several --fault options for one station: noecho adds the echo-less flag
// to whatever fault the station has, before or after it; any other kind
// replaces the fault and keeps the flag.
TEST(CampsimSpecs, FaultSpecsForOneStationMerge) {
  // What one station must end up with after all texts of a case; delayMs also shows whether values
  // of a replaced fault linger.
  struct Expected {
    int station;
    Fault fault;
    bool echoless;
    int delayMs;
  };
  struct Case {
    std::vector<const char*> argTexts;
    std::vector<Expected> stations;
  };
  // In the third case badsum replaces the delay along with its 5 ms, so delayMs is back at 0,
  // while the noecho given first survives. In the last, the text for station 04 between two for 03
  // does not disturb the merging, which goes by station number.
  const Case cases[] = {
      {{"03:delay=100", "03:noecho"}, {{3, Fault::Delay, true, 100}}},
      {{"03:noecho", "03:delay=100-200"}, {{3, Fault::Delay, true, 100}}},
      {{"03:noecho", "03:delay=5", "03:badsum"}, {{3, Fault::BadChecksum, true, 0}}},
      {{"03:delay=5", "03:none"}, {{3, Fault::None, false, 0}}},
      {{"03:noecho"}, {{3, Fault::None, true, 0}}},
      {{"03:badsum", "04:noecho", "03:delay=7"}, {{3, Fault::Delay, false, 7}, {4, Fault::None, true, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argTexts.front());
    std::map<int, Behaviour> behaviours;
    std::string error;
    for (const char* argText : c.argTexts) ASSERT_TRUE(campsim::addFaultSpec(argText, behaviours, error)) << error;
    // The size is checked first because operator[] below would add a default entry for a station
    // that is absent and so hide the gap.
    ASSERT_EQ(behaviours.size(), c.stations.size());
    for (const Expected& e : c.stations) {
      const Behaviour& b = behaviours[e.station];
      EXPECT_EQ(b.fault, e.fault) << e.station;
      EXPECT_EQ(b.echoless, e.echoless) << e.station;
      EXPECT_EQ(b.delayMs, e.delayMs) << e.station;
    }
  }
  std::map<int, Behaviour> behaviours;
  std::string error;
  // The flags refuse a request number or a percent on this path too, and the message names the
  // kind at fault.
  EXPECT_FALSE(campsim::addFaultSpec("03:noecho@2", behaviours, error));
  EXPECT_NE(error.find("noecho"), std::string::npos) << error;
  EXPECT_FALSE(campsim::addFaultSpec("03:nowriteecho%5", behaviours, error));
  EXPECT_NE(error.find("nowriteecho"), std::string::npos) << error;
  // nowriteecho merges as noecho does, and leaves the reads' echo alone.
  std::map<int, Behaviour> writes;
  for (const char* argText : {"03:nowriteecho", "03:delay=100"}) {
    ASSERT_TRUE(campsim::addFaultSpec(argText, writes, error)) << error;
  }
  EXPECT_EQ(writes[3].fault, Fault::Delay);
  EXPECT_TRUE(writes[3].echolessWrites);
  EXPECT_FALSE(writes[3].echoless);
  // The description has its own order, the fault before the flag, although the flag was given
  // first.
  EXPECT_EQ(campsim::describeBehaviour(writes[3]), "delay=100, nowriteecho");
}

// Memory rules: error ranges and read-only memory, and how they sit beside
// the station's fault.
TEST(CampsimSpecs, MemoryRulesTakeARangeAndAddToTheFault) {
  // The single rule a text must produce: which accesses it refuses, on which elements, both ends
  // included, and with which code.
  struct Case {
    const char* argText;
    bool writesOnly;
    char memoryType;  // 0: every type
    int32_t first, last;
    const char* code;
  };
  // A letter after "@" names memory, where a digit would name a request. No number means the whole
  // type, 0 to 0xFFFFFF; "C7" is 7 to 7, and "V10240-" runs from 10240 to the top. Letters may be
  // lower case, and the names WX and TCC become the type characters '1' and '4'. Without a code,
  // error uses 0001 and readonly 0016. readonly without "@" covers all types.
  const Case cases[] = {
      {"03:error=0042@V10240-", false, 'V', 10240, 0xFFFFFF, "0042"},
      {"03:error@v100-199", false, 'V', 100, 199, "0001"},
      {"03:error=0042@C7", false, 'C', 7, 7, "0042"},
      {"03:error=0042@V", false, 'V', 0, 0xFFFFFF, "0042"},
      {"03:readonly@X", true, 'X', 0, 0xFFFFFF, "0016"},
      {"03:readonly=0099@WX5-9", true, '1', 5, 9, "0099"},
      {"03:readonly@tcc", true, '4', 0, 0xFFFFFF, "0016"},
      {"03:readonly", true, 0, 0, 0xFFFFFF, "0016"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argText);
    int station = 0;
    Behaviour behaviour;
    std::string error;
    ASSERT_TRUE(campsim::parseFaultSpec(c.argText, station, behaviour, error)) << error;
    // With a range, error becomes a rule and leaves the station's fault alone; without one,
    // "error=0042" is the fault itself.
    EXPECT_EQ(behaviour.fault, Fault::None);
    ASSERT_EQ(behaviour.rules.size(), 1u);
    const campsim::AddressRule& rule = behaviour.rules[0];
    EXPECT_EQ(rule.writesOnly, c.writesOnly);
    EXPECT_EQ(rule.memoryType, c.memoryType);
    EXPECT_EQ(rule.first, c.first);
    EXPECT_EQ(rule.last, c.last);
    EXPECT_EQ(rule.errorCode, c.code);
  }
  // Addresses are decimal, and 16777216 is one past the highest element, 0xFFFFFF. A rule holds
  // for as long as the station runs, so it takes neither a percent nor a request number, and kinds
  // such as delay take no memory range.
  for (const char* bad : {"03:error=0042@Q5", "03:error@V5-4", "03:error@V-5", "03:error@V0x10", "03:error@V16777216",
                          "03:readonly@V1%50", "03:error=0042@V1@2", "03:delay=5@V100", "03:noreply@X",
                          "03:readonly=12", "03:readonly@5x"}) {
    int station = 0;
    Behaviour behaviour;
    std::string error;
    EXPECT_FALSE(campsim::parseFaultSpec(bad, station, behaviour, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  // Rules add up and outlive a later fault; the fault stays when a rule comes.
  std::map<int, Behaviour> behaviours;
  std::string error;
  // badsum replaces delay=100 but keeps the two rules that came between them.
  for (const char* argText : {"03:delay=100", "03:error=0042@V10240-", "03:readonly@X", "03:badsum%50", "03:noecho"}) {
    ASSERT_TRUE(campsim::addFaultSpec(argText, behaviours, error)) << error;
  }
  const Behaviour& merged = behaviours[3];
  EXPECT_EQ(merged.fault, Fault::BadChecksum);
  EXPECT_EQ(merged.rules.size(), 2u);
  // The start line: what --fault texts give the station, and they give it again.
  const std::string described = campsim::describeBehaviour(merged);
  // Defaults are written out, so readonly@X comes back as readonly=0016@X, and the flag stands
  // last.
  EXPECT_EQ(described, "badsum%50, error=0042@V10240-, readonly=0016@X, noecho");
  std::map<int, Behaviour> again;
  size_t from = 0;
  // Each piece between separators goes back in as a --fault text. The last has no separator after
  // it and takes the rest, and moving from to the end stops the loop. The description must then
  // come out the same, so a start line can be used as arguments again.
  while (from < described.size()) {
    size_t comma = described.find(", ", from);
    std::string part = described.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    ASSERT_TRUE(campsim::addFaultSpec("03:" + part, again, error)) << part << ": " << error;
    from = comma == std::string::npos ? described.size() : comma + 2;
  }
  EXPECT_EQ(campsim::describeBehaviour(again[3]), described);
  EXPECT_EQ(campsim::describeBehaviour(Behaviour{}), "none");
}

TEST(CampsimSpecs, AnimationsChangeTheirWordOnEveryTick) {
  // The word set beforehand and the word expected after each tick, in order. The ticks of one case
  // share one Animation and one Simulator, so each goes on from the last.
  struct Case {
    const char* argText;
    uint16_t start;                // the word before the first tick
    std::vector<uint16_t> values;  // after each tick
  };
  // Counters wrap at 16 bits: 0xFFFF is followed by 0, and 1 with step -2 by 0xFFFF. The ramp
  // begins at its low end whatever the word held, so the first tick gives 0 and not 77 + 400;
  // after 800 the next step, 1200, would pass 1000 and it starts again at 0. toggle flips the bits
  // of its mask, bit 0 by default: 0x1234 with 0xFF00 gives 0xED34, and the second tick restores
  // it.
  const Case cases[] = {
      {"03V100:counter", 0xFFFE, {0xFFFF, 0x0000, 0x0001}},  {"03V100:counter:-2", 3, {1, 0xFFFF}},
      {"03V101:ramp:0:1000:400", 77, {0, 400, 800, 0, 400}}, {"03 C 5:toggle", 0x00F0, {0x00F1, 0x00F0}},
      {"03X7:toggle:0xFF00", 0x1234, {0xED34, 0x1234}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argText);
    campsim::Animation animation;
    std::string error;
    ASSERT_TRUE(campsim::parseAnimateSpec(c.argText, animation, error)) << error;
    campsim::Simulator sim;
    sim.setWord(animation.station, animation.memoryType, animation.element, c.start);
    for (uint16_t expected : c.values) {
      // The last argument is the random draw; these kinds come out the same without one, so 0 will
      // do.
      campsim::animateTick(animation, sim, 0);
      EXPECT_EQ(sim.word(animation.station, animation.memoryType, animation.element), expected);
    }
  }
  campsim::Animation random;
  std::string error;
  ASSERT_TRUE(campsim::parseAnimateSpec("03V7:random:10:12", random, error)) << error;
  campsim::Simulator sim;
  // The caller supplies the draw, which makes the result predictable. Both ends of 10:12 belong to
  // the range, so there are three values: draw 2 gives 12, draw 3 starts over at 10, and the
  // largest draw, a multiple of 3, gives 10 as well.
  for (uint32_t draw : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
    campsim::animateTick(random, sim, draw);
    EXPECT_EQ(sim.word(3, 'V', 7), 10 + draw % 3);
  }
  // A ramp needs all three numbers, a high end not below the low one and a step other than 0; a
  // toggle mask of 0 would change nothing. The station needs two digits, as in --fault.
  for (const char* bad : {"03V100", "03V100:", "03V100:spin", "03V100:ramp:0:10", "03V100:ramp:10:0:1",
                          "03V100:ramp:0:10:0", "03V100:random:5", "03V100:random:9:1", "03Q100:counter",
                          "3V100:counter", "03V:counter", "03V100:counter:x", "03V100:toggle:0"}) {
    campsim::Animation animation;
    EXPECT_FALSE(campsim::parseAnimateSpec(bad, animation, error)) << bad;
  }
}

// The text mixes what the format allows: comments on their own line or after a value, CRLF, blanks
// left out or added, decimal and hexadecimal. Several values after one address fill the elements
// that follow, so "04 1 5 = 1 2 0x0003" sets elements 5, 6 and 7.
TEST(CampsimMemoryFile, RoundTripsThroughTheTextFormat) {
  const std::string text =
      "# commissioning values\n"
      "03 V100 = 0x1234\r\n"
      "\n"
      "03V70000=65535   # above 65535\n"
      "  04 1 5 = 1 2 0x0003\n"
      "04 Y0 = 0\n";
  campsim::Simulator sim;
  std::string error;
  ASSERT_TRUE(campsim::loadMemoryText(text, sim, error)) << error;
  EXPECT_EQ(sim.word(3, 'V', 100), 0x1234);
  EXPECT_EQ(sim.word(3, 'V', 70000), 0xFFFF);
  EXPECT_EQ(sim.word(4, '1', 5), 1);
  EXPECT_EQ(sim.word(4, '1', 6), 2);
  EXPECT_EQ(sim.word(4, '1', 7), 3);
  std::string saved = campsim::memoryText(sim);
  // Saving has one fixed form, four hexadecimal digits, whichever way the value was given: 65535
  // comes out as 0xFFFF.
  EXPECT_NE(saved.find("03 V70000 = 0xFFFF\n"), std::string::npos) << saved;

  TempFile file;
  file.write(saved);
  std::string reread;
  ASSERT_TRUE(campsim::readTextFile(file.path(), reread, error)) << error;
  campsim::Simulator copy;
  ASSERT_TRUE(campsim::loadMemoryText(reread, copy, error)) << error;
  // Tuples compare member by member and in order, so the copy must match in station, type, element
  // and value, and in sequence.
  auto cells = [](const campsim::Simulator& s) {
    std::vector<std::tuple<int, char, int32_t, uint16_t>> all;
    for (const campsim::MemoryCell& cell : s.memory())
      all.emplace_back(cell.station, cell.memoryType, cell.element, cell.value);
    return all;
  };
  EXPECT_EQ(cells(copy), cells(sim));
  // Two V words, three of type '1' and Y0. Y0 counts although its value is 0, so a word set to 0
  // is saved like the others.
  EXPECT_EQ(cells(sim).size(), 6u);
}

// What --save and --pcap check before serving: a file that exists keeps
// its contents, one that does not is not left behind, a missing folder is
// named.
TEST(CampsimOutputFile, CheckedWithoutTruncatingOrLeavingAFile) {
  namespace fs = std::filesystem;
  TempFile existing;
  existing.write("03 V100 = 0x1234\n");
  std::string error;
  EXPECT_TRUE(campsim::checkWritableFile(existing.path(), error)) << error;
  std::string text;
  ASSERT_TRUE(campsim::readTextFile(existing.path(), text, error));
  EXPECT_EQ(text, "03 V100 = 0x1234\n");

  const std::string missing = existing.path() + ".new";
  // Success means the file could be created; the next check makes sure that trying it left nothing
  // behind.
  EXPECT_TRUE(campsim::checkWritableFile(missing, error)) << error;
  EXPECT_FALSE(fs::exists(missing));

  struct Case {
    std::string path;
    const char* reason;  // part of the error
  };
  const std::string noFolder = (fs::path(existing.path() + ".absent") / "plc.mem").string();
  // The folder is absent, the supposed folder is a plain file, and the path is itself a folder.
  const Case refused[] = {
      {noFolder, "does not exist"},
      {(fs::path(existing.path()) / "plc.mem").string(), "is not a folder"},
      {fs::temp_directory_path().string(), "cannot"},
  };
  for (const Case& c : refused) {
    // Cleared so that the reason found below comes from this path and not from the one before.
    error.clear();
    EXPECT_FALSE(campsim::checkWritableFile(c.path, error)) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(CampsimMemoryFile, ErrorsNameTheLine) {
  // A memory text with one bad line, and how the error must begin.
  struct Case {
    const char* text;
    const char* line;
  };
  const Case cases[] = {
      {"03 V100 0x1234\n", "line 1:"},     {"\n# fine\n03 V100 = 65536\n", "line 3:"},
      {"03 V100 =\n", "line 1:"},          {"03 Q100 = 1\n", "line 1:"},
      {"91 V100 = 1\n", "line 1:"},        {"03 V100 = 0x\n", "line 1:"},
      {"03 V100 = -32769\n", "line 1:"},   {"03 V100 = 0b102\n", "line 1:"},
      {"03 V16777215 = 1 2\n", "line 1:"},
  };
  for (const Case& c : cases) {
    campsim::Simulator sim;
    std::string error;
    EXPECT_FALSE(campsim::loadMemoryText(c.text, sim, error)) << c.text;
    // rfind from position 0 can match only at the start, so this asks whether the message begins
    // with the line number.
    EXPECT_EQ(error.rfind(c.line, 0), 0u) << c.text << " gave " << error;
  }
}

TEST(CampsimLog, DecodesEachKindOfFrame) {
  // A frame, the direction it travels, which tells requests from replies, and the text the log
  // must show for it.
  struct Case {
    const char* frame;
    bool fromDriver;
    const char* decode;
  };
  // In the third frame 011170 is hexadecimal for 70000; its characters add up to 0x0371, so 0372
  // is off by one and reported. The fifth announces two groups, which makes 20 + 2 * 4 = 28
  // characters, of which 23 are there. The sixth stops before its group count, so no full length
  // can be worked out and it is not called a partial frame.
  const Case cases[] = {
      {"[04000100006401000A0381]", true, "read V00100 count 10, sum ok"},
      {"[060101000064011234037D]", true, "write V00100 words 1234, sum ok"},
      {"[0400010111700100010372]", true, "read V70000 count 1, SUM BAD"},
      {"[0700010000640100010374]", false, "write reply V00100 status 0 count 1, sum ok"},
      {"[05000100006402BEEF0102", false, "partial frame, 23 of 28 characters"},
      {"[0500010", false, "not a frame"},
      {"\r\n", true, "not a frame"},
  };
  for (const Case& c : cases) EXPECT_EQ(campsim::describeFrame(c.frame, c.fromDriver), c.decode);
  // The default unsolicited text is a whole frame of no request.
  EXPECT_EQ(campsim::describeFrame(Behaviour{}.unsolicitedText, false),
            "reply type 00 ?00000 status 0 words none, sum ok");
  std::string error = campsim::buildErrorReply("05", "01000064", "0042");
  // The builder takes the reply type, the address field and the code. Status 1 makes the decoder
  // print the code in place of data words, and "sum ok" shows that the builder and the decoder
  // agree on the checksum.
  EXPECT_EQ(campsim::describeFrame(error, false), "read reply V00100 status 1 code 0042, sum ok");
}

}  // namespace
