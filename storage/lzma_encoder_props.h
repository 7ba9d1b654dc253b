// The LZMA encoder's settings, in one place for both encoders (a block in memory, a
// file streamed into a record) and for the text that names them in cache keys.
#pragma once
#include <cstdint>
#include <string>

#include "storage/lzma_sdk_lean.h"
#include "LzmaEnc.h"

// The history the encoder keeps: the window asked for (the default for 0 or more),
// but never more than the input has; the SDK's smallest is 4 KiB.
uint32_t LzmaEffectiveWindow(uint32_t window, uint64_t length);

// Every property the encoder gets for an input of `length` bytes: the SDK's level-5
// settings with the effective window. threads 2 runs the match finder on threads of
// its own; it changes the speed, never the bytes.
CLzmaEncProps LzmaEncoderProps(uint32_t window, uint64_t length, unsigned threads);

// The properties that shape the stream, as text: the SDK's version and every field
// after the SDK's own normalisation, the thread count left out.
std::string LzmaPropsText(const CLzmaEncProps& props);
