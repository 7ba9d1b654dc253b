// Installer comparison: each file cut into the regions the builder lays out, each
// region compared as stored bytes and signature block apart, streamed in pieces.
#include "tool_compare.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "archive/bind_slot.h"
#include "archive/sfx_archive.h"
#include "common/byte_order.h"
#include "signature/pe_layout.h"
#include "signature/signature.h"
#include "tool_text.h"

namespace sfxtool {
namespace {

// 1 MiB: the size of each of the two read buffers that Same compares at a time.
constexpr uint32_t kPiece = 1u << 20;

// One installer's regions, as offsets into its file.
struct Regions {
    uint32_t image_end = 0;        // the image with its block (where the first entry starts)
    uint32_t image_block = 0;      // size of the image's block at image_end (0: none)
    uint32_t checksum_at = 0;      // the optional header's checksum (0: no PE image)
    uint32_t bind_value_at = 0;    // the binding slot's value (0: no filled slot)
    uint32_t certificate_at = 0;   // the certificate-table entry (0: none)
    uint32_t table_offset = 0;     // the certificate table (0: none)
    uint32_t table_size = 0;
    uint32_t directory_at = 0;     // D: packed directory, then its block
    uint32_t directory_end = 0;    // the trailer's start
    // Set from facts.signed_length: the file's own block starts where its signed bytes end.
    uint32_t own_block_at = 0;     // the file's own block
    uint32_t own_block_size = 0;
    uint32_t file_size = 0;
};

class Reader {
public:
    explicit Reader(CGenFile& file) : file_(file) {}
    // The bound is summed in 64 bits so offset + count cannot wrap. A count of 0 succeeds without
    // reading once the offset is inside the file.
    bool Read(uint32_t offset, uint8_t* dst, uint32_t count) {
        if (static_cast<uint64_t>(offset) + count > file_.GetSize()) return false;
        file_.Seek(static_cast<int32_t>(offset), FileOrigin::kFromStart);
        uint32_t got = 0;
        return count == 0 || (file_.Read(dst, count, &got) && got == count);
    }
    bool Dword(uint32_t offset, uint32_t& value) {
        uint8_t b[4];
        if (!Read(offset, b, 4)) return false;
        value = ReadLe32(b);
        return true;
    }
    bool EndsWithTag(uint32_t end, const char* tag) {
        uint8_t t[kTagSize];
        // Looks only at the kTagSize bytes just before `end`.
        return end >= kTagSize && Read(end - kTagSize, t, kTagSize) && std::memcmp(t, tag, kTagSize) == 0;
    }
    CGenFile& file() { return file_; }

private:
    CGenFile& file_;
};

// The block at the end of [start, end) as the builder appends it: a binary block (48
// bytes) or a text block (96 bytes, tags at both ends); 0 when there is none.
uint32_t TrailingBlockSize(Reader& r, uint32_t start, uint32_t end) {
    // A binary block is tried first. A text block needs its tag both at `end` and at the end of
    // its first tag. With end 1000, the 96-byte block starts at 904, and its first tag ends at 904
    // + kTagSize, which is end - kTextBlockSize + kTagSize.
    if (end - start >= kBinaryBlockSize && r.EndsWithTag(end, kBinaryTag)) return kBinaryBlockSize;
    if (end - start >= kTextBlockSize && r.EndsWithTag(end, kTextTag) &&
        r.EndsWithTag(end - kTextBlockSize + kTagSize, kTextTag))
        return kTextBlockSize;
    return 0;
}

bool FindRegions(OpenedInstaller& in, Regions& g) {
    Reader r(in.file);
    const CSfxArchive& a = in.archive;
    g.file_size = in.facts.file_size;
    // The trailer starts with a dword that holds the directory's offset. An offset past the
    // trailer's start fails the whole comparison.
    g.directory_end = in.facts.trailer_end - kTrailerSize;
    if (!r.Dword(g.directory_end, g.directory_at) || g.directory_at > g.directory_end) return false;
    g.image_end = g.directory_at;
    // The image runs up to the first stored region. With the directory at 900000 and entries at
    // 40960 and 70000, image_end is 40960.
    for (const SfxEntry& e : a.Entries()) g.image_end = std::min(g.image_end, e.offset);
    // Only a binary block is looked for after the image.
    g.image_block = g.image_end >= kBinaryBlockSize && r.EndsWithTag(g.image_end, kBinaryTag) ? kBinaryBlockSize : 0;
    g.own_block_at = in.facts.signed_length;
    // The own block's size follows from the kind alone; OwnBlock relies on this when it reports
    // differing kinds as content.
    g.own_block_size = in.facts.kind == SignatureKind::kMd5 ? kMd5BlockSize : kBinaryBlockSize;

    uint32_t slot_at = 0;
    uint8_t slot[kBindSlotSize];
    // Only a filled slot gets a value position; an empty or absent slot leaves 0, which Image
    // reads as no slot.
    if (ReadBindSlot(in.file, slot_at, slot) == BindSlotState::kFilled) g.bind_value_at = slot_at + kBindValueOffset;

    uint32_t entry = 0, pe = 0;
    if (LocateCertificateEntry(in.file, &entry) && r.Dword(kPeHeaderPointerOffset, pe)) {
        // The checksum sits in the optional header. Its position is the PE header pointer, then
        // the PE signature, then the file header, then the checksum's own offset in that header.
        g.checksum_at = pe + kPeSignatureSize + kFileHeaderSize + kOptionalHeaderChecksumOffset;
        g.certificate_at = entry;
        if (!r.Dword(entry, g.table_offset) || !r.Dword(entry + 4, g.table_size)) return false;
        // A table of size 0, or one running past the end of the file, is treated as none. With
        // offset 1000, size 500 and file size 1400, both fields are cleared, so Authenticode and
        // RestAfterBlock ignore it.
        if (g.table_size == 0 || static_cast<uint64_t>(g.table_offset) + g.table_size > g.file_size)
            g.table_offset = g.table_size = 0;
    }
    return true;
}

class Comparison {
public:
    Comparison(OpenedInstaller& a, OpenedInstaller& b, std::vector<Difference>& out)
        : a_(a), b_(b), ra_(a.file), rb_(b.file), out_(out) {}

