// The two checking functions of the companion library libtarnwick.so, as the component calls
// them. The library is found at run time (dlopen, then dlsym by these names); it exports them
// with C linkage. All strings are NUL-terminated 8-bit text in UTF-8, the program's own text;
// the writable buffers are filled up to their size, NUL included, and the caller reads them up
// to the first NUL (a buffer without one reads as empty).
#pragma once

#include <cstdint>

namespace norvane::companions {

// File name of the library, looked for beside the component and in the loader's path.
inline constexpr const char* kTarnwickLibrary = "libtarnwick.so";

inline constexpr const char* kCheckNumDocName = "_CheckNumDoc";
inline constexpr const char* kCheckMonoRekName = "_CheckMonoRek";

inline constexpr int kCheckNumDocBuf1Size = 25;
inline constexpr int kCheckNumDocBuf2Size = 128;
inline constexpr int kCheckMonoRekMessageSize = 254;

// Series and number of an identity document against the kind's pattern: not zero when the
// number fits, zero when it does not. The two buffers receive working texts of the check.
using CheckNumDocFn = int32_t (*)(const char* number, const char* pattern, char* buffer25,
                                  char* buffer128);

// One requisite value: above zero an error code (message and kind filled: 1 fatal, 2 error,
// anything else a warning; `kind` holds 0 on entry), -1 a notice, otherwise no finding.
using CheckMonoRekFn = int32_t (*)(char* message254, int32_t* kind, const char* elementName,
                                   const char* value, const char* context);

}  // namespace norvane::companions

extern "C" {
int32_t _CheckNumDoc(const char* number, const char* pattern, char* buffer25, char* buffer128);
int32_t _CheckMonoRek(char* message254, int32_t* kind, const char* elementName, const char* value,
                      const char* context);
}
