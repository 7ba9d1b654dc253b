// The check of a file's Authenticode signature, for sfxtool verify and for the check
// after signing: osslsigncode verify, its answer told in one line.
#include <cstdio>

#include "command.h"
#include "tool_authenticode.h"
#include "tool_authenticode_pe.h"
#include "tool_osslsigncode.h"

namespace sfxtool {

// --authenticode-ca must name an existing file. Without --require-authenticode the result is only
// printed.
void AddAuthenticodeVerifyOptions(CLI::App* cmd, AuthenticodeVerifyOptions& o) {
    cmd->add_option("--authenticode-ca", o.ca_file,
                    "Trusted root certificates (PEM) for the Authenticode check (default: the system's)")
        ->check(CLI::ExistingFile);
    cmd->add_flag("--require-authenticode", o.required,
                  "Fail unless a valid Authenticode signature is present as well (default: report it only)");
}

// Goes from the cheapest answer to the dearest. If no certificate-table entry can be read,
// pe_image stays false and state keeps its default. If the entry is empty, the file is a PE image
// with no table. Only when a table exists is osslsigncode run.
AuthenticodeCheck CheckAuthenticode(const std::string& path, const std::string& ca_file) {
    AuthenticodeCheck check;
    CertificateEntry entry;
    if (!ReadCertificateEntry(path, entry)) {
        check.detail = "absent (no PE image with a certificate-table entry)";
        return check;
    }
    check.pe_image = true;
    // Either field at zero counts as no table, as in CertificateEntry's rule.
    if (entry.offset == 0 || entry.size == 0) {
        check.detail = "absent (no certificate table)";
        return check;
    }
    std::string output;
    const int rc = RunOsslsigncodeVerify(path, ca_file, output);
    // A negative code is taken to mean osslsigncode could not be run at all, so the signature is
    // reported as present but not judged.
    if (rc < 0) {
        check.state = AuthenticodeState::kNotChecked;
        check.detail = std::string("present, not checked: ") + kOsslsigncodeNotInstalled;
        return check;
    }
    const std::vector<std::string> lines = OutputLines(output);
    const std::string signer = OutputField(lines, "Subject");
    if (rc == 0) {
        check.state = AuthenticodeState::kValid;
        // The detail names the signer's Subject line when osslsigncode printed one, and the
        // -CAfile used when one was given.
        check.detail = "valid" + (signer.empty() ? "" : ", signed by " + signer) + " (osslsigncode verify" +
                       (ca_file.empty() ? "" : " -CAfile " + ca_file) + ")";
        return check;
    }
    check.state = AuthenticodeState::kInvalid;
    const std::string current = OutputField(lines, "Current message digest");
    const std::string calculated = OutputField(lines, "Calculated message digest");
    // The cases are told apart in this order. With no digest lines, the failure is reported
    // generically. Digests that differ mean the signed bytes changed. Matching digests with a
    // signature or digest failure mean the table itself changed. Matching digests with only an
    // Error line mean the chain was not trusted.
    if (current.empty() || calculated.empty()) {
        check.detail = "INVALID: " + FailureReason(output);
    } else if (current.substr(0, current.find(' ')) != calculated.substr(0, calculated.find(' '))) {
        check.detail = "INVALID: the file's digest differs from the signed one (bytes under the signature changed)";
    } else if (output.find("signature failure") != std::string::npos ||
               output.find("digest failure") != std::string::npos) {
        check.detail = "INVALID: the signature does not hold over what it signs (the certificate table changed)";
    } else if (!OutputField(lines, "Error").empty()) {
        // The chain is checked before the signature itself, which is then not looked at.
        check.state = AuthenticodeState::kUntrusted;
        check.detail = "digest matches, certificate chain not trusted here: " + OutputField(lines, "Error") +
                       (ca_file.empty() ? " (give --authenticode-ca with its root)" : "");
    } else {
        check.detail = "INVALID: " + FailureReason(output);
    }
    return check;
}

int ReportAuthenticode(const std::string& path, const AuthenticodeVerifyOptions& options, bool quiet) {
    const AuthenticodeCheck check = CheckAuthenticode(path, options.ca_file);
    // With the option set, anything but kValid fails, including an untrusted chain and a signature
    // that was not checked.
    if (options.required && check.state != AuthenticodeState::kValid)
        return Fail(path + ": Authenticode: " + check.detail);
    // Files that are no PE image print nothing; the return is 0 whatever the state unless the
    // option required it.
    if (!quiet && check.pe_image) std::printf("%s: Authenticode: %s\n", path.c_str(), check.detail.c_str());
    return 0;
}

}  // namespace sfxtool
