// The MD5 of RFC 1321 through a streaming context (start, update, finish), kept
// behind this header so that only one file names the hash library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

class Md5Stream {
public:
    Md5Stream();
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    void Update(const uint8_t* bytes, size_t count);
    // Writes the 16 digest bytes and starts the context afresh.
    void Finish(uint8_t digest[16]);

private:
    struct State;
    std::unique_ptr<State> state_;
};
