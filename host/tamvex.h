// Stand-in for the host's core library, tamvex. The driver imports one
// function from it, err(level, format, ...); a host program may install a
// sink to decide where the formatted messages go.
#pragma once

#include <cstdint>

#ifdef _WIN32
#ifdef TAMVEX_BUILD
#define TAMVEX_API __declspec(dllexport)
#else
#define TAMVEX_API __declspec(dllimport)
#endif
#else
#define TAMVEX_API __attribute__((visibility("default")))
#endif

extern "C" {

// Receives each message once it is formatted. Called on the thread that
// reported the message.
typedef void (*TamvexSink)(int32_t level, const char* text, void* context);

// Installs a sink; a null sink restores the default (one line on stderr with
// the time and the level).
TAMVEX_API void tamvexSetSink(TamvexSink sink, void* context);

// A short name for a level: "WARN" for 8, "INFO" for 32, "L<n>" otherwise.
// The text is static storage for the known levels and the caller's buffer
// (at least 16 bytes) otherwise.
TAMVEX_API const char* tamvexLevelName(int32_t level, char* buffer, int size);

// The message function the driver calls: printf-style format and arguments.
TAMVEX_API void err(int32_t level, const char* format, ...);

}
