// Unsigned big numbers for the DSA equations: an owner of the big-number library's
// integer, read from and written as big-endian bytes. Every operation reports
// failure (out of memory, no inverse) through its result, never by throwing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <tommath.h>

class BigNumber {
public:
    BigNumber() : ready_(mp_init(&value_) == MP_OKAY) {}
    // The library clears the digits before it frees them.
    ~BigNumber() {
        if (ready_) mp_clear(&value_);
    }
    BigNumber(const BigNumber&) = delete;
    BigNumber& operator=(const BigNumber&) = delete;

    bool Ready() const { return ready_; }
    mp_int* get() { return &value_; }
    const mp_int* get() const { return &value_; }

    bool Read(const uint8_t* bytes, size_t count) {
        return ready_ && mp_from_ubin(&value_, bytes, count) == MP_OKAY;
    }
    // Bytes without leading zeros (0 for the value zero).
    size_t ByteCount() const { return mp_iszero(&value_) ? 0 : mp_ubin_size(&value_); }
    // Exactly count bytes, zero-padded on the left; false when the value needs more.
    bool Write(uint8_t* bytes, size_t count) const {
        const size_t used = ByteCount();
        if (used > count) return false;
        std::memset(bytes, 0, count - used);
        return used == 0 || mp_to_ubin(&value_, bytes + (count - used), used, nullptr) == MP_OKAY;
    }

private:
    mp_int value_;
    bool ready_;
};

inline bool MpOk(mp_err result) { return result == MP_OKAY; }
