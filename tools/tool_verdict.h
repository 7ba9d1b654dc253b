// sfxtool verify's verdict on one file: for an installer (a PE image carrying the key
// table), what the program inside it decides, through the core's OpenCheckedArchive with
// the keys and own-block rule of that image; for any other signed file, its own block
// under the keys the user trusts (or the tool's built-in ones).
#pragma once
#include <cstdint>
#include <string>

#include "signature/key_sets.h"
#include "tool_authenticode.h"

namespace sfxtool {

// Exit codes of sfxtool verify (as gpg: a bad signature differs from a failed check).
constexpr int kVerifyExitVerified = 0;
constexpr int kVerifyExitRefused = 1;
constexpr int kVerifyExitUsage = 2;
constexpr int kVerifyExitNotChecked = 3;

enum class Verdict {
    kVerified,         // holds, and the program would run it
    kUnauthenticated,  // a keyless MD5 block whose digest matches
    kUntrustedKeys,    // holds under the keys it carries, which are not the ones the user trusts
    kRefused,          // the program would refuse it, or its block does not hold
    kNotChecked,       // could not be checked: unreadable, or neither installer nor signed file
};

struct VerifyRequest {
    std::string path;
    std::string mode = "any";           // any | signed | md5
    const DsaKeySet* trusted = nullptr; // the user's trusted sets, or null
    std::string trusted_name;           // where they came from
    AuthenticodeVerifyOptions authenticode;
};

struct VerdictReport {
    Verdict verdict = Verdict::kNotChecked;
    std::string text;         // the verdict line after "PATH: "
    bool installer = false;   // checked as the program checks itself
    std::string block;        // binary | text | md5 | "" (none found)
    uint32_t signed_length = 0;
    int32_t key_set = -1;     // the set the block held under, -1 for none
    std::string fingerprint;  // of that set
    std::string keys;         // carried | trusted | built-in | ""
    bool development_keys = false;
    std::string trusted_keys = "not given";  // same | different | not given
    std::string authenticode;  // valid | absent | not-checked | untrusted | invalid; "" when not looked at
    std::string authenticode_detail;
    int entries = -1;         // entries checked, -1 when none were
    bool unauthenticated_asked = false;  // --mode md5: a matching MD5 block is what was asked for
    int ExitCode() const;
    const char* VerdictName() const;
};

VerdictReport JudgeFile(const VerifyRequest& request);

// The report as one JSON object (no newline).
std::string VerdictJson(const std::string& path, const VerdictReport& report);

}  // namespace sfxtool
