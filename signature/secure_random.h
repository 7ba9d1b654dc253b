// The operating system's cryptographic random source.
#pragma once
#include <cstddef>
#include <cstdint>

// Fills count bytes; false when the source cannot deliver them.
bool SecureRandomBytes(uint8_t* bytes, size_t count);