    bool Run(std::string& error) {
        if (!FindRegions(a_, ga_) || !FindRegions(b_, gb_)) {
            error = "a directory offset or a header field points outside its file";
            return false;
        }
        // Fast path: files of equal size that are byte for byte the same give no differences at
        // all.
        if (ga_.file_size == gb_.file_size) {
            if (Same(0, 0, ga_.file_size)) return true;
            // Same returns false both for a mismatch and for a read error; failed_ tells the two
            // apart.
            if (failed_) return Unreadable(error);
        }
        // The regions are visited in file order, so the differences come out in that order too.
        Image();
        Entries();
        Directory();
        OwnBlock();
        Authenticode();
        if (failed_) return Unreadable(error);
        // Every region matched yet the files differ, for example in padding between regions, so
        // one catch-all difference is recorded.
        if (out_.empty()) Add(DifferenceKind::kContent, "file", "bytes outside every region differ");
        return true;
    }

private:
    void Add(DifferenceKind kind, const std::string& where, const std::string& what) {
        out_.push_back(Difference{kind, where, what});
    }
    bool Unreadable(std::string& error) {
        error = "a file ends inside a region its directory names";
        return false;
    }
    // Whether [a_at, a_at + count) of the first file equals [b_at, b_at + count) of the
    // second; false with failed_ set when either cannot be read.
    bool Same(uint32_t a_at, uint32_t b_at, uint32_t count) {
        while (count != 0) {
            const uint32_t n = std::min(count, kPiece);
            // failed_ stays set once raised, and Run checks it after all regions.
            if (!ra_.Read(a_at, x_.get(), n) || !rb_.Read(b_at, y_.get(), n)) {
                failed_ = true;
                return false;
            }
            if (std::memcmp(x_.get(), y_.get(), n) != 0) return false;
            a_at += n;
            b_at += n;
            count -= n;
        }
        return true;
    }
    // Two blocks of the given sizes at the given places.
    bool SameBlock(uint32_t a_at, uint32_t a_size, uint32_t b_at, uint32_t b_size) {
        // Sizes that differ mean different blocks without any read; two sizes of 0, no block in
        // either file, count as the same.
        return a_size == b_size && Same(a_at, b_at, a_size);
    }

