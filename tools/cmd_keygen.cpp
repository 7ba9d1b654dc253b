// sfxtool keygen: four DSA key sets (set0 .. set3) into a key directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "command.h"
#include "tool_keys.h"
#include "tool_pkcs11_token.h"
#include "tool_token_keygen.h"

namespace {

// Makes the key sets, either as files or inside a PKCS#11 token. If --pkcs11 is given, the whole
// job is handed to MakeTokenKeySets. Otherwise RunKeygen creates the directory with mode 0700 (an
// existing one is reused as is), and unless --force is set it refuses if any private or public
// file of any set already exists, before a single key is generated. Then, for each of kKeySetCount
// sets in turn, it generates a DSA key, encodes both PEM texts, writes the private file and then
// the public one, and zeroes the private text.
struct KeygenOptions {
    std::string dir;
    std::string pkcs11;
    std::string pkcs11_module;
    bool force = false;
    bool quiet = false;
};

// Any path that stat accepts counts as existing, whatever its kind. stat follows symbolic links,
// so a dangling link counts as absent.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int RunKeygen(const KeygenOptions& o) {
    if (!o.pkcs11.empty()) return sfxtool::MakeTokenKeySets(o.pkcs11, o.pkcs11_module, o.dir, o.force, o.quiet);
    if (::mkdir(o.dir.c_str(), 0700) != 0 && errno != EEXIST)
        return sfxtool::Fail("cannot create " + o.dir + ": " + std::strerror(errno));
    if (!o.force) {
        for (int32_t i = 0; i < kKeySetCount; ++i) {
            for (const std::string& name : {PrivateKeyFileName(i), PublicKeyFileName(i)}) {
                if (Exists(o.dir + "/" + name))
                    return sfxtool::Fail(o.dir + "/" + name + " exists; keep your keys, or pass --force to replace them");
            }
        }
    }
    for (int32_t i = 0; i < kKeySetCount; ++i) {
        DsaPrivateKey key;
        std::string error;
        if (!sfxtool::GenerateDsaKey(key, error)) return sfxtool::Fail(error);
        const std::string private_path = o.dir + "/" + PrivateKeyFileName(i);
        const std::string public_path = o.dir + "/" + PublicKeyFileName(i);
        std::string private_text = EncodePrivateKeyPem(key);
        const std::string public_text = EncodePublicKeyPem(key.pub);
        const bool encoded = !private_text.empty() && !public_text.empty();
        // The && short-circuits, so the public file is written only after the private one
        // succeeded. A failure in set i leaves the files of earlier sets in place.
        const bool written = encoded && sfxtool::WriteKeyFile(private_path, private_text, true, o.force, error) &&
                             sfxtool::WriteKeyFile(public_path, public_text, false, o.force, error);
        // The volatile store keeps the compiler from dropping the zeroing. It happens before
        // either error return below, so the private PEM text is cleared on every path.
        for (char& c : private_text) *static_cast<volatile char*>(&c) = 0;
        if (!encoded) return sfxtool::Fail("cannot write key set " + std::to_string(i) + " as PEM");
        if (!written) return sfxtool::Fail(error);
        if (!o.quiet) std::fprintf(stderr, "set%d: %s (private, mode 600), %s\n", i, private_path.c_str(), public_path.c_str());
    }
    if (!o.quiet)
        std::fprintf(stderr, "build with -DSFX_PUBLIC_KEYS=%s to compile these public keys in; keep the private ones safe\n",
                    o.dir.c_str());
    return 0;
}

// The --pkcs11 check accepts only values that IsPkcs11Uri approves, and an empty string from the
// check means the value is valid.
void SetupKeygen(CLI::App& root, int& exit_code) {
    auto options = std::make_shared<KeygenOptions>();
    CLI::App* cmd = root.add_subcommand(
        "keygen", "Make four DSA key sets (1024-bit p, 160-bit q): set0.pem .. set3.pem (PKCS#8) and "
                  "set0.pub.pem .. set3.pub.pem (SubjectPublicKeyInfo)");
    cmd->add_flag("-f,--force", options->force, "Replace keys that already exist in DIR (and in the token)");
    cmd->add_option("--pkcs11", options->pkcs11,
                    "Make the four sets inside a token instead (pkcs11:token=NAME): DSA keys labelled set0 .. set3 "
                    "whose private halves never leave it; DIR gets only the public files")
        ->check([](const std::string& v) { return sfxtool::IsPkcs11Uri(v) ? std::string() : "not a pkcs11: URI"; });
    sfxtool::AddPkcs11ModuleOption(cmd, options->pkcs11_module);
    cmd->add_flag("-q,--quiet", options->quiet, "Print nothing on success");
    cmd->add_option("DIR", options->dir, "Key directory (created when missing)")->required();
    cmd->callback([options, &exit_code] { exit_code = RunKeygen(*options); });
}

}  // namespace

SFXTOOL_COMMAND(20, SetupKeygen);
