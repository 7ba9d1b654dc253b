// Writing directory records: the byte form that ParseDirectory reads.
#include "archive/directory_writer.h"

#include "archive/sfx_archive.h"
#include "common/byte_order.h"

// Tags, lengths, offsets, sizes and times are all written in this four-byte little-endian form.
void AppendDword(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    WriteLe32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

// A record takes 8 + length bytes: tag dword, length dword, then the value, which is read only
// when length is nonzero.
void AppendRecord(std::vector<uint8_t>& out, uint32_t tag, const void* value, uint32_t length) {
    AppendDword(out, tag);
    AppendDword(out, length);
    const auto* p = static_cast<const uint8_t*>(value);
    if (length != 0) out.insert(out.end(), p, p + length);
}

void AppendRecord(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& value) {
    AppendRecord(out, tag, value.data(), static_cast<uint32_t>(value.size()));
}

void AppendTextRecord(std::vector<uint8_t>& out, uint32_t tag, const std::string& text) {
    AppendRecord(out, tag, text.data(), static_cast<uint32_t>(text.size()));
}

// Records nest: each FILE value is its own NAME and PTRL records, and the LIST value is every FILE
// record in content order, so LIST's length counts them all.
std::vector<uint8_t> WriteDirectory(const DirectoryContent& content) {
    std::vector<uint8_t> dir;
    // The seven letters go in without a terminator, matching the raw seven-byte comparison when
    // read back.
    AppendRecord(dir, kTagMode, kModeExtract, kModeExtractSize);
    AppendTextRecord(dir, kTagSfxName, content.sfx_name);
    AppendTextRecord(dir, kTagCmdLine, content.cmd_template);
    std::vector<uint8_t> main_program;
    // Offset then size, 8 bytes, the one CMDP length the parser accepts.
    AppendDword(main_program, content.main_offset);
    AppendDword(main_program, content.main_size);
    AppendRecord(dir, kTagMainProgram, main_program);
    std::vector<uint8_t> list;
    for (const DirectoryFile& f : content.files) {
        std::vector<uint8_t> file;
        AppendTextRecord(file, kTagName, f.name);
        std::vector<uint8_t> pointer;
        // Offset, size, time: 12 bytes; a PTRL of any other length makes the parser drop the
        // entry.
        AppendDword(pointer, f.offset);
        AppendDword(pointer, f.size);
        AppendDword(pointer, f.time);
        AppendRecord(file, kTagPointer, pointer);
        AppendRecord(list, kTagFile, file);
    }
    AppendRecord(dir, kTagList, list);
    return dir;
}
