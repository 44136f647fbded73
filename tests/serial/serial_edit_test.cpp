// The line state the serial open writes, computed without any device: the
// DTR and RTS selections of the flags word, the settings' low bytes, and
// every field the edit does not name left as the device reported it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "serial/serial_port.h"
#include "serial_test_support.h"

namespace {

// A state as a device might report it, every field distinct from what the
// edit writes.
CommState reportedState() {
  CommState state{};
  state.BaudRate = 4800;
  // The single-bit fields start opposite to what the edit should leave: these two go from 0 to 1,
  // the flow control and error flags from 1 to 0. A bit the edit skipped would therefore still
  // hold its old value and fail the check.
  state.fBinary = 0;
  state.fParity = 0;
  state.fOutxCtsFlow = 1;
  state.fOutxDsrFlow = 1;
  state.fDtrControl = COMM_DTR_CONTROL_HANDSHAKE;
  state.fDsrSensitivity = 1;
  state.fTXContinueOnXoff = 1;
  state.fOutX = 1;
  state.fInX = 1;
  state.fErrorChar = 1;
  state.fNull = 1;
  state.fRtsControl = COMM_RTS_CONTROL_TOGGLE;
  state.fAbortOnError = 1;
  // Needs all 17 bits, the top and bottom ones set, so a write that clipped or shifted this bit
  // field would change the value.
  state.fDummy2 = 0x1A5A5;
  state.wReserved = 0x1234;
  state.XonLim = 2048;
  state.XoffLim = 512;
  state.ByteSize = 7;
  state.Parity = COMM_PARITY_ODD;
  state.StopBits = COMM_STOP_BITS_TWO;
  state.XonChar = 0x11;
  state.XoffChar = 0x13;
  state.ErrorChar = 0x3F;
  state.EofChar = 0x1A;
  state.EvtChar = 0x0D;
  state.wReserved1 = 0x5678;
  return state;
}

// In order: rate, data bits, stop bits code, parity code. Stop bits code 0 means one stop bit, not
// none.
constexpr SerialSettings EightNoneOne{9600, 8, 0, 0};

struct FlagsCase {
  const char* label;
  uint16_t flags;
  uint8_t dtr;
  uint8_t rts;
};

// DTR and RTS are chosen independently. For DTR either bit of 0x0101 enables, else 0x8000 gives
// handshake, else it is disabled. For RTS the order is 0x0202, 0x1000, 0x2000, then disabled. So
// 0xB000 has no bit of 0x0101 or 0x0202: 0x8000 gives DTR handshake, and 0x1000 gives RTS
// handshake ahead of 0x2000.
const FlagsCase FlagsCases[] = {
    {"flags0000", 0x0000, COMM_DTR_CONTROL_DISABLE, COMM_RTS_CONTROL_DISABLE},
    {"flags8001", 0x8001, COMM_DTR_CONTROL_ENABLE, COMM_RTS_CONTROL_DISABLE},  // 0x0101 row wins over 0x8000
    {"flags8100", 0x8100, COMM_DTR_CONTROL_ENABLE, COMM_RTS_CONTROL_DISABLE},
    {"flags8000", 0x8000, COMM_DTR_CONTROL_HANDSHAKE, COMM_RTS_CONTROL_DISABLE},
    {"flags0001", 0x0001, COMM_DTR_CONTROL_ENABLE, COMM_RTS_CONTROL_DISABLE},
    {"flags0100", 0x0100, COMM_DTR_CONTROL_ENABLE, COMM_RTS_CONTROL_DISABLE},
    {"flags0200", 0x0200, COMM_DTR_CONTROL_DISABLE, COMM_RTS_CONTROL_ENABLE},
    {"flags0002", 0x0002, COMM_DTR_CONTROL_DISABLE, COMM_RTS_CONTROL_ENABLE},
    {"flags1000", 0x1000, COMM_DTR_CONTROL_DISABLE, COMM_RTS_CONTROL_HANDSHAKE},
    {"flags2000", 0x2000, COMM_DTR_CONTROL_DISABLE, COMM_RTS_CONTROL_TOGGLE},
    {"flags3000", 0x3000, COMM_DTR_CONTROL_DISABLE, COMM_RTS_CONTROL_HANDSHAKE},  // 0x1000 wins over 0x2000
    {"flags3202", 0x3202, COMM_DTR_CONTROL_DISABLE, COMM_RTS_CONTROL_ENABLE},     // 0x0202 wins over both
    {"flags0202", 0x0202, COMM_DTR_CONTROL_DISABLE, COMM_RTS_CONTROL_ENABLE},
    {"flags0303", 0x0303, COMM_DTR_CONTROL_ENABLE, COMM_RTS_CONTROL_ENABLE},
    {"flagsB000", 0xB000, COMM_DTR_CONTROL_HANDSHAKE, COMM_RTS_CONTROL_HANDSHAKE},
    {"flags4CFC", 0x4CFC, COMM_DTR_CONTROL_DISABLE, COMM_RTS_CONTROL_DISABLE},  // every bit of no row
    {"flagsFFFF", 0xFFFF, COMM_DTR_CONTROL_ENABLE, COMM_RTS_CONTROL_ENABLE},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of FlagsCase;
// without it a failing case would be printed as raw bytes.
void PrintTo(const FlagsCase& c, std::ostream* out) { *out << c.label; }

class FlagsWord : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(FlagsWord, SelectsDtrAndRtsByTheFirstMatchingRow) {
  CommState state = reportedState();
  serialEditState(&state, &EightNoneOne, GetParam().flags);
  EXPECT_EQ(state.fDtrControl, GetParam().dtr);
  EXPECT_EQ(state.fRtsControl, GetParam().rts);
}

// The label becomes the end of the test name, so labels must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, FlagsWord, ::testing::ValuesIn(FlagsCases), serialtest::LabelName());

struct SettingsCase {
  const char* label;
  SerialSettings settings;
  uint32_t baudRate;
  uint8_t byteSize;
  uint8_t stopBits;
  uint8_t parity;
};

// In highBytesIgnored, 0x0108 gives 8 data bits, 0x0100 gives stop bits code 0 (one) and 0x0302
// gives parity code 2 (even). 65535 is the top of the 16-bit range and must not be sign-extended
// on its way to the 32-bit rate.
const SettingsCase SettingsCases[] = {
    {"eightEvenOne", {9600, 8, 0, 2}, 9600, 8, COMM_STOP_BITS_ONE, COMM_PARITY_EVEN},
    {"highBytesIgnored", {19200, 0x0108, 0x0100, 0x0302}, 19200, 8, COMM_STOP_BITS_ONE, COMM_PARITY_EVEN},
    {"largestRate", {65535, 7, 2, 1}, 65535, 7, COMM_STOP_BITS_TWO, COMM_PARITY_ODD},
    {"fiveSpaceOneAndHalf", {110, 5, 1, 4}, 110, 5, COMM_STOP_BITS_ONE_AND_HALF, COMM_PARITY_SPACE},
    {"uncheckedCodes", {300, 0x00FF, 0x00FE, 0x00FD}, 300, 0xFF, 0xFE, 0xFD},  // the device judges them
};

void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.label; }

class LineSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(LineSettings, TakeTheLowBytesAndTheRateUnchanged) {
  const SettingsCase& c = GetParam();
  CommState state = reportedState();
  // Flags 0 match no row, so only the settings differ between cases.
  serialEditState(&state, &c.settings, 0);
  EXPECT_EQ(state.BaudRate, c.baudRate);
  EXPECT_EQ(state.ByteSize, c.byteSize);
  EXPECT_EQ(state.StopBits, c.stopBits);
  EXPECT_EQ(state.Parity, c.parity);
  // Where char is signed, 0xFC is held as -4 and would not equal the int 252; the cast gives both
  // sides the same value. The reported state had 0x3F here, so this also shows that the edit
  // writes the field whatever the settings.
  EXPECT_EQ(state.ErrorChar, static_cast<char>(0xFC));
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSettings, ::testing::ValuesIn(SettingsCases), serialtest::LabelName());

TEST(LineStateEdit, SetsTheFixedFieldsAndLeavesTheRestAsReported) {
  // An untouched copy to compare with, so the checks of kept fields follow reportedState() if its
  // values change.
  const CommState before = reportedState();
  CommState state = before;
  serialEditState(&state, &EightNoneOne, 0x0101);

  EXPECT_EQ(state.fBinary, 1);
  EXPECT_EQ(state.fParity, 1);
  EXPECT_EQ(state.fOutxCtsFlow, 0);
  EXPECT_EQ(state.fOutxDsrFlow, 0);
  EXPECT_EQ(state.fDsrSensitivity, 0);
  EXPECT_EQ(state.fOutX, 0);
  EXPECT_EQ(state.fInX, 0);
  EXPECT_EQ(state.fErrorChar, 0);
  EXPECT_EQ(state.fNull, 0);
  EXPECT_EQ(state.fAbortOnError, 0);

  // Not the edit's: as the device gave them.
  EXPECT_EQ(state.fTXContinueOnXoff, before.fTXContinueOnXoff);
  EXPECT_EQ(state.XonLim, before.XonLim);
  EXPECT_EQ(state.XoffLim, before.XoffLim);
  EXPECT_EQ(state.XonChar, before.XonChar);
  EXPECT_EQ(state.XoffChar, before.XoffChar);
  EXPECT_EQ(state.EofChar, before.EofChar);
  EXPECT_EQ(state.EvtChar, before.EvtChar);
  // These bits are neighbours of the flags written above, so setting those must not spill into
  // them.
  EXPECT_EQ(state.fDummy2, before.fDummy2);
  EXPECT_EQ(state.wReserved, before.wReserved);
  EXPECT_EQ(state.wReserved1, before.wReserved1);
}

}  // namespace
