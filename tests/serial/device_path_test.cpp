// How the native build maps a port name to a device path: what a Linux
// user expects of COM names, the null device and paths.

#include <gtest/gtest.h>

#include <ostream>

#include "serial/serial_port.h"
#include "serial_test_support.h"

namespace {

struct DevicePathCase {
  const char* label;
  const char* name;
  const char* path;  // nullptr: no path
};

const DevicePathCase DevicePathCases[] = {
    {"nullDevice", "NUL", "/dev/null"},
    {"nullDeviceAnyCase", "nul", "/dev/null"},
    {"firstComPort", "COM1", "/dev/ttyS0"},
    {"comPortAnyCase", "com12", "/dev/ttyS11"},
    {"deviceNamespace", "\\\\.\\COM10", "/dev/ttyS9"},
    {"lastComPort", "COM256", "/dev/ttyS255"},
    {"comZero", "COM0", "/dev/COM0"},  // no COM port number: a name like any other
    {"comLeadingZero", "COM01", "/dev/COM01"},
    {"comBeyond256", "COM257", "/dev/COM257"},
    {"comNoNumber", "COM", "/dev/COM"},
    {"plainName", "ttyUSB0", "/dev/ttyUSB0"},
    {"absolutePath", "/dev/pts/3", "/dev/pts/3"},
    {"relativePath", "./port", "./port"},
    {"emptyName", "", nullptr},
    {"namespaceAlone", "\\\\.\\", nullptr},
};

void PrintTo(const DevicePathCase& c, std::ostream* out) { *out << c.label; }

class DevicePath : public ::testing::TestWithParam<DevicePathCase> {};

TEST_P(DevicePath, FollowsWhatALinuxUserExpects) {
  char path[64];
  const int mapped = commDevicePath(GetParam().name, path, sizeof path);
  if (GetParam().path == nullptr) {
    EXPECT_EQ(mapped, 0);
  } else {
    ASSERT_EQ(mapped, 1);
    EXPECT_STREQ(path, GetParam().path);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, DevicePath, ::testing::ValuesIn(DevicePathCases), serialtest::LabelName());

TEST(DevicePathLimit, ATooLongPathIsNoPath) {
  char path[13];
  EXPECT_EQ(commDevicePath("ttyUSB0", path, sizeof path), 1);  // "/dev/ttyUSB0" and its NUL: 13
  EXPECT_EQ(commDevicePath("ttyUSB10", path, sizeof path), 0);
}

}  // namespace