    // The image without its block, without the two header fields a code signer fills
    // in (compared with the Authenticode table), and without the binding slot's value:
    // a digest of the archive behind the image, so it follows every difference there
    // (a token's own nonces included) and is reported apart from the program.
    void Image() {
        // Sizes exclude the image's block, which is compared apart below.
        const uint32_t a_size = ga_.image_end - ga_.image_block, b_size = gb_.image_end - gb_.image_block;
        bool same = a_size == b_size;
        // The slot's value is skipped only when both files have it at the same place inside the
        // image.
        const bool slots_here = ga_.bind_value_at != 0 && ga_.bind_value_at == gb_.bind_value_at &&
                                ga_.bind_value_at + kBindValueSize <= a_size;
        if (same) {
            // Three pairs of position and length, in ascending order: checksum (4 bytes),
            // certificate entry (8 bytes), slot value. A position of 0 means the field is absent
            // and is not skipped.
            uint32_t skips[6] = {ga_.checksum_at, 4, ga_.certificate_at, 8, slots_here ? ga_.bind_value_at : 0,
                                 kBindValueSize};
            const bool fields_match = ga_.checksum_at == gb_.checksum_at && ga_.certificate_at == gb_.certificate_at;
            uint32_t at = 0;
            // When the fields sit at different places in the two files, the loop does not run and
            // the whole image is compared from 0.
            for (int i = 0; same && fields_match && i < 6; i += 2) {
                if (skips[i] == 0) continue;
                // A skip behind the cursor or past the image ends the loop. The remainder from
                // `at` is then compared, and that skip's bytes are included in it.
                if (skips[i] < at || skips[i] + skips[i + 1] > a_size) break;
                same = Same(at, at, skips[i] - at);
                at = skips[i] + skips[i + 1];
            }
            same = same && Same(at, at, a_size - at);
        }
        if (!same) Add(DifferenceKind::kContent, "image", "the program image differs");
        // The slot value is compared only when the rest of the image matched. It is reported as a
        // signature difference because it is a digest of the archive behind the image.
        if (same && slots_here && !Same(ga_.bind_value_at, gb_.bind_value_at, kBindValueSize))
            Add(DifferenceKind::kSignature, "image", "binding slot differs (the digest of the archive behind it)");
        // The image's block is compared even when the image differs.
        if (!SameBlock(ga_.image_end - ga_.image_block, ga_.image_block, gb_.image_end - gb_.image_block,
                       gb_.image_block))
            Add(DifferenceKind::kSignature, "image", "signature block differs");
    }

