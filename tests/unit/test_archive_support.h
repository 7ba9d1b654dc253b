// Helpers of the archive tests: a scratch folder, whole-file reads and writes, file
// times, and a small archive laid out in memory (no signature; opened trusted).
#pragma once
#include <sys/stat.h>

#include "test_common.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/directory_writer.h"
#include "archive/sfx_archive.h"
#include "storage/packer_pack.h"
#include "test_bind_image.h"

namespace archive_test {
using testkit::Bytes;
namespace fs = std::filesystem;

using testkit::operator+;
using testkit::Pattern;
using testkit::ReadAll;
using testkit::ScratchFolder;
using testkit::Text;
using testkit::WriteAll;

struct Times {
    int64_t access = -1;
    int64_t modification = -1;
};

inline Times TimesOf(const fs::path& p) {
#if defined(_WIN32)
    struct _stat64 st;
    if (::_wstat64(p.wstring().c_str(), &st) != 0) return {};
#else
    struct stat st;
    if (::stat(p.string().c_str(), &st) != 0) return {};
#endif
    return {static_cast<int64_t>(st.st_atime), static_cast<int64_t>(st.st_mtime)};
}

// A file laid out like an installer: a stand-in image (with a filled binding slot), the entries back to back, the
// packed directory with a placeholder block, the trailer, and a placeholder for the
// file's own block. OpenArchiveTrusted(path, TrailerEnd()) opens it.
class ArchiveImage {
public:
    // A stand-in image whose binding slot is filled, as a built installer's is.
    ArchiveImage() { bytes_ = bind_image::StandInImage(true, Text("stand-in image for the archive tests")); }

    // Appends an entry's stored bytes and lists it; returns its index in the directory.
    size_t Add(const std::string& name, const Bytes& stored, uint32_t time = 1322504364u) {
        dir_.files.push_back({name, static_cast<uint32_t>(bytes_.size()), static_cast<uint32_t>(stored.size()), time});
        bytes_.insert(bytes_.end(), stored.begin(), stored.end());
        return dir_.files.size() - 1;
    }
    // The main program: a package record of program, also listed as an entry.
    void AddMain(const std::string& name, const Bytes& program, PackerKind kind = PackerKind::kZlib) {
        Bytes record;
        EXPECT_EQ(PackPackage(kind, program.data(), static_cast<uint32_t>(program.size()), record), 0u);
        const size_t i = Add(name, record);
        dir_.main_offset = dir_.files[i].offset;
        dir_.main_size = dir_.files[i].size;
    }
    DirectoryContent& Directory() { return dir_; }

    // Everything up to the trailer's end: what the file's own block is made over.
    Bytes FinishBody(const Bytes& directory_override = {}) {
        Bytes out = bytes_;
        const Bytes dir = directory_override.empty() ? WriteDirectory(dir_) : directory_override;
        Bytes record;
        EXPECT_EQ(PackPackage(PackerKind::kZlib, dir.data(), static_cast<uint32_t>(dir.size()), record), 0u);
        const uint32_t dir_offset = static_cast<uint32_t>(out.size());
        out.insert(out.end(), record.begin(), record.end());
        out.insert(out.end(), 48, 0xEE);
        AppendDword(out, dir_offset);
        out.insert(out.end(), kArchiveMagic, kArchiveMagic + kArchiveMagicSize);
        trailer_end_ = static_cast<uint32_t>(out.size());
        return out;
    }
    // The body and a placeholder for the file's own block; opened trusted.
    Bytes Finish(const Bytes& directory_override = {}) {
        Bytes out = FinishBody(directory_override);
        out.insert(out.end(), 48, 0xEE);
        return out;
    }
    uint32_t TrailerEnd() const { return trailer_end_; }

private:
    Bytes bytes_;
    DirectoryContent dir_;
    uint32_t trailer_end_ = 0;
};
}  // namespace archive_test
