// Installers as sfxtool sees them: build inputs, opening built files, entry checks.
#include "tool_installer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "sfx_key_dirs.h"
#include "archive/mapped_bytes.h"
#include "archive/own_block_policy.h"
#include "signature/verify.h"
#include "storage/file_system.h"
#include "storage/packer.h"
#include "tool_files.h"
#include "tool_keys.h"

namespace sfxtool {
namespace {
constexpr int32_t kBinaryKeyOrder[] = {1, 0, 2};
constexpr int32_t kTextKeyOrder[] = {1, 3, 0, 2};

}  // namespace

namespace {
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint32_t Dword(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool RegionInside(uint32_t file_size, uint32_t offset, uint32_t size) {
    return offset <= file_size && size <= file_size - offset;
}

std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// "" when the package record fills the entry up to its block and unpacks to its
// recorded length; otherwise why not.
std::string CheckPackageRecord(uint8_t* bytes, uint32_t size) {
    if (size < kPackageHeadSize) return "shorter than a package record's head";
    const uint32_t unpacked = Dword(bytes + kPackageMagicSize);
    const uint32_t packed = Dword(bytes + kPackageMagicSize + 4);
    if (static_cast<uint64_t>(kPackageHeadSize) + packed + kBinaryBlockSize != size)
        return "the record (" + std::to_string(kPackageHeadSize + uint64_t{packed}) +
               " bytes) and a binary block do not fill the entry (" + std::to_string(size) + " bytes)";
    CMFile view;
    view.Open(bytes, size);
    uint8_t* out = nullptr;
    uint32_t produced = 0;
    const SfxResult r = UnpackPackage(view, &out, &produced);
    delete[] out;
    if (r != kOk) return "does not unpack (code " + Hex(r) + ")";
    if (produced != unpacked)
        return "unpacks to " + std::to_string(produced) + " bytes, not the recorded " + std::to_string(unpacked);
    return "";
}
}  // namespace

bool ReadBuildInput(const std::string& path, EntryKind kind, BuildEntry& entry, std::string& error) {
    if (!ReadWholeFile(path, entry.data, error)) return false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = "cannot read the time of " + path + ": " + std::strerror(errno);
        return false;
    }
    // The directory keeps 32-bit seconds since 1970.
    const int64_t t = static_cast<int64_t>(st.st_mtime);
    entry.time = t < 0 ? 0u : t > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
    entry.name = BaseName(path);
    entry.kind = kind;
    return true;
}

SfxResult OpenInstaller(const std::string& path, bool verify, const DsaKeySet* sets, OpenedInstaller& installer,
                        std::string& error) {
    const std::wstring wide = WidePath(path);
    if (!installer.file.OpenRead(wide.c_str())) {
        error = "cannot open " + path + " (code " + std::to_string(installer.file.GetError()) + ")";
        return kErrFileInvalid;
    }
    OpenReport& report = installer.report;
    const SfxResult r = OpenCheckedArchive(installer.archive, installer.file, sets != nullptr ? sets : kCompiledKeySets,
                                           kBuildOwnBlockPolicy, verify, &report);
    InstallerFacts& facts = installer.facts;
    facts.kind = report.kind;
    facts.signed_length = report.signed_length;
    facts.trailer_end = report.trailer_end;
    facts.file_size = installer.file.GetSize();
    if (r == kOk) return r;
    switch (report.stage) {
        case OpenStage::kBlock:
            error = path + " carries no signature block of its own; it is no installer";
            break;
        case OpenStage::kPolicy:
            error = report.kind == SignKindText
                        ? path + " ends in a text signature block; an installer ends in a binary block"
                        : path + " ends in an MD5 block, which the program refuses: it carries no key, so anyone "
                                 "can make one (only programs built with SFX_ACCEPT_MD5_FILE_BLOCK accept it)";
            break;
        case OpenStage::kVerify:
            error = report.trailer_end == 0
                        ? path + " has no room for an archive trailer"
                        : path + " fails its whole-file check (code " + Hex(report.verify_result) +
                              "); it was changed after signing or signed with other keys (see --public-keys)";
            break;
        case OpenStage::kArchive:
            switch (r) {
                case kErrInvalidParameter: error = path + ": the directory's MODE is missing or not \"extract\""; break;
                case kErrBadMainProgramRecord: error = path + ": the directory's CMDP record is not 8 bytes long"; break;
                default:
                    error = path + ": no archive trailer, or its directory package is damaged (code " +
                            std::to_string(r) + ")";
            }
            break;
    }
    return r;
}

SfxResult VerifyBufferBlock(const uint8_t* data, uint32_t size, const DsaKeySet sets[kKeySetCount],
                            int32_t* key_set) {
    CMFile view;
    if (!view.Open(const_cast<uint8_t*>(data), size)) return kSfxSignatureInvalid;
    uint8_t stored[kStoredBytesSize];
    uint32_t signed_length = 0;
    uint8_t digest[kMd5DigestSize];
    const int32_t* order = nullptr;
    size_t count = 0;
    if (FindBinarySignature(view, stored, &signed_length) == kOk) {
        Md5Buffer(data, static_cast<int32_t>(signed_length), digest);
        order = kBinaryKeyOrder;
        count = sizeof kBinaryKeyOrder / sizeof *kBinaryKeyOrder;
    } else if (FindTextSignature(view, stored, &signed_length) == kOk) {
        if (!DigestPrintable(data, signed_length, digest)) return kSfxSignatureInvalid;
        order = kTextKeyOrder;
        count = sizeof kTextKeyOrder / sizeof *kTextKeyOrder;
    } else {
        return kSfxSignatureInvalid;
    }
    for (size_t i = 0; i < count; ++i) {
        if (VerifyDsaDigestWithKey(digest, kMd5DigestSize, stored, SelectKeySet(sets, order[i])) == kOk) {
            if (key_set != nullptr) *key_set = order[i];
            return kOk;
        }
    }
    return kSfxSignatureInvalid;
}

int CheckInstallerEntries(CSfxArchive& archive, const DsaKeySet sets[kKeySetCount], std::string& failure) {
    CGenFile& file = archive.File();
    const uint32_t file_size = file.GetSize();
    if (!RegionInside(file_size, archive.MainProgramOffset(), archive.MainProgramSize())) {
        failure = "main program: its region runs past the end of the file";
        return -1;
    }
    int checked = 0;
    for (const SfxEntry& e : archive.Entries()) {
        const std::string name = Utf8(e.name);
        if (!IsSafeEntryName(e.name)) {
            failure = "entry \"" + name + "\": the name would leave the working folder";
            return -1;
        }
        if (!RegionInside(file_size, e.offset, e.size)) {
            failure = "entry " + name + ": its bytes run past the end of the file";
            return -1;
        }
        file.Seek(static_cast<int32_t>(e.offset), kFromStart);
        MappedBytes bytes(file, e.size);
        if (bytes.get() == nullptr) {
            failure = "entry " + name + ": not enough memory for " + std::to_string(e.size) + " bytes";
            return -1;
        }
        const bool package = PackageKindOf(bytes.get(), e.size) != kPackerNone;
        if (package) {
            const std::string why = CheckPackageRecord(bytes.get(), e.size);
            if (!why.empty()) {
                failure = "entry " + name + ": " + why;
                return -1;
            }
        }
        int32_t set = -1;
        if (VerifyBufferBlock(bytes.get(), e.size, sets, &set) != kOk) {
            failure = "entry " + name + (package ? ": its binary block does not hold under the keys"
                                                 : ": no text block that holds under the keys");
            return -1;
        }
        ++checked;
    }
    file.Seek(static_cast<int32_t>(archive.MainProgramOffset()), kFromStart);
    MappedBytes main(file, archive.MainProgramSize());
    CMFile view;
    uint8_t* out = nullptr;
    uint32_t produced = 0;
    if (main.get() == nullptr || !view.Open(main.get(), archive.MainProgramSize()) ||
        UnpackPackage(view, &out, &produced) != kOk) {
        failure = "main program: its region is no package record that unpacks";
        return -1;
    }
    delete[] out;
    return checked;
}

int VerifyInstallerEntries(const std::string& path, const DsaKeySet sets[kKeySetCount], bool quiet) {
    OpenedInstaller installer;
    std::string error;
    const SfxResult r = OpenInstaller(path, true, sets, installer, error);
    if (r != kOk) {
        // Only a file with the trailer's magic in place is an installer.
        const uint32_t end = installer.facts.trailer_end;
        if (!installer.file.IsOpen() || end < kTrailerSize || end > installer.facts.file_size) return -1;
        char magic[kArchiveMagicSize];
        installer.file.Seek(static_cast<int32_t>(end - kTrailerSize + 4), kFromStart);
        if (!installer.file.Read(magic, kArchiveMagicSize) ||
            std::memcmp(magic, kArchiveMagic, kArchiveMagicSize) != 0)
            return -1;
        std::fprintf(stderr, "sfxtool: %s\n", error.c_str());
        return 1;
    }
    std::string failure;
    const int checked = CheckInstallerEntries(installer.archive, sets, failure);
    if (checked < 0) {
        std::fprintf(stderr, "sfxtool: %s: %s\n", path.c_str(), failure.c_str());
        return 1;
    }
    if (!quiet) std::printf("%s: %d entries unpack and carry blocks that hold\n", path.c_str(), checked);
    return 0;
}

std::string DefaultKeyDirectory() { return SFX_DEFAULT_KEY_DIR; }

std::string Utf8(const std::wstring& text) { return WidePathToNative(text.c_str()); }

std::string FormatTime(int64_t seconds_since_1970) {
    const std::time_t t = static_cast<std::time_t>(seconds_since_1970);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return "-";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace sfxtool
