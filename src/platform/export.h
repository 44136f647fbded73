// Calling convention and visibility of the driver's one export.
// The host calls OrxMain with the Windows standard convention (stdcall);
// on other platforms the native convention is the only one there is.
#pragma once

#ifdef _WIN32
#define ORX_STDCALL __stdcall
#define ORX_EXPORT
#else
#define ORX_STDCALL
#define ORX_EXPORT __attribute__((visibility("default")))
#endif
