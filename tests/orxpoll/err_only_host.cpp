// A host library as a host's own tamvex may be: it exports err and nothing
// else, and writes the driver's messages its own way. orxpoll must run with
// it, say where the messages go, and carry on.

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#ifdef _WIN32
#define HOST_EXPORT __declspec(dllexport)
#else
#define HOST_EXPORT __attribute__((visibility("default")))
#endif

extern "C" HOST_EXPORT void err(int32_t level, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "host library, level %d: %s\n", static_cast<int>(level), text);
}
