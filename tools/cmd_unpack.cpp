// sfxtool unpack: a package record back into its bytes, or the reason it is refused.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "common/byte_order.h"
#include "storage/file.h"
#include "storage/packer.h"
#include "tool_files.h"

namespace {
struct UnpackOptions {
    std::string record;
    std::string output;
    bool quiet = false;
};

// Why the record cannot be unpacked, checked before the packer runs so that the
// message names the fault; empty when the head and lengths are sound.
std::string HeadFault(const std::string& name, const std::vector<uint8_t>& bytes) {
    const PackerKind kind = PackageKindOf(bytes.data(), bytes.size());
    if (kind == kPackerNone)
        return name + ": unknown magic; not a package record (expected \"" + kPackageMagicZlib + "\" or \"" +
               kPackageMagicLzma + "\" at offset 0)";
    if (bytes.size() < kPackageHeadSize)
        return name + ": head cut short (" + std::to_string(bytes.size()) + " bytes, the head alone is " +
               std::to_string(kPackageHeadSize) + "); the file is truncated";
    const uint64_t packed = ReadLe32(bytes.data() + kPackageMagicSize + 4);
    if (kPackageHeadSize + packed > bytes.size())
        return name + ": packed length past the end (" + std::to_string(packed) + " bytes declared, " +
               std::to_string(bytes.size() - kPackageHeadSize) + " present); the file is truncated";
    if (kPackageHeadSize + packed > UINT32_MAX)
        return name + ": packed length past the end (the record would pass 4 GiB); not a package record";
    return std::string();
}

int RunUnpack(const UnpackOptions& o) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!sfxtool::ReadWholeFile(o.record, bytes, error)) return sfxtool::Fail(error);
    const std::string fault = HeadFault(o.record, bytes);
    if (!fault.empty()) return sfxtool::Fail(fault);
    const PackerKind kind = PackageKindOf(bytes.data(), bytes.size());
    const uint32_t declared = ReadLe32(bytes.data() + kPackageMagicSize);
    const uint32_t packed = ReadLe32(bytes.data() + kPackageMagicSize + 4);
    const char* method = kind == kPackerZlib ? "zlib" : "lzma";

    // Only the record itself is handed over; bytes after it (a signature block in a
    // payload) are not part of it.
    CMFile file;
    file.Open(bytes.data(), static_cast<uint32_t>(kPackageHeadSize + packed));
    uint8_t* out = nullptr;
    uint32_t length = 0;
    const SfxResult r = UnpackPackage(file, &out, &length);
    std::unique_ptr<uint8_t[]> owned(out);
    if (r == kErrNotEnoughMemory)
        return sfxtool::Fail(o.record + ": not enough memory for " + std::to_string(declared) +
                             " unpacked bytes; free memory and retry");
    if (r != kOk)
        return sfxtool::Fail(o.record + ": corrupt stream; the " + std::string(method) +
                             " data does not unpack to the declared " + std::to_string(declared) + " bytes");
    if (!sfxtool::WriteWholeFile(o.output, owned.get(), length, error)) return sfxtool::Fail(error);

    if (!o.quiet) {
        std::string note;
        if (length != declared) note = ", the record declared " + std::to_string(declared);
        std::printf("unpacked %s (%s, record %u bytes) into %s: %u bytes%s (record is %s of it)\n",
                    o.record.c_str(), method, kPackageHeadSize + packed, o.output.c_str(), length, note.c_str(),
                    sfxtool::Percent(kPackageHeadSize + uint64_t{packed}, length).c_str());
    }
    return 0;
}

void SetupUnpack(CLI::App& root, int& exit_code) {
    auto options = std::make_shared<UnpackOptions>();
    CLI::App* cmd = root.add_subcommand("unpack", "Unpack a package record into the bytes it holds");
    cmd->add_flag("-q,--quiet", options->quiet, "Print nothing on success");
    cmd->add_option("RECORD", options->record, "Package record to read")->required();
    cmd->add_option("OUTPUT", options->output, "File to write the unpacked bytes to")->required();
    cmd->callback([options, &exit_code] { exit_code = RunUnpack(*options); });
}
}  // namespace

SFXTOOL_COMMAND(11, SetupUnpack);
