// The image-to-payload binding slot: 48 bytes in a PE section of their own, ".sfxbind",
// that the build fills with a digest of the archive behind the image before the image
// is signed. The bare program carries the slot empty (value all zero); a program whose
// slot, as loaded, differs from the slot in the file it opened was not loaded from
// that file.
//
// Slot layout (at the section's first byte, in the file and in memory alike):
//   0  8   marker, the ASCII bytes "VLMbound"
//   8  4   version, 1 (little-endian)
//  12  4   value size, 32 (little-endian)
//  16  32  value: SHA-256 of the file's bytes from the end of the image's own block up
//          to the end of the archive trailer (entries, directory package, trailer)
#pragma once
#include <cstdint>

#include "common/result_codes.h"
#include "storage/file.h"

constexpr char kBindSectionName[8] = {'.', 's', 'f', 'x', 'b', 'i', 'n', 'd'};
constexpr char kBindMarker[8] = {'V', 'L', 'M', 'b', 'o', 'u', 'n', 'd'};
constexpr uint32_t kBindVersion = 1;
constexpr uint32_t kBindValueOffset = 16;
constexpr uint32_t kBindValueSize = 32;
constexpr uint32_t kBindSlotSize = kBindValueOffset + kBindValueSize;

// Where one PE section lies: in the file and, once loaded, relative to the image base.
struct PeSectionPlace {
    uint32_t file_offset = 0;   // PointerToRawData
    uint32_t file_size = 0;     // SizeOfRawData
    uint32_t rva = 0;           // VirtualAddress
    uint32_t memory_size = 0;   // VirtualSize
};

// Finds the one section of that 8-byte name in file's section table (a PE image read
// from its first byte). False when file is no PE image, the table lies outside it, or
// the name is missing or given twice.
bool LocatePeSection(CGenFile& file, const char (&name)[8], PeSectionPlace& place);

enum class BindSlotState : int32_t {
    kMissing = 0,    // no ".sfxbind" section, or it is too small for the slot
    kMalformed = 1,  // the section holds no slot of this layout (marker, version, size)
    kEmpty = 2,      // a slot whose value is all zero: never filled
    kFilled = 3,     // a slot with a value
};

// The state of the 48 slot bytes.
BindSlotState ParseBindSlot(const uint8_t (&slot)[kBindSlotSize]);

// Reads file's slot (file offsets, as on disk): its state, and when there is one its
// offset and bytes.
BindSlotState ReadBindSlot(CGenFile& file, uint32_t& offset, uint8_t (&slot)[kBindSlotSize]);
