// Md5Stream over the hash library's MD5.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "signature/md5_stream.h"

#include <cryptopp/md5.h>

struct Md5Stream::State {
    CryptoPP::Weak::MD5 md5;
};

Md5Stream::Md5Stream() : state_(new State) {}
Md5Stream::~Md5Stream() = default;

void Md5Stream::Update(const uint8_t* bytes, size_t count) {
    if (count != 0) state_->md5.Update(bytes, count);
}

void Md5Stream::Finish(uint8_t digest[16]) { state_->md5.Final(digest); }
