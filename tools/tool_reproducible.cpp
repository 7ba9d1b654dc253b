// Reproducible builds: fixed defaults for the machine-dependent settings and
// SOURCE_DATE_EPOCH (https://reproducible-builds.org/specs/source-date-epoch/).
#include "tool_reproducible.h"

#include <cstdlib>
#include <string>

namespace sfxtool {

// Shared so that every signing command's help can repeat the same note; AddReproducibleOptions
// appends the SOURCE_DATE_EPOCH sentence to it.
const char kDeterministicSignaturesNote[] =
    "DSA signatures made from key files are deterministic (RFC 6979 nonces with HMAC-SHA-256): the same "
    "inputs, keys and options give the same file, byte for byte. Keys kept in a token sign with the token's "
    "own nonces, so those signatures differ from build to build; 'sfxtool compare' tells such builds apart "
    "from builds whose content differs.";

namespace {
// "512K", "2M" or a bare number of MiB (as the option was first given) to KiB.
std::string WindowToKib(std::string& text) {
    // Used only in the error text; the numeric test below is what decides. Each listed size is a
    // power of two from 256 to 16384 KiB.
    const std::string kAllowed = "256K, 512K, 1M, 2M, 4M, 8M or 16M";
    std::string digits = text;
    // A bare number and an M suffix both count as MiB, so only a K suffix sets the unit to 1. For
    // example, "2M" and "2" both become 2048, while "512K" becomes 512.
    uint64_t unit = 1024;
    if (!digits.empty() && (digits.back() == 'K' || digits.back() == 'k')) {
        unit = 1;
        digits.pop_back();
    } else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
        digits.pop_back();
    }
    // At most six digits keeps the multiplication below far from overflow. A non-number leaves kib
    // at 0, so the range test below rejects it.
    const bool number = !digits.empty() && digits.size() <= 6 && digits.find_first_not_of("0123456789") == std::string::npos;
    const uint64_t kib = number ? std::stoull(digits) * unit : 0;
    // kib & (kib - 1) is zero only for a power of two. For example, "3M" gives 3072, which is
    // rejected, and "32M" gives 32768, which is above the bound.
    if (kib < 256 || kib > 16384 || (kib & (kib - 1)) != 0)
        return "the LZMA window is one of " + kAllowed + ", not \"" + text + "\"";
    // Rewriting text in place turns this validator into a transform, so the option parses plain
    // KiB into lzma_window_kib. An empty return means accepted.
    text = std::to_string(kib);
    return std::string();
}
}  // namespace

void AddReproducibleOptions(CLI::App* cmd, ReproducibleOptions& options) {
    cmd->add_option("--lzma-window", options.lzma_window_kib,
                    "History each LZMA packer keeps: 256K, 512K, 1M, 2M, 4M, 8M or 16M (a bare number is MiB; "
                    "default 512K, which packs text in about 0.6 of the time 2M takes for about 3% more "
                    "bytes; part of what the output depends on, so a rebuild must give the same value)")
        ->transform(CLI::Validator(WindowToKib, "SIZE"));
    // Only 1..256 is accepted when given, so the field's 0 ("one per core") can only come from
    // leaving the option out.
    cmd->add_option("--jobs", options.jobs,
                    "Packers run at once (default: one per core; fewer when the memory bound asks); the output is the "
                    "same for every value")
        ->check(CLI::Range(1u, 256u));
    cmd->footer(std::string(kDeterministicSignaturesNote) +
                " With SOURCE_DATE_EPOCH set (seconds since 1970), entry times later than it are recorded as it and "
                "a code signature carries it as its signing time.");
}

// Safe in 32 bits because the option admits at most 16384 KiB (16 MiB). The default of 512 gives
// 524288.
uint32_t LzmaWindowBytes(const ReproducibleOptions& options) { return options.lzma_window_kib << 10; }

bool SourceDateEpoch(uint32_t& seconds_out, std::string& error) {
    seconds_out = kNoLatestTime;
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    // Unset or empty means no cap and is not an error.
    if (value == nullptr || *value == '\0') return true;
    uint64_t seconds = 0;
    // Any character other than a decimal digit fails, so signs, spaces and hex are refused.
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            error = std::string("SOURCE_DATE_EPOCH is \"") + value +
                    "\"; it must be a number of seconds since 1970-01-01 UTC (or unset)";
            return false;
        }
        // The directory keeps 32-bit times: a later moment caps nothing.
        if (seconds < kNoLatestTime) seconds = seconds * 10 + static_cast<uint64_t>(*p - '0');
    }
    // Any value at or above kNoLatestTime comes out as kNoLatestTime. Because accumulation stops
    // once that value is reached, a long run of digits cannot overflow seconds.
    seconds_out = seconds < kNoLatestTime ? static_cast<uint32_t>(seconds) : kNoLatestTime;
    return true;
}

}  // namespace sfxtool
