// Running osslsigncode, the program that makes and checks code signatures for sfxtool:
// its arguments, a PIN or passphrase on its standard input (never among the
// arguments), and what its output says.
#pragma once
#include <string>
#include <vector>

namespace sfxtool {

struct AuthenticodeOptions;
struct AuthenticodeSigner;

extern const char kOsslsigncodeNotInstalled[];

// The runs return osslsigncode's exit status, 128 + the signal that ended it, or -1
// when it could not be started; output gets what it printed on stdout and stderr.

// osslsigncode sign: `in` (an image not signed yet) into `out` with the signer's
// certificate and key, the options' further certificates and timestamping service, and
// SOURCE_DATE_EPOCH, when set, as the signing time.
int RunOsslsigncodeSign(const AuthenticodeSigner& signer, const AuthenticodeOptions& options, const std::string& in,
                        const std::string& out, std::string& output);

// osslsigncode verify of path, trusting the roots in ca_file when given (the system's
// otherwise).
int RunOsslsigncodeVerify(const std::string& path, const std::string& ca_file, std::string& output);

// The output's lines, trimmed, the blank ones left out.
std::vector<std::string> OutputLines(const std::string& output);

// The value after "name:" on the first line that starts with name; empty when none.
std::string OutputField(const std::vector<std::string>& lines, const std::string& name);

// Why osslsigncode failed, in one line: the reason of the last OpenSSL error it
// printed ("...:error:CODE:LIBRARY:FUNCTION:REASON:file:line"), else its last line
// besides the closing verdict and count.
std::string FailureReason(const std::string& output);

}  // namespace sfxtool
