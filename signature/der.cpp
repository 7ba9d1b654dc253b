// DER reading and writing for the key files.
#include "signature/der.h"

// Short-form lengths are the second byte; long form (top bit set) gives the count of big-endian
// length bytes that follow, e.g. 0x82 0x01 0x00 is length 256 with a 4-byte header. The reader
// moves past the element only on success.
bool DerReader::Next(uint8_t tag, DerReader& content) {
    if (size_ < 2 || data_[0] != tag) return false;
    size_t length = data_[1];
    size_t header = 2;
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        // Indefinite lengths are not DER; more than four length bytes is no key file.
        if (count == 0 || count > 4 || size_ < 2 + count) return false;
        length = 0;
        for (size_t i = 0; i < count; ++i) length = (length << 8) | data_[2 + i];
        header += count;
    }
    // Compared against what is left after the header, so header plus length cannot wrap.
    if (length > size_ - header) return false;
    content = DerReader(data_ + header, length);
    data_ += header + length;
    size_ -= header + length;
    return true;
}

bool DerReader::NextUnsigned(std::vector<uint8_t>& value) {
    DerReader content;
    if (!Next(kDerInteger, content) || content.Size() == 0) return false;
    if (content.Data()[0] & 0x80) return false;  // negative
    size_t skip = 0;
    while (skip < content.Size() && content.Data()[skip] == 0) ++skip;
    value.assign(content.Data() + skip, content.Data() + content.Size());
    return true;
}

void DerAppend(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& content) {
    out.push_back(tag);
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        std::vector<uint8_t> length;
        // Minimal big-endian length bytes: n = 300 gives 0x82 0x01 0x2C.
        for (size_t v = n; v != 0; v >>= 8) length.insert(length.begin(), static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
}

void DerAppendUnsigned(std::vector<uint8_t>& out, const std::vector<uint8_t>& value) {
    size_t skip = 0;
    while (skip < value.size() && value[skip] == 0) ++skip;
    std::vector<uint8_t> content;
    // An all-zero or empty value still gets one zero byte, so zero is written as 02 01 00.
    if (skip == value.size() || (value[skip] & 0x80)) content.push_back(0);
    content.insert(content.end(), value.begin() + skip, value.end());
    DerAppend(out, kDerInteger, content);
}
