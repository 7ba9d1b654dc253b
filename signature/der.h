// The few DER structures of DSA key files: a bounded reader and a writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerBitString = 0x03;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerObjectId = 0x06;
constexpr uint8_t kDerSequence = 0x30;

// Reads elements one after the other from a byte range; every length is checked
// against what is left, so a lying length ends the reading instead of overrunning.
class DerReader {
public:
    DerReader() = default;
    DerReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // The next element must carry `tag`; its content becomes a reader of its own.
    bool Next(uint8_t tag, DerReader& content);
    // The next element must be a non-negative INTEGER; its value without leading zeros.
    bool NextUnsigned(std::vector<uint8_t>& value);
    bool AtEnd() const { return size_ == 0; }
    const uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Appends one element: tag, length, content.
void DerAppend(std::vector<uint8_t>& out, uint8_t tag, const std::vector<uint8_t>& content);
// Appends an unsigned big-endian number as an INTEGER (a zero byte first when its top
// bit is set).
void DerAppendUnsigned(std::vector<uint8_t>& out, const std::vector<uint8_t>& value);
