// Result codes shared by every layer: 0 is success, Windows error codes keep their
// platform meaning, and the system's own codes have bit 29 set.
#pragma once
#include <cstdint>

using SfxResult = uint32_t;

constexpr SfxResult kOk = 0;
constexpr SfxResult kErrFileNotFound = 2;        // ERROR_FILE_NOT_FOUND
constexpr SfxResult kErrPathNotFound = 3;        // ERROR_PATH_NOT_FOUND
constexpr SfxResult kErrAccessDenied = 5;        // ERROR_ACCESS_DENIED
constexpr SfxResult kErrInvalidHandle = 6;       // ERROR_INVALID_HANDLE
constexpr SfxResult kErrNotEnoughMemory = 8;     // ERROR_NOT_ENOUGH_MEMORY
constexpr SfxResult kErrCannotMake = 82;         // ERROR_CANNOT_MAKE
constexpr SfxResult kErrInvalidParameter = 87;   // ERROR_INVALID_PARAMETER
constexpr SfxResult kErrDiskFull = 112;          // ERROR_DISK_FULL
constexpr SfxResult kErrCallNotImplemented = 120;// ERROR_CALL_NOT_IMPLEMENTED
constexpr SfxResult kErrInvalidName = 123;       // ERROR_INVALID_NAME
constexpr SfxResult kErrAlreadyExists = 183;     // ERROR_ALREADY_EXISTS
constexpr SfxResult kErrMoreData = 234;          // ERROR_MORE_DATA
constexpr SfxResult kErrFileInvalid = 1006;      // ERROR_FILE_INVALID
constexpr SfxResult kErrCancelled = 1223;        // ERROR_CANCELLED

constexpr SfxResult kSfxExitSuccess = 0x20000000;      // main program's "success" exit code
constexpr SfxResult kSfxProductUpdating = 0x2000000a;  // installed product refuses the run
constexpr SfxResult kSfxSignatureInvalid = 0x2000000b; // signature missing or invalid
constexpr SfxResult kSfxRunAgain = 0x20000010;         // main program asks to be started again
constexpr SfxResult kSfxPackageInvalid = 0x20000011;   // package record or file region invalid
