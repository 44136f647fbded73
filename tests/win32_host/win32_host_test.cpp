// A host's view of orxTIP.dll: it is loaded by name from the program's
// folder, OrxMain is found by ordinal 1 and by its plain name, and it is
// called through a stdcall pointer with records laid out byte by byte at
// the host's offsets. None of the driver's headers is used: the offsets here
// are the host's own.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using OrxMainFunction = int32_t(__stdcall*)(void* request);

// Calls fn(request) and reports how far the stack pointer moved: 0 when the
// callee removed its argument, as stdcall requires, 4 when it left it.
extern "C" int32_t callMeasured(void* fn, void* request, int32_t* stackDelta);
asm(".text\n"
    ".globl _callMeasured\n"
    "_callMeasured:\n"
    "  pushl %esi\n"
    "  movl %esp, %esi\n"      // the stack pointer before the argument goes on
    "  movl 8(%esp), %ecx\n"   // fn
    "  movl 12(%esp), %eax\n"  // request
    "  pushl %eax\n"
    "  call *%ecx\n"  // result in eax
    "  movl %esi, %ecx\n"
    "  subl %esp, %ecx\n"  // what the callee left on the stack
    "  movl %esi, %esp\n"
    "  movl 16(%esp), %edx\n"  // stackDelta
    "  movl %ecx, (%edx)\n"
    "  popl %esi\n"
    "  ret\n");

// A callee that leaves its argument, to show that the measurement sees it.
extern "C" int32_t __cdecl leavesItsArgument(void*) { return 9; }

// Command codes and result codes as the host knows them.
constexpr int32_t CHECK_ADDRESS = 3;
constexpr int32_t CHECK_BLOCK = 4;
constexpr int32_t DESCRIBE = 14;
constexpr int32_t OK = 0;
constexpr int32_t ERROR_RESULT = 1;

void put32(uint8_t* record, size_t offset, uint32_t value) { std::memcpy(record + offset, &value, 4); }
void putPointer(uint8_t* record, size_t offset, const void* pointer) {
  put32(record, offset, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)));
}
uint32_t get32(const uint8_t* record, size_t offset) {
  uint32_t value;
  std::memcpy(&value, record + offset, 4);
  return value;
}
const char* getText(const uint8_t* record, size_t offset) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(get32(record, offset)));
}

std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

std::string moduleFile(HMODULE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  return std::string(path, length);
}

class Win32Host : public ::testing::Test {
 protected:
  void SetUp() override {
    static_assert(sizeof(void*) == 4, "the host is a 32-bit program");
    module_ = LoadLibraryA("orxTIP.dll");
    ASSERT_NE(module_, nullptr) << "LoadLibraryA failed: " << GetLastError();
    orxMain_ = reinterpret_cast<OrxMainFunction>(reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(1))));
    ASSERT_NE(orxMain_, nullptr);
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // DriverRequest, 20 bytes: workArea at 0, command at 4, 8 bytes the
  // driver never reads, params at 16. Called both plainly through the
  // stdcall pointer and through the measuring thunk.
  int32_t call(int32_t command, void* params, uintptr_t workArea = 0) {
    uint8_t request[20];
    std::memset(request, 0xA5, sizeof request);
    put32(request, 0, static_cast<uint32_t>(workArea));
    put32(request, 4, static_cast<uint32_t>(command));
    putPointer(request, 16, params);
    const int32_t plain = orxMain_(request);
    int32_t stackDelta = -1;
    const int32_t measured = callMeasured(reinterpret_cast<void*>(orxMain_), request, &stackDelta);
    EXPECT_EQ(stackDelta, 0) << "OrxMain must remove its argument (stdcall)";
    EXPECT_EQ(measured, plain);
    return plain;
  }

  HMODULE module_ = nullptr;
  OrxMainFunction orxMain_ = nullptr;
};

TEST_F(Win32Host, LoadedFromTheProgramsFolderWithOneUndecoratedExport) {
  EXPECT_EQ(folderOf(moduleFile(module_)), folderOf(moduleFile(nullptr)));
  const FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(1));
  const FARPROC byName = GetProcAddress(module_, "OrxMain");
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byOrdinal, byName);
  EXPECT_EQ(GetProcAddress(module_, "OrxMain@4"), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "_OrxMain@4"), nullptr);
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(2)), nullptr);

  int32_t stackDelta = -1;
  EXPECT_EQ(callMeasured(reinterpret_cast<void*>(&leavesItsArgument), nullptr, &stackDelta), 9);
  EXPECT_EQ(stackDelta, 4) << "the measurement sees a callee that does not remove its argument";
}

