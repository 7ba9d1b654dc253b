// Where extraction reports its bytes: the total first, then one advance per file.
#pragma once
#include <cstdint>

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void SetTotal(int32_t total) = 0;
    virtual void Advance(int32_t bytes) = 0;
};
