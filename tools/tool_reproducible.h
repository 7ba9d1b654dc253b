// What makes two builds of the same inputs the same file: the settings that would
// otherwise follow the machine (how many packers run, the LZMA window) as options with
// fixed defaults, and SOURCE_DATE_EPOCH for the entries' times.
#pragma once
#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "archive/sfx_builder.h"

namespace sfxtool {

struct ReproducibleOptions {
    uint32_t lzma_window_kib = 512;  // every LZMA packer keeps this much history
    unsigned jobs = 0;             // packers at once; 0: one per core
};

// Adds --lzma-window and --jobs, and says in the command's help which signatures
// repeat and which do not.
void AddReproducibleOptions(CLI::App* cmd, ReproducibleOptions& options);

// The help's note on repeatable signatures, for every command that signs.
extern const char kDeterministicSignaturesNote[];

// The LZMA window in bytes.
uint32_t LzmaWindowBytes(const ReproducibleOptions& options);

// SOURCE_DATE_EPOCH (seconds since 1970-01-01 UTC, decimal) when set, else
// kNoLatestTime (also for moments past 32 bits): the latest time an entry may carry and
// the code signature's signing time. False with error set when it is set to anything
// but a decimal number.
bool SourceDateEpoch(uint32_t& seconds, std::string& error);

}  // namespace sfxtool
