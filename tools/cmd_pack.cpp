// sfxtool pack: one file into a package record (zlib or LZMA).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "storage/packer_pack.h"
#include "tool_files.h"

namespace {
struct PackOptions {
    std::string method = "lzma";
    std::string input;
    std::string output;
    bool quiet = false;
};

int RunPack(const PackOptions& o) {
    const PackerKind kind = o.method == "zlib" ? kPackerZlib : kPackerLzma;
    std::vector<uint8_t> data;
    std::string error;
    if (!sfxtool::ReadWholeFile(o.input, data, error)) return sfxtool::Fail(error);
    // The record keeps both lengths in 32 bits.
    if (data.size() > UINT32_MAX)
        return sfxtool::Fail(o.input + " is too large for a package record (4 GiB at most); split it");

    std::vector<uint8_t> record;
    const SfxResult r = PackPackage(kind, data.data(), static_cast<uint32_t>(data.size()), record);
    if (r == kErrNotEnoughMemory)
        return sfxtool::Fail("not enough memory to pack " + o.input + "; free memory or pack a smaller file");
    if (r != kOk)
        return sfxtool::Fail("packing " + o.input + " with " + o.method + " failed (code " + std::to_string(r) +
                             "); try --method " + (kind == kPackerZlib ? "lzma" : "zlib"));
    if (!sfxtool::WriteWholeFile(o.output, record.data(), record.size(), error)) return sfxtool::Fail(error);

    if (!o.quiet) {
        std::printf("packed %s (%zu bytes) with %s into %s: %zu bytes of data, record %zu bytes (%s)\n",
                    o.input.c_str(), data.size(), o.method.c_str(), o.output.c_str(),
                    record.size() - kPackageHeadSize, record.size(),
                    sfxtool::Percent(record.size(), data.size()).c_str());
    }
    return 0;
}

void SetupPack(CLI::App& root, int& exit_code) {
    auto options = std::make_shared<PackOptions>();
    CLI::App* cmd = root.add_subcommand("pack", "Pack a file into a package record (16-byte magic, lengths, data)");
    cmd->add_option("--method", options->method, "Compression method (default lzma)")
        ->check(CLI::IsMember({"zlib", "lzma"}));
    cmd->add_flag("-q,--quiet", options->quiet, "Print nothing on success");
    cmd->add_option("INPUT", options->input, "File to pack")->required();
    cmd->add_option("OUTPUT", options->output, "Package record to write")->required();
    cmd->callback([options, &exit_code] { exit_code = RunPack(*options); });
}
}  // namespace

SFXTOOL_COMMAND(10, SetupPack);
