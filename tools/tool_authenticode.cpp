// Code signing next to the file's own block. The Authenticode hash leaves out the
// header's checksum, its certificate-table entry and the table; the binary block signs
// every byte in front of it, those two fields included. So the entry gets its final
// value (the table's place and size) and the checksum 0 before the block is made; the
// size comes from a signing made first with the same certificate; osslsigncode then
// signs, and the checksum it filled in is put back to the 0 that the block saw.
#include "tool_authenticode.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "command.h"
#include "common/byte_order.h"
#include "signature/pe_layout.h"
#include "signature/sign.h"
#include "signature/verify.h"
#include "tool_keys.h"
#include "tool_pkcs11_token.h"
#include "tool_reproducible.h"
#include "tool_text.h"

extern char** environ;

namespace sfxtool {
namespace {

// SFX_OSSLSIGNCODE names another osslsigncode build (or a wrapper around one).
std::string SignerProgram() {
    const char* env = std::getenv("SFX_OSSLSIGNCODE");
    return env != nullptr && *env != '\0' ? env : "osslsigncode";
}

const char kNotInstalled[] = "osslsigncode is not installed (Debian package osslsigncode; scripts/setup.sh installs it)";

// Runs args (searched in PATH) with stdout and stderr collected in output and stdin
// empty, or reading `input` (a PIN or passphrase, so never an argument). Returns the
// exit status, 128 + the signal, or -1 when it could not be started.
int RunProgram(const std::vector<std::string>& args, std::string& output, const std::string* input = nullptr) {
    output.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    // The input is in the pipe before the program starts, so writing never waits on it
    // (a PIN is far below the pipe's capacity).
    int in_fds[2] = {-1, -1};
    if (input != nullptr && (::pipe2(in_fds, O_CLOEXEC) != 0 || input->size() > 4096 ||
                             ::write(in_fds[1], input->data(), input->size()) != static_cast<ssize_t>(input->size()))) {
        for (int fd : {fds[0], fds[1], in_fds[0], in_fds[1]})
            if (fd >= 0) ::close(fd);
        return -1;
    }
    if (in_fds[1] >= 0) ::close(in_fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fds[0] >= 0) posix_spawn_file_actions_adddup2(&actions, in_fds[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (in_fds[0] >= 0) ::close(in_fds[0]);
    if (spawned != 0) {
        ::close(fds[0]);
        return -1;
    }
    char piece[4096];
    for (;;) {
        const ssize_t got = ::read(fds[0], piece, sizeof piece);
        if (got > 0) output.append(piece, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR) break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t\r");
        const size_t last = line.find_last_not_of(" \t\r");
        if (first != std::string::npos) lines.push_back(line.substr(first, last - first + 1));
        start = end + 1;
    }
    return lines;
}

// Why osslsigncode failed, in one line: the reason of the last OpenSSL error it
// printed ("...:error:CODE:LIBRARY:FUNCTION:REASON:file:line"), else its last line
// besides the closing verdict and count.
std::string Tail(const std::string& output) {
    const std::vector<std::string> lines = Lines(output);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const size_t error = it->find(":error:");
        if (error == std::string::npos) continue;
        size_t field = error + 1;
        for (int skip = 0; skip < 4 && field != std::string::npos; ++skip) field = it->find(':', field + 1);
        if (field == std::string::npos) return *it;
        const size_t end = it->find(':', field + 1);
        return it->substr(field + 1, end == std::string::npos ? std::string::npos : end - field - 1);
    }
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (*it != "Failed" && *it != "Succeeded" && it->compare(0, 20, "Number of verified s") != 0) return *it;
    return "no output";
}

// The value after "name:" on the first line that starts with name; empty when none.
std::string Field(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        if (line.compare(0, name.size(), name) != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        const size_t first = value.find_first_not_of(' ');
        return first == std::string::npos ? "" : value.substr(first);
    }
    return "";
}

struct CertificateEntry {
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t file_size = 0;
};

// The certificate-table entry of a PE image; false when the file is none or unreadable.
bool ReadCertificateEntry(const std::string& path, CertificateEntry& entry) {
    CUFile file;
    if (!file.OpenRead(WidePath(path).c_str())) return false;
    uint32_t at = 0;
    uint8_t field[kDataDirectoryEntrySize];
    entry.file_size = file.GetSize();
    if (!LocateCertificateEntry(file, &at) || !ReadInside(file, entry.file_size, at, field, sizeof field))
        return false;
    entry.offset = ReadLe32(field);
    entry.size = ReadLe32(field + 4);
    return true;
}

bool PatchFile(const std::string& path, uint32_t at, uint32_t low, uint32_t high, uint32_t count) {
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(low >> (8 * i));
        bytes[4 + i] = static_cast<uint8_t>(high >> (8 * i));
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::pwrite(fd, bytes, count, at) == static_cast<ssize_t>(count);
    return ::close(fd) == 0 && ok;
}

// True when the first count bytes of two files are the same.
bool SameBytes(const std::string& a, const std::string& b, uint32_t count) {
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> fa(std::fopen(a.c_str(), "rb")), fb(std::fopen(b.c_str(), "rb"));
    if (!fa || !fb) return false;
    std::vector<uint8_t> pa(1 << 16), pb(1 << 16);
    while (count > 0) {
        const size_t piece = count < pa.size() ? count : pa.size();
        if (std::fread(pa.data(), 1, piece, fa.get()) != piece || std::fread(pb.data(), 1, piece, fb.get()) != piece ||
            std::memcmp(pa.data(), pb.data(), piece) != 0)
            return false;
        count -= static_cast<uint32_t>(piece);
    }
    return true;
}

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
    if (!ToKeySet(key.pub, sets[0], error)) return false;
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

void AddAuthenticodeVerifyOptions(CLI::App* cmd, AuthenticodeVerifyOptions& o) {
    cmd->add_option("--authenticode-ca", o.ca_file,
                    "Trusted root certificates (PEM) for the Authenticode check (default: the system's)")
        ->check(CLI::ExistingFile);
    cmd->add_flag("--require-authenticode", o.required,
                  "Fail unless a valid Authenticode signature is present as well (default: report it only)");
}

AuthenticodeCheck CheckAuthenticode(const std::string& path, const std::string& ca_file) {
    AuthenticodeCheck check;
    CertificateEntry entry;
    if (!ReadCertificateEntry(path, entry)) {
        check.detail = "absent (no PE image with a certificate-table entry)";
        return check;
    }
    check.pe_image = true;
    if (entry.offset == 0 || entry.size == 0) {
        check.detail = "absent (no certificate table)";
        return check;
    }
    std::vector<std::string> args = {SignerProgram(), "verify"};
    if (!ca_file.empty()) args.insert(args.end(), {"-CAfile", ca_file});
    args.insert(args.end(), {"-in", path});
    std::string output;
    const int rc = RunProgram(args, output);
    if (rc < 0) {
        check.state = AuthenticodeState::kNotChecked;
        check.detail = std::string("present, not checked: ") + kNotInstalled;
        return check;
    }
    const std::vector<std::string> lines = Lines(output);
    const std::string signer = Field(lines, "Subject");
    if (rc == 0) {
        check.state = AuthenticodeState::kValid;
        check.detail = "valid" + (signer.empty() ? "" : ", signed by " + signer) + " (osslsigncode verify" +
                       (ca_file.empty() ? "" : " -CAfile " + ca_file) + ")";
        return check;
    }
    check.state = AuthenticodeState::kInvalid;
    const std::string current = Field(lines, "Current message digest");
    const std::string calculated = Field(lines, "Calculated message digest");
    if (current.empty() || calculated.empty()) {
        check.detail = "INVALID: " + Tail(output);
    } else if (current.substr(0, current.find(' ')) != calculated.substr(0, calculated.find(' '))) {
        check.detail = "INVALID: the file's digest differs from the signed one (bytes under the signature changed)";
    } else if (output.find("signature failure") != std::string::npos ||
               output.find("digest failure") != std::string::npos) {
        check.detail = "INVALID: the signature does not hold over what it signs (the certificate table changed)";
    } else if (!Field(lines, "Error").empty()) {
        // The chain is checked before the signature itself, which is then not looked at.
        check.state = AuthenticodeState::kUntrusted;
        check.detail = "digest matches, certificate chain not trusted here: " + Field(lines, "Error") +
                       (ca_file.empty() ? " (give --authenticode-ca with its root)" : "");
    } else {
        check.detail = "INVALID: " + Tail(output);
    }
    return check;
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
        if (!PatchFile(prepared, made.certificate_entry_at, 0, 0, kDataDirectoryEntrySize)) {
            error = "cannot write " + prepared + ": " + std::strerror(errno);
            return false;
        }
        ::unlink(signed_file.c_str());
        std::vector<std::string> args = {SignerProgram(), "sign"};
        args.insert(args.end(), signer.args.begin(), signer.args.end());
        if (!o.chain.empty()) args.insert(args.end(), {"-ac", o.chain});
        if (!o.timestamp.empty()) args.insert(args.end(), {"-ts", o.timestamp});
        // osslsigncode records the clock as the signing time unless told: a rebuild
        // under SOURCE_DATE_EPOCH gets the same code signature.
        uint32_t moment = kNoLatestTime;
        std::string malformed;  // sfxtool build has refused it already; sign keeps the clock
        if (SourceDateEpoch(moment, malformed) && moment != kNoLatestTime)
            args.insert(args.end(), {"-time", std::to_string(moment)});
        args.insert(args.end(), {"-in", prepared, "-out", signed_file});
        std::string said;
        const int rc = RunProgram(args, said, signer.has_secret ? &signer.secret : nullptr);
        if (rc < 0) {
            error = kNotInstalled;
            return false;
        }
        if (rc != 0) {
            error = "osslsigncode sign failed: " + Tail(said);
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
    if (!PatchFile(signed_file, made.checksum_at, 0, 0, 4) ||
        !PatchFile(prepared, made.certificate_entry_at, made.certificate_table_offset, table_size,
                   kDataDirectoryEntrySize)) {
        error = "cannot write beside " + output + ": " + std::strerror(errno);
        return false;
    }
    if (!SameBytes(prepared, signed_file, made.certificate_table_offset)) {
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

int ReportAuthenticode(const std::string& path, const AuthenticodeVerifyOptions& options, bool quiet) {
    const AuthenticodeCheck check = CheckAuthenticode(path, options.ca_file);
    if (options.required && check.state != AuthenticodeState::kValid)
        return Fail(path + ": Authenticode: " + check.detail);
    if (!quiet && check.pe_image) std::printf("%s: Authenticode: %s\n", path.c_str(), check.detail.c_str());
    return 0;
}

}  // namespace sfxtool
