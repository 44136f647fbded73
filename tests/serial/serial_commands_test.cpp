// The serial line commands through OrxMain, with a work area as a host
// allocates it: the null device and missing devices on both builds (ports
// with a far end: serial_line_suite.h).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "serial/serial_commands.h"
#include "serial/serial_port.h"
#include "serial_test_support.h"

namespace {

using serialtest::makeWorkArea;
using serialtest::reopenCommand;
using serialtest::sameSettings;
using serialtest::serialCommand;

constexpr SerialSettings Stored{9600, 8, 0, 0};
constexpr SerialSettings Given{19200, 8, 2, 0};
constexpr uint16_t Flags = 0x0303;

// A copy of the work area's bytes, the whole block the host allocated, to
// compare with after a command that must change nothing.
class Snapshot {
 public:
  explicit Snapshot(const WorkArea* work) { memcpy(copy_, work, sizeof copy_); }
  bool same(const WorkArea* work) const {
    return memcmp(copy_, reinterpret_cast<const unsigned char*>(work), sizeof copy_) == 0;
  }

 private:
  unsigned char copy_[sizeof(WorkArea)];
};

// Closes whatever the work area still holds, and checks that no command
// touched serialFlags.
class SerialCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(work_->serialFlags, Flags) << "serialFlags is the host's";
    if (work_->serialHandle != 0) serialClose(work_->serialHandle);
  }
  void useName(const char* name) {
    memset(work_->serialPortName, 0, sizeof work_->serialPortName);
    strncpy(work_->serialPortName, name, sizeof work_->serialPortName - 1);
  }

  std::unique_ptr<WorkArea> work_ = makeWorkArea("", Stored, Flags);
};

TEST_F(SerialCommands, CloseWithNoPortHeldChangesNothing) {
  const Snapshot before(work_.get());
  EXPECT_EQ(serialCommand(work_.get(), CMD_SERIAL_CLOSE), DRV_OK);
  EXPECT_TRUE(before.same(work_.get()));
}

TEST_F(SerialCommands, NullDeviceThroughTheThreeCommands) {
  ASSERT_EQ(reopenCommand(work_.get(), "NUL", Given), DRV_OK);
  const uint32_t first = work_->serialHandle;
  EXPECT_NE(first, 0u);
  EXPECT_EQ(work_->active, 1);
  EXPECT_STREQ(work_->serialPortName, "NUL");
  EXPECT_TRUE(sameSettings(work_->serialSettings, Given));

  // The null device admits a second open: the new handle is held, and the
  // one it replaces is left open (the driver cannot tell a handle it opened
  // from whatever the host's block held there): the caller still owns it.
  ASSERT_EQ(serialCommand(work_.get(), CMD_SERIAL_OPEN), DRV_OK);
  const uint32_t second = work_->serialHandle;
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(serialClose(first), SER_OK) << "the replaced handle is still open";

  ASSERT_EQ(serialCommand(work_.get(), CMD_SERIAL_CLOSE), DRV_OK);
  EXPECT_EQ(work_->serialHandle, 0u);
  EXPECT_EQ(work_->active, 1) << "closing the port leaves active alone";
  EXPECT_EQ(serialClose(second), SER_ERR_IO);
  EXPECT_EQ(serialCommand(work_.get(), CMD_SERIAL_CLOSE), DRV_OK);

  ASSERT_EQ(serialCommand(work_.get(), CMD_SERIAL_OPEN), DRV_OK) << "the stored name opens again";
  EXPECT_NE(work_->serialHandle, 0u);
}

TEST_F(SerialCommands, ReopenWithBaudZeroKeepsTheStoredSettings) {
  ASSERT_EQ(reopenCommand(work_.get(), "NUL", SerialSettings{0, 7, 2, 1}), DRV_OK);
  EXPECT_STREQ(work_->serialPortName, "NUL");
  EXPECT_TRUE(sameSettings(work_->serialSettings, Stored));
}

TEST_F(SerialCommands, OpenWithoutAnOpenableNameFailsAndChangesNothing) {
  const char* const names[] = {"", "ORXNODEV", "nul"};  // nul: the null device, which has no line state
  for (const char* name : names) {
    useName(name);
    const Snapshot before(work_.get());
    EXPECT_EQ(serialCommand(work_.get(), CMD_SERIAL_OPEN), DRV_FAIL) << name;
    EXPECT_TRUE(before.same(work_.get())) << name;
  }
  // A stored name without its NUL: 12 characters that must not be read past.
  memcpy(work_->serialPortName, "NULNULNULNUL", 12);
  const Snapshot before(work_.get());
  EXPECT_EQ(serialCommand(work_.get(), CMD_SERIAL_OPEN), DRV_FAIL);
  EXPECT_TRUE(before.same(work_.get()));
  EXPECT_EQ(openStoredPort(work_.get()), 0u);
}

TEST_F(SerialCommands, ReopenOfAMissingDeviceFailsButKeepsNameAndSettings) {
  ASSERT_EQ(reopenCommand(work_.get(), "NUL", Stored), DRV_OK);
  const uint32_t held = work_->serialHandle;
  EXPECT_EQ(reopenCommand(work_.get(), "ORXNODEV", Given), DRV_FAIL);
  EXPECT_EQ(work_->serialHandle, 0u) << "another name: the held port was closed first";
  EXPECT_EQ(serialClose(held), SER_ERR_IO);
  EXPECT_STREQ(work_->serialPortName, "ORXNODEV");
  EXPECT_TRUE(sameSettings(work_->serialSettings, Given));
}

struct NameCase {
  const char* label;
  const char* bytes;  // the 16 bytes of portName, NULs included
  bool accepted;      // stored; refused names change nothing
};

// ORXNODEV... names no device, so even accepted names fail to open; what
// tells them apart is whether anything changed.
const NameCase NameCases[] = {
    {"elevenFit", "ORXNODEV123\0\0\0\0\0", true},  // the longest name that fits
    {"twelve", "ORXNODEV1234\0\0\0\0", false},    {"fifteen", "ORXNODEV1234567\0", false},  // all the block holds
    {"sixteenNoNul", "ORXNODEV12345678", false},  {"nulBeyondTwelve", "NULNULNULNUL\0NUL", false},
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class PortNameLength : public SerialCommands, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PortNameLength, ANameThatDoesNotFitIsRefusedWithNothingChanged) {
  ASSERT_EQ(reopenCommand(work_.get(), "NUL", Stored), DRV_OK);
  const uint32_t held = work_->serialHandle;
  const Snapshot before(work_.get());

  // The block ends where the host's does: a read past its 24 bytes shows
  // under the address sanitizer.
  auto params = std::make_unique<SerialParams>();
  memcpy(params->portName, GetParam().bytes, sizeof params->portName);
  params->settings = Given;
  const int32_t result = serialCommand(work_.get(), CMD_SERIAL_REOPEN, params.get());

  EXPECT_EQ(result, DRV_FAIL);
  if (GetParam().accepted) {
    EXPECT_STREQ(work_->serialPortName, GetParam().bytes);
    EXPECT_TRUE(sameSettings(work_->serialSettings, Given));
    EXPECT_EQ(work_->serialHandle, 0u);
  } else {
    EXPECT_TRUE(before.same(work_.get()));
    EXPECT_EQ(serialClose(held), SER_OK) << "the held port is still open";
    work_->serialHandle = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(Names, PortNameLength, ::testing::ValuesIn(NameCases), serialtest::LabelName());

}  // namespace
