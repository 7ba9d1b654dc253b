// Checks of a built installer's entries: every package record unpacks to its recorded
// length, every entry's own block holds, the main program's region unpacks.
#pragma once
#include <cstdint>
#include <string>

#include "archive/sfx_archive.h"
#include "common/result_codes.h"
#include "signature/key_sets.h"

namespace sfxtool {

// The block that ends a buffer, checked as VerifyFile checks a file (binary: sets 1, 0,
// 2; text: 1, 3, 0, 2). Returns 0 or 0x2000000b; key_set tells which set held.
[[nodiscard]] SfxResult VerifyBufferBlock(const uint8_t* data, uint32_t size, const DsaKeySet sets[kKeySetCount],
                                          int32_t* key_set = nullptr);

// For an opened installer: the main program's region unpacks, every package entry
// unpacks to its recorded length and its own binary block holds, every other entry
// ends in a text block that holds. Returns the number of entries checked; on the first
// failure returns -1 with failure naming the entry and the reason.
int CheckInstallerEntries(CSfxArchive& archive, const DsaKeySet sets[kKeySetCount], std::string& failure);

}  // namespace sfxtool
