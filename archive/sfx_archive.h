// The self-extract archive behind the program's image: the opened archive object,
// its listed entries, and the directory parsers that fill them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "archive/progress_sink.h"
#include "common/result.h"
#include "storage/file.h"

// The 20-byte trailer in front of the file's own signature block: directory offset D,
// then this magic (no terminator).
constexpr uint32_t kTrailerSize = 20;
constexpr uint32_t kArchiveMagicSize = 16;
constexpr char kArchiveMagic[kArchiveMagicSize + 1] = "VLMsetupSelfExt2";
// An MD5-ended file keeps two bytes (CR LF) between the trailer and the block.
constexpr uint32_t kMd5TrailerGap = 2;
// Entries are copied through a buffer of at most this many bytes.
constexpr uint32_t kExtractPieceSize = 1u << 20;
// The unpacked directory is held whole; no directory of a real installer comes near
// this (a few dozen bytes per entry), and a record announcing more is refused unread.
constexpr uint32_t kMaxDirectorySize = 16u << 20;

// Directory tags: four ASCII letters read in file order as a little-endian dword, so
// that the constant compares equal to the letters as written.
constexpr uint32_t MakeTag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
constexpr uint32_t kTagMode = MakeTag('M', 'O', 'D', 'E');
constexpr uint32_t kTagSfxName = MakeTag('S', 'F', 'X', 'N');
constexpr uint32_t kTagCmdLine = MakeTag('C', 'M', 'D', 'L');
constexpr uint32_t kTagMainProgram = MakeTag('C', 'M', 'D', 'P');
constexpr uint32_t kTagList = MakeTag('L', 'I', 'S', 'T');
constexpr uint32_t kTagFile = MakeTag('F', 'I', 'L', 'E');
constexpr uint32_t kTagName = MakeTag('N', 'A', 'M', 'E');
constexpr uint32_t kTagPointer = MakeTag('P', 'T', 'R', 'L');

constexpr uint32_t kRecordHeadSize = 8;
constexpr uint32_t kMainProgramValueSize = 8;  // CMDP: offset, size
constexpr uint32_t kPointerValueSize = 12;     // PTRL: offset, size, time
constexpr char kModeExtract[] = "extract";     // MODE value, compared raw, 7 bytes
constexpr uint32_t kModeExtractSize = 7;
constexpr int32_t kArchiveModeExtract = 0;

// The result of a CMDP record of the wrong length.
constexpr SfxResult kErrBadMainProgramRecord = 0xFFFFFFFFu;

// Which own blocks let a file open as an archive. An MD5 block carries no key: anyone
// can make one, and it covers only the bytes 0x20..0x7F of the file. So by default only
// a DSA signature lets an archive open; accepting the MD5 block is a build option for
// closed test set-ups (SFX_ACCEPT_MD5_FILE_BLOCK, see own_block_policy.h).
enum class OwnBlockPolicy : int32_t {
    kSignedOnly = 0,
    kAlsoMd5 = 1,
};

class CSfxArchive;

// One listed file: written raw into the working folder under its name.
class SfxEntry {
public:
    std::wstring name;
    uint32_t offset = 0;
    uint32_t size = 0;
    int64_t time = 0;  // seconds since 1970-01-01 UTC: access and modification time

    // Copies the entry's bytes to folder\name, a piece at a time, and stamps its times.
    // Returns 0; 123 for a name that would leave the folder or names no file; 1006 when
    // the recorded bytes run past the end of the archive's file (nothing is created);
    // 8 when no copy buffer can be had; else the output file's error (2 when a folder
    // on the path is missing, 5, 112...), or 1006 when the archive's file cannot be
    // read to the region's end; a partly written file is deleted.
    // With held, the file is name made new inside that folder (CUFile::CreateNewIn; folder
    // unused): an existing file or link of the name fails with 183 or the platform's
    // error, and a name with a folder part with 3 (the run makes no folders there).
    Status ExtractEntry(CSfxArchive& archive, const std::wstring& folder, ProgressSink* progress,
                                         const HeldFolder* held = nullptr) const;
};

class CSfxArchive {
public:
    CSfxArchive() = default;
    CSfxArchive(const CSfxArchive&) = delete;
    CSfxArchive& operator=(const CSfxArchive&) = delete;

