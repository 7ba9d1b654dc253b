// Opening a built installer for listing, extraction and checks, the way the program
// opens it.
#pragma once
#include <cstdint>
#include <string>

#include "archive/open_checked.h"
#include "archive/sfx_archive.h"
#include "signature/key_sets.h"
#include "signature/signature.h"

namespace sfxtool {

// What the file's own block says about the archive in front of it.
struct InstallerFacts {
    SignatureKind kind = SignatureKind::kBinary;
    uint32_t signed_length = 0;
    uint32_t trailer_end = 0;
    uint32_t file_size = 0;
};

// An installer opened by the tool: the archive reads through the file it holds, which
// is declared first so that it outlives the archive.
struct OpenedInstaller {
    CUFile file;
    CSfxArchive archive;
    InstallerFacts facts;
    OpenReport report;
};

// Opens an installer the way the program does (OpenCheckedArchive). With verify, the
// whole file is checked first, against the given four public sets and the own-block rule
// this tool was built with, or, when sets is null, against the keys and rule of the key
// table in the file's own image (the tool's built-in ones for an image without); without it,
// only the block's position is used, so that a broken or refused file can still be
// looked at. Returns the archive's result code (1006 also when the file cannot be
// opened); error is a one-line reason.
[[nodiscard]]
SfxResult OpenInstaller(const std::string& path, bool verify, const DsaKeySet* sets, OpenedInstaller& installer,
                        std::string& error);

// The same open, always verified, under the key sets and own-block rule given: sfxtool
// verify passes those of the program inside the file (its key table).
[[nodiscard]]
SfxResult OpenInstallerAsProgram(const std::string& path, const DsaKeySet sets[kKeySetCount], OwnBlockPolicy policy,
                                 OpenedInstaller& installer, std::string& error);

}  // namespace sfxtool
