// Md5Stream over the hash library's MD5.
#include "signature/md5_stream.h"

#include <tomcrypt.h>

struct Md5Stream::State {
    hash_state md5;
};

Md5Stream::Md5Stream() : state_(new State) { md5_init(&state_->md5); }
Md5Stream::~Md5Stream() = default;

void Md5Stream::Update(const uint8_t* bytes, size_t count) {
    // The library counts in unsigned long, 32 bits on Windows.
    constexpr size_t kPiece = size_t{1} << 30;
    while (count != 0) {
        const size_t piece = count < kPiece ? count : kPiece;
        md5_process(&state_->md5, bytes, static_cast<unsigned long>(piece));
        bytes += piece;
        count -= piece;
    }
}

void Md5Stream::Finish(uint8_t digest[16]) {
    md5_done(&state_->md5, digest);
    md5_init(&state_->md5);
}
