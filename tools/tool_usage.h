// Command lines that cannot work, and result codes in plain words.
#pragma once
#include <string>

#include "common/result_codes.h"

namespace sfxtool {

// Ends the command as a usage error, before any work: "sfxtool: WHAT (see sfxtool
// --help)", exit 2, like the parser's own errors. Only from a command's callback.
[[noreturn]] void UsageError(const std::string& what);

// A result code of the core in words, for messages ("not enough memory", "the disk
// is full", "the file is no valid package record", ...).
std::string PlainReason(SfxResult r);

}  // namespace sfxtool
