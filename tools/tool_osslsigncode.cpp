// Running osslsigncode with its output collected and a secret on its standard input.
#include "tool_osslsigncode.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tool_authenticode.h"
#include "tool_reproducible.h"

extern char** environ;

namespace sfxtool {

const char kOsslsigncodeNotInstalled[] =
    "osslsigncode is not installed (Debian package osslsigncode; scripts/setup.sh installs it)";

namespace {

// SFX_OSSLSIGNCODE names another osslsigncode build (or a wrapper around one).
std::string SignerProgram() {
    const char* env = std::getenv("SFX_OSSLSIGNCODE");
    return env != nullptr && *env != '\0' ? env : "osslsigncode";
}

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

}  // namespace

int RunOsslsigncodeSign(const AuthenticodeSigner& signer, const AuthenticodeOptions& o, const std::string& in,
                        const std::string& out, std::string& output) {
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
    args.insert(args.end(), {"-in", in, "-out", out});
    return RunProgram(args, output, signer.has_secret ? &signer.secret : nullptr);
}

int RunOsslsigncodeVerify(const std::string& path, const std::string& ca_file, std::string& output) {
    std::vector<std::string> args = {SignerProgram(), "verify"};
    if (!ca_file.empty()) args.insert(args.end(), {"-CAfile", ca_file});
    args.insert(args.end(), {"-in", path});
    return RunProgram(args, output);
}

std::vector<std::string> OutputLines(const std::string& text) {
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

std::string FailureReason(const std::string& output) {
    const std::vector<std::string> lines = OutputLines(output);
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

std::string OutputField(const std::vector<std::string>& lines, const std::string& name) {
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

}  // namespace sfxtool
