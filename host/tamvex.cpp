// The host library stand-in: formats messages and hands them to the sink.

#define TAMVEX_BUILD
#include "tamvex.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

// Guards the sink and its context as a pair, so err never calls one sink with another's context.
std::mutex sinkLock;
TamvexSink currentSink = nullptr;
void* currentContext = nullptr;

void defaultSink(int32_t level, const char* text, void*) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  // A struct per call, because several threads may be in here at once.
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  // The longest name, L-2147483648, takes 13 bytes with its NUL.
  char name[16];
  std::fprintf(stderr, "%s %-4s %s\n", stamp, tamvexLevelName(level, name, sizeof name), text);
}

}  // namespace

extern "C" {

// An err call that has already copied the old pair may still use it after this returns, so the old
// context must outlive such calls.
void tamvexSetSink(TamvexSink sink, void* context) {
  const std::lock_guard<std::mutex> hold(sinkLock);
  currentSink = sink;
  currentContext = context;
}

const char* tamvexLevelName(int32_t level, char* buffer, int size) {
  if (level == 8) return "WARN";
  if (level == 32) return "INFO";
  std::snprintf(buffer, static_cast<size_t>(size), "L%d", static_cast<int>(level));
  return buffer;
}

void err(int32_t level, const char* format, ...) {
  // Messages are short; a longer one is cut rather than dropped.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);

  TamvexSink sink;
  void* context;
  {
    // The lock covers only the copy, so the sink may itself call err or tamvexSetSink without
    // deadlock.
    const std::lock_guard<std::mutex> hold(sinkLock);
    sink = currentSink;
    context = currentContext;
  }
  (sink ? sink : defaultSink)(level, text, context);
}

}