    // Verifies the whole file against the compiled-in keys, then reads the trailer and
    // the packed directory, every byte through `file`. The archive borrows the file: it
    // must stay open, and unchanged, until the archive is destroyed; every later read
    // (extraction) goes through it too.
    // Returns 0; 87 when MODE is missing or not "extract"; 1006 for a missing or failing
    // signature, an own block the policy refuses (text; MD5 unless accepted), a bad
    // trailer or directory package, or a last PTRL of the wrong length; 0xFFFFFFFF for a
    // CMDP of the wrong length. After a failure the object may hold part of the
    // directory and is not to be extracted from.
    Status OpenArchive(CGenFile& file, OwnBlockPolicy policy = OwnBlockPolicy::kSignedOnly);
    // Steps after the signature check, given where the trailer ends: what OpenArchive
    // does once it trusts the file. Borrows the file as OpenArchive does. Same codes as
    // OpenArchive, without the signature's.
    Status OpenArchiveTrusted(CGenFile& file, uint32_t trailer_end);

    // Unpacks the main program's package record to target as it decodes. Returns 0;
    // 1006 when its region lies outside the file, or is no package record that unpacks
    // (no target is left); 82 when the target cannot be created or fully written (it
    // is deleted).
    Status ExtractMainProgram(const wchar_t* target);
    // Sets progress's total (when given) to the sum of the sizes, then extracts every
    // entry in order, advancing progress per file. Returns 0 or the first entry's failure
    // (see ExtractEntry); files written before it stay.
    Status ExtractFiles(const wchar_t* folder, ProgressSink* progress = nullptr);
    // The same two relative to a held folder: every file is made new inside it by name
    // (CUFile::CreateNewIn), never through its path or a link.
    Status ExtractMainProgramIn(const HeldFolder& folder, const wchar_t* name);
    Status ExtractFilesIn(const HeldFolder& folder, ProgressSink* progress = nullptr);

    int32_t Mode() const { return mode_; }
    const std::wstring& SfxName() const { return sfx_name_; }
    const std::wstring& CommandLineTemplate() const { return cmd_template_; }
    uint32_t MainProgramOffset() const { return main_offset_; }
    uint32_t MainProgramSize() const { return main_size_; }
    const std::vector<SfxEntry>& Entries() const { return entries_; }
    // The borrowed file; a closed memory file before any open.
    CGenFile& File() { return *file_; }

private:
    Status ExtractMain(const wchar_t* target, const HeldFolder* held);
    Status ExtractAll(const wchar_t* folder, const HeldFolder* held, ProgressSink* progress);
    friend Status ParseDirectory(CMFile& dir, CSfxArchive& archive);
    friend Status ParseFileRecord(CMFile& rec, CSfxArchive& archive);

    int32_t mode_ = kArchiveModeExtract;
    uint32_t main_offset_ = 0;
    uint32_t main_size_ = 0;
    CMFile no_file_;
    CGenFile* file_ = &no_file_;
    std::wstring sfx_name_;
    std::wstring cmd_template_;
    std::vector<SfxEntry> entries_;
};

// Top-level directory records. Returns 0; 87 when MODE is missing or not exactly
// "extract"; 0xFFFFFFFF for a CMDP of a length other than 8 (at once); otherwise the
// result of the last LIST (1006 when its last FILE had a PTRL of the wrong length).
Status ParseDirectory(CMFile& dir, CSfxArchive& archive);
// A LIST value: the result of its last FILE record (0 or 1006).
Status ParseList(CMFile& list, CSfxArchive& archive);
// A FILE value: appends one entry and returns 0, or 1006 for a PTRL of a length other
// than 12 (the entry is dropped).
Status ParseFileRecord(CMFile& rec, CSfxArchive& archive);

// Whether an entry name stays inside the folder it is joined to and names a file of its
// own there: not empty, no drive, no colon, no leading slash or backslash, no part that
// Windows would trim (trailing dots or blanks: ".", "..", "setup.ovr.", "a "), and no
// part that names a device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, with any extension,
// case or trailing dots and blanks). Ordinary folder parts ("sub\name") are allowed.
bool IsSafeEntryName(const std::wstring& name);
// Whether a and b name the same file as Windows compares names: letter case folded
// (ASCII and Latin-1), '/' and '\\' alike.
bool SameEntryName(const std::wstring& a, const wchar_t* b, size_t b_size);
// Entry i of one archive, beside the entries before it in directory order: its name
// must be safe (IsSafeEntryName) and must not name the same file (SameEntryName) as one
// of the run's own files ("setup.ovr", "velmo.setup", "setupUI.dll") or an earlier
// entry. Returns 0; 123 for an unsafe name or one of the run's own; 183 when it repeats
// an earlier entry's name.
Status CheckEntryNameAt(const std::vector<SfxEntry>& entries, size_t i);
// Every entry of one archive by CheckEntryNameAt: 0, or 123 when any breaks a rule.
Status CheckEntryNameList(const std::vector<SfxEntry>& entries);

// folder joined with an entry name (JoinPath); outside Windows the backslashes become
// the platform's separator, so "sub\name" lands in a folder there too.
std::wstring EntryPath(const std::wstring& folder, const std::wstring& name);
