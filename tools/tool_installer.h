// Installers as sfxtool sees them: gathering the inputs of a build, opening a built
// file for listing and extraction, and checking every entry's own block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "archive/open_checked.h"
#include "archive/sfx_archive.h"
#include "archive/sfx_builder.h"
#include "signature/key_sets.h"
#include "signature/signature.h"

namespace sfxtool {

// An input file read whole, named after its last path part, timed by its modification
// time. False with a one-line reason in error.
bool ReadBuildInput(const std::string& path, EntryKind kind, BuildEntry& entry, std::string& error);

// The key directory that this sfxtool was built with (the dev keys of its build tree
// unless a vendor's directory was given at configure time).
std::string DefaultKeyDirectory();

// What the file's own block says about the archive in front of it.
struct InstallerFacts {
    SignatureKind kind = SignKindBinary;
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

// Opens an installer the way the program does (OpenCheckedArchive, with the own-block
// rule this tool was built with). With verify, the whole file is checked first, against
// the given four public sets (or the compiled-in ones when sets is null); without it,
// only the block's position is used, so that a broken or refused file can still be
// looked at. Returns the archive's result code (1006 also when the file cannot be
// opened); error is a one-line reason.
SfxResult OpenInstaller(const std::string& path, bool verify, const DsaKeySet* sets, OpenedInstaller& installer,
                        std::string& error);

// The block that ends a buffer, checked as VerifyFile checks a file (binary: sets 1, 0,
// 2; text: 1, 3, 0, 2). Returns 0 or 0x2000000b; key_set tells which set held.
SfxResult VerifyBufferBlock(const uint8_t* data, uint32_t size, const DsaKeySet sets[kKeySetCount],
                            int32_t* key_set = nullptr);

// For an opened installer: the main program's region unpacks, every package entry
// unpacks to its recorded length and its own binary block holds, every other entry
// ends in a text block that holds. Returns the number of entries checked; on the first
// failure returns -1 with failure naming the entry and the reason.
int CheckInstallerEntries(CSfxArchive& archive, const DsaKeySet sets[kKeySetCount], std::string& failure);

// For sfxtool verify: when path is an installer (the archive magic in a trailer in front
// of its own block), opens it as the program would, then checks its entries; prints a
// line unless quiet. Returns -1 when it is no installer (nothing to add), 0 when the
// program would open it and every entry holds, 1 after naming the first failure (the
// program's refusal included) on stderr.
int VerifyInstallerEntries(const std::string& path, const DsaKeySet sets[kKeySetCount], bool quiet);

// Wide text as UTF-8 for printing.
std::string Utf8(const std::wstring& text);
// "2011-11-28 18:19:24" (UTC).
std::string FormatTime(int64_t seconds_since_1970);

}  // namespace sfxtool
