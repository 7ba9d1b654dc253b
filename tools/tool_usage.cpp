// Command lines that cannot work, and result codes in plain words.
#include "tool_usage.h"

#include <CLI/CLI.hpp>

namespace sfxtool {

// Throwing CLI::ValidationError sends the message out through the same CLI11 handler that reports
// the parser's own errors, so a callback's refusal looks and exits like a bad option.
void UsageError(const std::string& what) { throw CLI::ValidationError(what); }

// Both not-found codes share one text. Any code not listed falls to the default, which keeps the
// numeric result so the message still tells failures apart.
std::string PlainReason(SfxResult r) {
    switch (r) {
        case kErrFileNotFound:
        case kErrPathNotFound: return "No such file or directory";
        case kErrAccessDenied: return "Permission denied";
        case kErrNotEnoughMemory: return "not enough memory";
        case kErrCannotMake: return "the file cannot be made";
        case kErrDiskFull: return "the disk is full";
        case kErrCallNotImplemented: return "Is a directory, or not a regular file";
        case kErrInvalidName: return "the name would leave the folder or names a device";
        case kErrFileInvalid: return "the file is damaged or no installer";
        case kSfxSignatureInvalid: return "a signature does not hold";
        case kSfxPackageInvalid: return "a package record is damaged";
        default: return "an unexpected failure (result " + std::to_string(r) + ")";
    }
}

}  // namespace sfxtool
