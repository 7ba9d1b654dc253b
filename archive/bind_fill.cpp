// Filling the binding slot on the build side.
#include "archive/bind_fill.h"

#include <cstring>

#include "common/byte_order.h"

Status FillBindSlot(std::vector<uint8_t>& image, const uint8_t (&value)[kBindValueSize]) {
    if (image.empty() || image.size() > 0x7FFFFFFFu) return kErrNoBindSlot;
    CMFile view;
    if (!view.Open(image.data(), static_cast<uint32_t>(image.size()))) return kErrNoBindSlot;
    uint32_t offset = 0;
    uint8_t slot[kBindSlotSize];
    // A slot filled before (an image taken from a built installer) is filled anew.
    const BindSlotState state = ReadBindSlot(view, offset, slot);
    if (state != BindSlotState::kEmpty && state != BindSlotState::kFilled) return kErrNoBindSlot;
    std::memcpy(image.data() + offset + kBindValueOffset, value, kBindValueSize);
    return kOk;
}