TEST_F(Win32Host, Describe) {
  // DescribeParams, 32 bytes.
  uint8_t params[32];
  std::memset(params, 0x7E, sizeof params);
  for (uintptr_t workArea : {uintptr_t{0}, uintptr_t{0xDEADBEEF}}) {
    ASSERT_EQ(call(DESCRIBE, params, workArea), OK);
    EXPECT_EQ(get32(params, 0), 70u);
    EXPECT_STREQ(getText(params, 4), "T.I. - 545 family");
    const char* banner = getText(params, 8);
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(std::strlen(banner), 391u);
    EXPECT_EQ(std::memcmp(banner, "\n \xC9\xCD", 4), 0);
    EXPECT_EQ(std::memcmp(banner + 391 - 3, "\xCD\xBC\n", 3), 0);
    EXPECT_EQ(get32(params, 12), 5016u);
    EXPECT_EQ(get32(params, 16), 1u);
    EXPECT_EQ(get32(params, 20), 0x7E7E7E7Eu);
    EXPECT_EQ(get32(params, 24), 0x7E7E7E7Eu);
    EXPECT_EQ(get32(params, 28), 3u);
  }
}

struct AddressCase {
  int32_t command;
  const char* text;
  int32_t tagKind;
  int32_t blockLength;
  int32_t result;
  uint32_t station, memoryType, elementAddress, bitNumber, elementWidth;  // offsets 16 to 32
};

constexpr uint32_t KEPT = 0x7E7E7E7E;

const AddressCase ADDRESS_CASES[] = {
    {CHECK_ADDRESS, "01V00100", 0, 0, OK, 1, 'V', 100, 255, 16},
    {CHECK_ADDRESS, "01v0010007", 6, 0, OK, 1, 'V', 100, 7, 16},
    {CHECK_ADDRESS, "01V0010016", 6, 0, ERROR_RESULT, 1, 'V', 100, 16, 16},
    {CHECK_ADDRESS, "91V00100", 0, 0, ERROR_RESULT, 91, KEPT, KEPT, 255, 16},
    {CHECK_ADDRESS, "01W00100", 0, 0, ERROR_RESULT, KEPT, KEPT, KEPT, KEPT, KEPT},
    {CHECK_BLOCK, "02X00010", 6, 250, OK, 2, 'X', 10, 255, 16},
    {CHECK_BLOCK, "02X00010", 0, 251, ERROR_RESULT, 2, 'X', 10, 255, 16},
    {CHECK_BLOCK, "01V0010007", 0, 10, ERROR_RESULT, 1, 'V', 100, 255, 16},
    {CHECK_ADDRESS, "01V0010007", 6, 0, OK, 1, 'V', 100, 7, 16},  // after a block check
};

TEST_F(Win32Host, AddressChecks) {
  for (const AddressCase& c : ADDRESS_CASES) {
    // AddressParams, 36 bytes.
    uint8_t params[36];
    std::memset(params, 0x7E, sizeof params);
    putPointer(params, 0, c.text);
    put32(params, 8, static_cast<uint32_t>(c.tagKind));
    put32(params, 12, static_cast<uint32_t>(c.blockLength));
    uint8_t first[36];
    std::memcpy(first, params, sizeof params);
    // call() runs the command twice on the same record; the second run
    // sees the first run's outputs, which a check never reads.
    EXPECT_EQ(call(c.command, params), c.result) << c.text;
    EXPECT_EQ(get32(params, 4), KEPT) << c.text;
    EXPECT_EQ(get32(params, 16), c.station) << c.text;
    EXPECT_EQ(get32(params, 20), c.memoryType) << c.text;
    EXPECT_EQ(get32(params, 24), c.elementAddress) << c.text;
    EXPECT_EQ(get32(params, 28), c.bitNumber) << c.text;
    EXPECT_EQ(get32(params, 32), c.elementWidth) << c.text;
    EXPECT_EQ(std::memcmp(params, first, 16), 0) << c.text;
  }
}

}  // namespace
