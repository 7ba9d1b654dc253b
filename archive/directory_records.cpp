// Walking the tag-length-value records of a directory held in a memory file.
#include "archive/directory_records.h"

#include "archive/sfx_archive.h"
#include "common/byte_order.h"

namespace {
// Any failed read gives 0, so a header cut short at the container's end still yields a tag and a
// length instead of an error.
uint32_t ReadByte(CGenFile& file) {
    uint8_t b = 0;
    if (!file.Read(&b, 1)) return 0;
    return b;
}
}  // namespace

RecordHeader ReadRecordHeader(CGenFile& container) {
    RecordHeader h;
    uint8_t bytes[kRecordHeadSize];
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(ReadByte(container));
    h.tag = MakeTag(static_cast<char>(bytes[0]), static_cast<char>(bytes[1]), static_cast<char>(bytes[2]),
                    static_cast<char>(bytes[3]));
    h.length = ReadLe32(bytes + 4);
    const uint64_t value_start = container.Position();
    // Summed in 64 bits: at position 8 a length of 0xFFFFFFFF gives 0x100000007, at or past any
    // 32-bit size, so the record is last and next is clamped.
    const uint64_t next = value_start + h.length;
    const uint32_t size = container.GetSize();
    h.last = next >= size;
    h.next = next > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(next);
    return h;
}

uint8_t* MapRecordValue(CGenFile& container, uint32_t length) {
    const uint32_t size = container.GetSize();
    const uint32_t pos = container.Position();
    // The position is checked first so size - pos cannot wrap; with size 100 at position 96, a
    // length of 8 exceeds the 4 bytes left and maps nothing.
    if (pos > size || length > size - pos) return nullptr;
    return container.Map(length);
}

bool SeekNextRecord(CGenFile& container, const RecordHeader& header) {
    if (header.last) return false;
    container.Seek(static_cast<int32_t>(header.next), FileOrigin::kFromStart);
    return true;
}
