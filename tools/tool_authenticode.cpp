// Code signing next to the file's own block. The Authenticode hash leaves out the
// header's checksum, its certificate-table entry and the table; the binary block signs
// every byte in front of it, those two fields included. So the entry gets its final
// value (the table's place and size) and the checksum 0 before the block is made; the
// size comes from a signing made first with the same certificate; osslsigncode then
// signs, and the checksum it filled in is put back to the 0 that the block saw.
// The header edits are in tool_authenticode_pe, the runs of osslsigncode in
// tool_osslsigncode, the check of the result in tool_authenticode_verify.
#include "tool_authenticode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "signature/sign.h"
#include "signature/verify.h"
#include "tool_authenticode_pe.h"
#include "tool_keys.h"
#include "tool_osslsigncode.h"
#include "tool_pkcs11_token.h"
#include "tool_text.h"

namespace sfxtool {
namespace {

// A folder beside the output for the intermediate files, removed with them.
class WorkFolder {
public:
    explicit WorkFolder(const std::string& output) {
        std::vector<char> name(output.begin(), output.end());
        const std::string suffix = ".authenticode-XXXXXX";
        name.insert(name.end(), suffix.begin(), suffix.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) != nullptr) path_ = name.data();
    }
    ~WorkFolder() {
        if (path_.empty()) return;
        for (const std::string& f : files_) ::unlink(f.c_str());
        ::rmdir(path_.c_str());
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    bool Made() const { return !path_.empty(); }
    std::string File(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

std::string PrepareReason(SfxResult r) {
    switch (r) {
        case kErrFileNotFound:
        case kErrPathNotFound: return "not found";
        case kErrAccessDenied: return "access denied";
        case kErrNotEnoughMemory: return "not enough memory";
        case kErrDiskFull: return "the disk is full";
        case kErrFileInvalid:
            return "it is no PE image with a certificate-table entry, or its certificate table lies outside it";
        case kErrInvalidParameter: return "the key is not a usable DSA key with a 160-bit q";
        case kErrCannotMake: return "the random source failed; nothing was signed";
        default: return "code " + Hex(r);
    }
}

std::string PrepareReason(SfxResult r, const DsaPrivateKey& key) {
    const std::string token = TokenSigningError(key);
    return token.empty() ? PrepareReason(r) : token;
}

// The file's own block, checked as the program checks it, under the signing key.
bool OwnBlockHolds(const std::string& path, const DsaPrivateKey& key, uint32_t signed_length, std::string& error) {
    DsaKeySet sets[kKeySetCount];
    const Status usable = ToKeySet(key.pub, sets[0]);
    if (!usable.ok()) {
        error = usable.detail();
        return false;
    }
    for (int32_t i = 1; i < kKeySetCount; ++i) sets[i] = sets[0];
    VerifyOutcome outcome;
    const Status r = VerifyFileWithKeys(VerifyMode::kSigned, WidePath(path).c_str(), sets, &outcome);
    if (r == kOk && outcome.kind == SignatureKind::kBinary && outcome.signed_length == signed_length) return true;
    error = "the binary block does not hold after code signing" +
            std::string(outcome.block_found ? "" : " (it is not found before the certificate table)");
    return false;
}

std::string Sizes(const std::vector<uint32_t>& sizes) {
    std::string text;
    for (uint32_t s : sizes) text += (text.empty() ? "" : ", ") + std::to_string(s);
    return text;
}

}  // namespace

void AddAuthenticodeSignOptions(CLI::App* cmd, AuthenticodeOptions& o) {
    CLI::Option* sign =
        cmd->add_option("--authenticode", o.certificate_and_key,
                        "Also sign with Authenticode through osslsigncode: the code-signing certificate (PEM "
                        "file or pkcs11: URI) and its private key: a PEM file (encrypted: its passphrase in "
                        "$SFX_AUTHENTICODE_PASSPHRASE or --authenticode-pass-file) or a key in a token, "
                        "pkcs11:token=NAME;object=LABEL (see --pkcs11-module); the binary block and the code "
                        "signature both hold")
            ->expected(2)
            ->allow_extra_args(false)
            ->check(ExistingFileOrPkcs11Uri())
            ->type_name("CERT KEY");
    cmd->add_option("--authenticode-pass-file", o.passphrase_file,
                    "File whose first line is the passphrase of an encrypted --authenticode key (default: "
                    "$SFX_AUTHENTICODE_PASSPHRASE)")
        ->check(CLI::ExistingFile)
        ->needs(sign);
    cmd->add_option("--authenticode-chain", o.chain, "Further certificates (PEM) to carry with the code signature")
        ->check(CLI::ExistingFile)
        ->needs(sign);
    cmd->add_option("--timestamp", o.timestamp, "RFC 3161 timestamping service URL for the code signature")
        ->needs(sign);
    cmd->add_option("--authenticode-ca", o.ca_file,
                    "Trusted root certificates (PEM) for the check after code signing (default: the system's)")
        ->check(CLI::ExistingFile)
        ->needs(sign);
}

bool SignWithAuthenticode(const std::string& input, const std::string& output, const DsaPrivateKey& key,
                          const AuthenticodeOptions& o, AuthenticodeSignReport& report, std::string& error) {
    report = AuthenticodeSignReport();
    if (o.certificate_and_key.size() != 2) {
        error = "--authenticode takes the certificate and its key";
        return false;
    }
    struct stat input_stat;
    if (::stat(input.c_str(), &input_stat) != 0) {
        error = "cannot read " + input + ": " + std::strerror(errno);
        return false;
    }
    SignatureKind kind = SignatureKind::kBinary;
    if (FindSignature(WidePath(input).c_str(), nullptr, &kind, nullptr) == kOk && kind != SignatureKind::kBinary) {
        error = input + " ends in " + (kind == SignatureKind::kMd5 ? "an MD5" : "a text") +
                " block, which cannot stand before a certificate table; build it with --file-block binary";
        return false;
    }
    WorkFolder work(output);
    if (!work.Made()) {
        error = "cannot write beside " + output + ": " + std::strerror(errno);
        return false;
    }
    const std::string prepared = work.File("prepared.exe");
    const std::string signed_file = work.File("signed.exe");
    AuthenticodeSigner signer;
    if (!PrepareAuthenticodeSigner(o, work.File("certificate.pem"), signer, error)) return false;

    // Round 1 learns the table's size; each later round signs with the size the round
    // before produced, until osslsigncode's table comes out at the size the block saw.
    SignFileReport made;
    std::vector<uint32_t> sizes;
    uint32_t table_size = 0;
    bool settled = false;
    for (int round = 1; round <= kMaxAuthenticodeRounds && !settled; ++round) {
        const Status r =
            SignFileForCertificateTable(WidePath(input).c_str(), WidePath(prepared).c_str(), table_size, key, &made);
        if (r != kOk) {
            error = "preparing " + input + " failed: " + PrepareReason(r.code(), key);
            return false;
        }
        // osslsigncode gets an image that is not signed yet. The entry is not hashed, so
        // the signature is the same as over the entry's final value.
        if (!WriteCertificateEntry(prepared, made.certificate_entry_at, 0, 0)) {
            error = "cannot write " + prepared + ": " + std::strerror(errno);
            return false;
        }
        ::unlink(signed_file.c_str());
        std::string said;
        const int rc = RunOsslsigncodeSign(signer, o, prepared, signed_file, said);
        if (rc < 0) {
            error = kOsslsigncodeNotInstalled;
            return false;
        }
        if (rc != 0) {
            error = "osslsigncode sign failed: " + FailureReason(said);
            return false;
        }
        report.rounds = round;
        CertificateEntry entry;
        if (!ReadCertificateEntry(signed_file, entry) || entry.offset != made.certificate_table_offset ||
            static_cast<uint64_t>(entry.offset) + entry.size != entry.file_size) {
            error = "osslsigncode put its certificate table at " + std::to_string(entry.offset) + " (" +
                    std::to_string(entry.size) + " bytes), not at the end of the file at " +
                    std::to_string(made.certificate_table_offset) + " where the block expects it";
            return false;
        }
        sizes.push_back(entry.size);
        settled = entry.size == table_size;
        table_size = entry.size;
    }
    if (!settled) {
        error = "the certificate table came out at another size on each of " + std::to_string(sizes.size()) +
                " signings (" + Sizes(sizes) + " bytes), and the block must know it in advance; a timestamping "
                "service whose answers vary in length does this: try again, or sign without --timestamp";
        return false;
    }

    // Back to the bytes the block signed: the checksum it saw, and the entry as made.
    if (!ClearChecksum(signed_file, made.checksum_at) ||
        !WriteCertificateEntry(prepared, made.certificate_entry_at, made.certificate_table_offset, table_size)) {
        error = "cannot write beside " + output + ": " + std::strerror(errno);
        return false;
    }
    if (!SamePrefix(prepared, signed_file, made.certificate_table_offset)) {
        error = "osslsigncode changed bytes in front of its certificate table besides the header's checksum";
        return false;
    }
    if (!OwnBlockHolds(signed_file, key, made.signed_length, error)) return false;
    const AuthenticodeCheck check = CheckAuthenticode(signed_file, o.ca_file);
    if (check.state != AuthenticodeState::kValid && check.state != AuthenticodeState::kUntrusted) {
        error = "the Authenticode signature does not verify: " + check.detail;
        return false;
    }

    ::chmod(signed_file.c_str(), input_stat.st_mode & 07777);
    if (::rename(signed_file.c_str(), output.c_str()) != 0) {
        error = "cannot write " + output + ": " + std::strerror(errno);
        return false;
    }
    report.signed_length = made.signed_length;
    report.table_offset = made.certificate_table_offset;
    report.table_size = table_size;
    report.authenticode = check.detail;
    return true;
}

}  // namespace sfxtool
