// Laying out a self-extracting file on the build side: entries packed and signed,
// the directory written and packed, the trailer, and the file's own block.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "archive/directory_writer.h"
#include "common/result.h"
#include "signature/keys.h"
#include "storage/packer_pack.h"

enum class FileBlockKind : int { kBinary = 0, kMd5 = 1 };

// No limit on the entries' times.
constexpr uint32_t kNoLatestTime = 0xFFFFFFFFu;
// An entry's time as the directory records it: its own, or latest when it is later
// (the reproducible-builds rule for SOURCE_DATE_EPOCH: the build's moment caps every
// time it records, so a rebuild from a fresh checkout gives the same directory).
constexpr uint32_t RecordedTime(uint32_t time, uint32_t latest) { return time > latest ? latest : time; }

// What an input file becomes in the payload.
enum class EntryKind : int {
    kPackage = 0,  // a package record (packed here unless it already is one) + binary block
    kText = 1,     // a text file (an INI list of servers) ending in a text block
};

// The archive's trailer appended to out: the directory packed with method into a record
// signed with key, the record's offset in the file, the archive magic. Returns 0 or the
// codes of PackPackage and AppendBinaryBlock (out unchanged then).
Status AppendDirectoryTrailer(std::vector<uint8_t>& out, const DirectoryContent& directory,
                                               PackerKind method, const DsaPrivateKey& key,
                                               uint32_t directory_offset);

struct BuildEntry {
    std::string name;            // 8-bit name in the working folder
    EntryKind kind = EntryKind::kPackage;
    std::vector<uint8_t> data;   // the input file; after PrepareEntry, the stored bytes
    uint32_t time = 0;           // seconds since 1970-01-01 UTC
};

struct BuildKeys {
    const DsaPrivateKey* package = nullptr;    // set 0: entries and the directory package
    const DsaPrivateKey* installer = nullptr;  // set 1: the image block and the file's own block
};

struct InstallerPlan {
    std::vector<uint8_t> stub;         // the executable image, with or without its own block
    std::vector<BuildEntry> entries;   // in directory order
    size_t main_index = 0;             // which entry is the main program (a package)
    std::string sfx_name;
    std::string cmd_template;
    PackerKind method = PackerKind::kLzma;   // for inputs that are not package records yet
    FileBlockKind file_block = FileBlockKind::kBinary;
    uint32_t latest_time = kNoLatestTime;  // entry times later than this are recorded as this
};

// Where the pieces of a laid-out file are.
struct InstallerMap {
    uint32_t image_size = 0;        // the image with its block
    DirectoryContent directory;     // offsets and sizes of the entries as listed
    uint32_t directory_offset = 0;  // D
    uint32_t trailer_end = 0;       // E
    uint32_t file_block_offset = 0; // the file's own block
};

// The program's rule on an archive's names (CheckEntryNameAt): each stays inside the
// working folder as a file of its own, none names a file of the run itself, no two name
// the same file as Windows compares them. Returns 0, or for the first name that breaks
// a rule a status whose detail is that name (borrowed from entries): 183 when it repeats
// an earlier name, 123 for any other rule (the program refuses both with 123).
Status CheckEntryNames(const std::vector<BuildEntry>& entries);

// Packs a package entry's data unless it already is a package record (the time-
// consuming part; safe to run for several entries on several threads). Text entries
// are left alone. Returns 0, 8, 87 for a text entry given as a package record, or the
// packer's code through PackPackage; 1006 for an input of 4 GiB or more.
Status PackEntry(BuildEntry& entry, PackerKind method);

// Appends the entry's own block unless it already ends in one: a binary block to a
// package record, a text block to a text file. Returns 0 or the signer's code.
Status SignEntry(BuildEntry& entry, const DsaPrivateKey& key);

// Lays out the file from a plan whose entries are packed and signed: image and its
// block, entries in order, the packed directory and its block, the trailer, the
// file's own block. Returns 0; 87 for a main_index outside the entries or a main
// program that is no package record; 1006 when the file would reach 2 GiB (its offsets are read as 32-bit signed seeks); or the
// packer's or signer's code.
Status LayOutInstaller(const InstallerPlan& plan, const BuildKeys& keys, std::vector<uint8_t>& out,
                                        InstallerMap* map = nullptr);

// PackEntry and SignEntry on every entry, then LayOutInstaller: the whole build on one
// thread. Returns what they return.
Status BuildInstaller(InstallerPlan& plan, const BuildKeys& keys, std::vector<uint8_t>& out,
                                       InstallerMap* map = nullptr);

// The same build on disk, for inputs of any size: each entry's stored bytes are made
// in a file of their own, then copied into the output, which is digested as it is
// written. Memory stays bounded by the packer's own state and a few copy buffers.
struct StagedEntry {
    std::string name;             // 8-bit name in the working folder
    EntryKind kind = EntryKind::kPackage;
    std::wstring input;           // the input file
    uint32_t time = 0;            // seconds since 1970-01-01 UTC
    std::wstring stored;          // where StageEntry puts the stored bytes
    uint32_t stored_size = 0;     // their length, once staged
};

// Makes the entry's stored bytes in entry.stored: a package input packed into a record
// (kept as it is when it already is one) ending in a binary block, a text input ending
// in a text block, as PackEntry and SignEntry do in memory. Safe to run for different
// entries on several threads. progress counts input bytes packed. Returns 0; the
// codes of PackFileToRecord, PackEntry and SignEntry; 2 or 5 when the input cannot be
// opened; 1006 for an input of 2 GiB or more, or one that ends while it is read; 82
// when entry.stored cannot be written.
Status StageEntry(StagedEntry& entry, PackerKind method, const DsaPrivateKey& key,
                                   const PackProgress& progress = {}, uint32_t lzma_window = 0);

struct StagedPlan {
    std::vector<uint8_t> stub;         // the executable image, with or without its own block
    std::vector<StagedEntry> entries;  // staged, in directory order
    size_t main_index = 0;
    std::string sfx_name;
    std::string cmd_template;
    PackerKind method = PackerKind::kLzma;   // for the directory's record
    FileBlockKind file_block = FileBlockKind::kBinary;
    uint32_t latest_time = kNoLatestTime;  // entry times later than this are recorded as this
};

// LayOutInstaller's file, written to output from staged entries. Returns what
// LayOutInstaller returns, or 82 when output cannot be written (no partial output is
// left) or a staged file cannot be read back.
Status WriteStagedInstaller(const StagedPlan& plan, const BuildKeys& keys, const wchar_t* output,
                                             InstallerMap* map = nullptr);