    void Directory() {
        const CSfxArchive& a = a_.archive;
        const CSfxArchive& b = b_.archive;
        // The count before the checks lets the packed-record difference be reported only when
        // nothing listed above already explains it.
        const size_t before = out_.size();
        if (a.SfxName() != b.SfxName())
            Add(DifferenceKind::kContent, "directory", "self-extract name differs: \"" + Utf8(a.SfxName()) +
                                                           "\" and \"" + Utf8(b.SfxName()) + "\"");
        if (a.CommandLineTemplate() != b.CommandLineTemplate())
            Add(DifferenceKind::kContent, "directory",
                "command-line template differs: \"" + Utf8(a.CommandLineTemplate()) + "\" and \"" +
                    Utf8(b.CommandLineTemplate()) + "\"");
        if (MainIndex(a) != MainIndex(b)) Add(DifferenceKind::kContent, "directory", "the main program is another entry");
        if (a.Entries().size() != b.Entries().size())
            Add(DifferenceKind::kContent, "directory",
                std::to_string(a.Entries().size()) + " entries and " + std::to_string(b.Entries().size()));
        // Names and times are compared only for indexes both files have; a difference in count is
        // reported once above.
        const size_t common = std::min(a.Entries().size(), b.Entries().size());
        for (size_t i = 0; i < common; ++i) {
            const SfxEntry& x = a.Entries()[i];
            const SfxEntry& y = b.Entries()[i];
            if (x.name != y.name)
                Add(DifferenceKind::kContent, EntryLabel(i), "named \"" + Utf8(x.name) + "\" and \"" + Utf8(y.name) + "\"");
            if (x.time != y.time)
                Add(DifferenceKind::kContent, EntryLabel(i),
                    "time differs: " + FormatTime(x.time) + " and " + FormatTime(y.time) + " UTC");
        }
        // The packed directory, apart from its block: what the listing above shows, and
        // the offsets, which follow from the sizes of the image and the entries.
        const uint32_t a_block = TrailingBlockSize(ra_, ga_.directory_at, ga_.directory_end);
        const uint32_t b_block = TrailingBlockSize(rb_, gb_.directory_at, gb_.directory_end);
        const uint32_t a_size = ga_.directory_end - ga_.directory_at - a_block;
        const uint32_t b_size = gb_.directory_end - gb_.directory_at - b_block;
        const bool same_record = a_size == b_size && Same(ga_.directory_at, gb_.directory_at, a_size);
        // Reported only when the entry sizes and image end match too. Otherwise the offsets in the
        // record differ as a matter of course, and that is already reported elsewhere.
        if (!same_record && out_.size() == before && SameSizes())
            Add(DifferenceKind::kContent, "directory", "packed record differs");
        if (!SameBlock(ga_.directory_end - a_block, a_block, gb_.directory_end - b_block, b_block))
            Add(DifferenceKind::kSignature, "directory", "signature block differs");
    }

    void Entries() {
        const auto& xs = a_.archive.Entries();
        const auto& ys = b_.archive.Entries();
        // Entries are paired by index, not by name.
        for (size_t i = 0; i < std::min(xs.size(), ys.size()); ++i) {
            const SfxEntry& x = xs[i];
            const SfxEntry& y = ys[i];
            const uint32_t x_block = TrailingBlockSize(ra_, x.offset, x.offset + x.size);
            const uint32_t y_block = TrailingBlockSize(rb_, y.offset, y.offset + y.size);
            // Cannot go below zero: TrailingBlockSize returns a block size only when the region is
            // at least that long.
            const uint32_t x_body = x.size - x_block, y_body = y.size - y_block;
            // The stored bytes are compared only when both bodies have the same length.
            if (x_body != y_body)
                Add(DifferenceKind::kContent, EntryLabel(i),
                    "stored bytes differ: " + std::to_string(x_body) + " and " + std::to_string(y_body) + " bytes");
            else if (!Same(x.offset, y.offset, x_body))
                Add(DifferenceKind::kContent, EntryLabel(i), "stored bytes differ");
            if (!SameBlock(x.offset + x_body, x_block, y.offset + y_body, y_block))
                Add(DifferenceKind::kSignature, EntryLabel(i), "signature block differs");
        }
        // Entries past the shorter list are each reported as present in one file only.
        for (size_t i = std::min(xs.size(), ys.size()); i < std::max(xs.size(), ys.size()); ++i)
            Add(DifferenceKind::kContent, EntryLabel(i), i < xs.size() ? "only in the first file" : "only in the second file");
    }

