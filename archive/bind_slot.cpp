// Finding the binding slot through a PE image's section table.
#include "archive/bind_slot.h"

#include <cstring>

#include "common/byte_order.h"
#include "signature/pe_layout.h"

namespace {
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kMaxSections = 96;  // the loader's own limit
}  // namespace

bool LocatePeSection(CGenFile& file, const char (&name)[8], PeSectionPlace& place) {
    const uint32_t size = file.GetSize();
    uint8_t dos[64];
    if (!ReadInside(file, size, 0, dos, sizeof dos)) return false;
    const uint32_t magic = ReadLe16(dos);
    if (magic != kDosMagicMZ && magic != kDosMagicZM) return false;
    const uint32_t header = ReadLe32(dos + kPeHeaderPointerOffset);
    uint8_t head[kPeSignatureSize + kFileHeaderSize];
    if (!ReadInside(file, size, header, head, sizeof head) || ReadLe32(head) != kPeSignature) return false;
    // File header: the number of sections at +2, the optional header's size at +16.
    const uint32_t count = ReadLe16(head + kPeSignatureSize + 2);
    const uint32_t optional_size = ReadLe16(head + kPeSignatureSize + 16);
    if (count > kMaxSections) return false;
    const uint64_t table = static_cast<uint64_t>(header) + sizeof head + optional_size;
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = table + static_cast<uint64_t>(i) * kSectionHeaderSize;
        uint8_t s[kSectionHeaderSize];
        if (at > size || !ReadInside(file, size, static_cast<uint32_t>(at), s, sizeof s)) return false;
        if (std::memcmp(s, name, sizeof name) != 0) continue;
        // Two sections of the name would leave the choice to whoever reads first.
        if (found) return false;
        found = true;
        place.memory_size = ReadLe32(s + 8);
        place.rva = ReadLe32(s + 12);
        place.file_size = ReadLe32(s + 16);
        place.file_offset = ReadLe32(s + 20);
    }
    return found;
}

BindSlotState ParseBindSlot(const uint8_t (&slot)[kBindSlotSize]) {
    if (std::memcmp(slot, kBindMarker, sizeof kBindMarker) != 0 || ReadLe32(slot + 8) != kBindVersion ||
        ReadLe32(slot + 12) != kBindValueSize) {
        return BindSlotState::kMalformed;
    }
    uint8_t any = 0;
    for (uint32_t i = kBindValueOffset; i < kBindSlotSize; ++i) any |= slot[i];
    return any != 0 ? BindSlotState::kFilled : BindSlotState::kEmpty;
}

BindSlotState ReadBindSlot(CGenFile& file, uint32_t& offset, uint8_t (&slot)[kBindSlotSize]) {
    PeSectionPlace place;
    if (!LocatePeSection(file, kBindSectionName, place)) return BindSlotState::kMissing;
    // The slot must be in the file and in the loaded image alike.
    if (place.file_size < kBindSlotSize || place.memory_size < kBindSlotSize) return BindSlotState::kMissing;
    if (!ReadInside(file, file.GetSize(), place.file_offset, slot, kBindSlotSize)) return BindSlotState::kMissing;
    offset = place.file_offset;
    return ParseBindSlot(slot);
}
