// Parsing the unpacked directory (top level, LIST and FILE values) into the archive.
#include <cstring>
#include <utility>

#include "archive/directory_records.h"
#include "archive/sfx_archive.h"
#include "common/path_text.h"

namespace {
// A text value: cut at its first zero byte and widened byte by byte.
bool MapText(CMFile& file, uint32_t length, std::wstring& out) {
    // A null mapping leaves out unchanged and returns false.
    uint8_t* p = MapRecordValue(file, length);
    if (p == nullptr) return false;
    out = NarrowToWide(p, length);
    file.Unmap(p);
    return true;
}
}  // namespace

// Walks top-level records until the data ends or SeekNextRecord fails; unknown tags are skipped.
Status ParseDirectory(CMFile& dir, CSfxArchive& archive) {
    Status result = kOk;
    bool have_mode = false;
    bool mode_is_extract = false;
    while (dir.Position() < dir.GetSize()) {
        const RecordHeader h = ReadRecordHeader(dir);
        if (h.tag == kTagSfxName) {
            // A value that cannot be mapped leaves the name as it was and parsing goes on.
            MapText(dir, h.length, archive.sfx_name_);
        } else if (h.tag == kTagCmdLine) {
            MapText(dir, h.length, archive.cmd_template_);
        } else if (h.tag == kTagMode) {
            if (uint8_t* p = MapRecordValue(dir, h.length)) {
                have_mode = true;
                // A later mode record replaces an earlier one's verdict.
                mode_is_extract = h.length == kModeExtractSize && std::memcmp(p, kModeExtract, kModeExtractSize) == 0;
                dir.Unmap(p);
            }
        } else if (h.tag == kTagMainProgram) {
            // A wrong length stops the walk at once with kErrBadMainProgramRecord, before the mode
            // is checked.
            if (h.length != kMainProgramValueSize) return kErrBadMainProgramRecord;
            // Two little-endian dwords read in place; SeekNextRecord then moves on from the
            // header.
            archive.main_offset_ = ReadDwordLE(dir);
            archive.main_size_ = ReadDwordLE(dir);
        } else if (h.tag == kTagList) {
            if (uint8_t* p = MapRecordValue(dir, h.length)) {
                CMFile list;
                // With several LIST records, result keeps the last one's status.
                if (list.Open(p, h.length)) result = ParseList(list, archive);
                dir.Unmap(p);
            }
        }
        if (!SeekNextRecord(dir, h)) break;
    }
    // The mode is checked after the walk, so where its record sits does not matter; without it the
    // directory fails even when the rest was read.
    if (!have_mode || !mode_is_extract) return kErrInvalidParameter;
    archive.mode_ = kArchiveModeExtract;
    return result;
}

Status ParseList(CMFile& list, CSfxArchive& archive) {
    Status result = kOk;
    while (list.Position() < list.GetSize()) {
        const RecordHeader h = ReadRecordHeader(list);
        // Only FILE records become entries, one each, in list order.
        if (h.tag == kTagFile) {
            if (uint8_t* p = MapRecordValue(list, h.length)) {
                CMFile rec;
                if (rec.Open(p, h.length)) result = ParseFileRecord(rec, archive);
                list.Unmap(p);
            }
        }
        if (!SeekNextRecord(list, h)) break;
    }
    return result;
}

Status ParseFileRecord(CMFile& rec, CSfxArchive& archive) {
    // Fields the record lacks keep SfxEntry's defaults.
    SfxEntry entry;
    while (rec.Position() < rec.GetSize()) {
        const RecordHeader h = ReadRecordHeader(rec);
        if (h.tag == kTagName) {
            MapText(rec, h.length, entry.name);
        } else if (h.tag == kTagPointer) {
            // The pointer value holds offset, size and time as three dwords in that order.
            if (h.length != kPointerValueSize) return kErrFileInvalid;
            entry.offset = ReadDwordLE(rec);
            entry.size = ReadDwordLE(rec);
            entry.time = static_cast<int64_t>(ReadDwordLE(rec));
        }
        if (!SeekNextRecord(rec, h)) break;
    }
    // Name and region are not checked here; ExtractEntry checks both before writing.
    archive.entries_.push_back(std::move(entry));
    return kOk;
}