    void OwnBlock() {
        // Differing kinds are reported as content, because the block sizes themselves follow from
        // the kind.
        if (a_.facts.kind != b_.facts.kind)
            Add(DifferenceKind::kContent, "own block", "one file ends in an MD5 block, the other in a DSA signature");
        else if (!SameBlock(ga_.own_block_at, ga_.own_block_size, gb_.own_block_at, gb_.own_block_size))
            Add(DifferenceKind::kSignature, "own block", "signature block differs");
        // Bytes after the block, where no certificate table follows (before a table they
        // are its alignment, part of the code signature).
        const uint32_t a_rest = ga_.table_size != 0 ? 0 : RestAfterBlock(ga_);
        const uint32_t b_rest = gb_.table_size != 0 ? 0 : RestAfterBlock(gb_);
        // Lengths that differ are reported without reading, for example 16 trailing bytes in one
        // file and 0 in the other.
        if ((a_rest != 0 || b_rest != 0) &&
            (a_rest != b_rest ||
             !Same(ga_.own_block_at + ga_.own_block_size, gb_.own_block_at + gb_.own_block_size, a_rest)))
            Add(DifferenceKind::kContent, "own block", "bytes after the block differ");
    }

    // The header fields are compared only when the tables match or both are absent, and only at
    // equal positions, so a table difference is not reported twice.
    void Authenticode() {
        const bool a_has = ga_.table_size != 0, b_has = gb_.table_size != 0;
        if (a_has != b_has) {
            Add(DifferenceKind::kSignature, "authenticode",
                std::string("certificate table only in the ") + (a_has ? "first" : "second") + " file");
        } else if (a_has && !SameBlock(ga_.table_offset, ga_.table_size, gb_.table_offset, gb_.table_size)) {
            Add(DifferenceKind::kSignature, "authenticode", "certificate tables differ");
        } else if (ga_.checksum_at != 0 && ga_.checksum_at == gb_.checksum_at &&
                   ga_.certificate_at == gb_.certificate_at &&
                   (!Same(ga_.checksum_at, gb_.checksum_at, 4) || !Same(ga_.certificate_at, gb_.certificate_at, 8))) {
            // The two header fields a code signer fills in, left out of the image above.
            Add(DifferenceKind::kSignature, "authenticode", "header checksum or certificate entry differs");
        }
    }

    uint32_t RestAfterBlock(const Regions& g) const {
        // For example, an own block ending at 5000 in a file of 5008 bytes with no table leaves 8
        // bytes after it.
        const uint32_t end = g.table_size != 0 ? g.table_offset : g.file_size;
        const uint32_t block_end = g.own_block_at + g.own_block_size;
        return end > block_end ? end - block_end : 0;
    }
    bool SameSizes() const {
        const auto& xs = a_.archive.Entries();
        const auto& ys = b_.archive.Entries();
        if (xs.size() != ys.size() || ga_.image_end != gb_.image_end) return false;
        for (size_t i = 0; i < xs.size(); ++i)
            if (xs[i].size != ys[i].size) return false;
        return true;
    }
    // Returns the entry count when no entry matches both the offset and the size of the main
    // program, so two files with no such entry compare as equal.
    static size_t MainIndex(const CSfxArchive& a) {
        for (size_t i = 0; i < a.Entries().size(); ++i)
            if (a.Entries()[i].offset == a.MainProgramOffset() && a.Entries()[i].size == a.MainProgramSize()) return i;
        return a.Entries().size();
    }
    // The name is taken from the first file when it has index i, otherwise from the second; the
    // entry number shown is 1-based.
    std::string EntryLabel(size_t i) const {
        const auto& xs = a_.archive.Entries();
        const auto& ys = b_.archive.Entries();
        const std::wstring& name = i < xs.size() ? xs[i].name : ys[i].name;
        return "entry " + std::to_string(i + 1) + " (" + Utf8(name) + ")";
    }

    OpenedInstaller& a_;
    OpenedInstaller& b_;
    Reader ra_, rb_;
    // Allocated once per comparison and reused by every Same call.
    std::unique_ptr<uint8_t[]> x_{new uint8_t[kPiece]}, y_{new uint8_t[kPiece]};
    Regions ga_, gb_;
    std::vector<Difference>& out_;
    bool failed_ = false;
};

}  // namespace

bool CompareInstallers(OpenedInstaller& a, OpenedInstaller& b, std::vector<Difference>& differences,
                       std::string& error) {
    // The list is emptied first, so nothing left over from an earlier call remains.
    differences.clear();
    return Comparison(a, b, differences).Run(error);
}

}  // namespace sfxtool
