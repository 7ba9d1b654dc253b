// Walking the tag-length-value records of a directory held in a memory file.
#pragma once
#include <cstdint>

#include "storage/file.h"

struct RecordHeader {
    uint32_t tag = 0;
    uint32_t length = 0;
    uint32_t next = 0;      // position after the header plus the length
    bool last = false;      // the value reaches or passes the end of the container
};

// Reads the 8 header bytes with one-byte reads (an undeliverable byte counts as 0).
// A length whose end would wrap around 32 bits is marked last, so the walk stops
// instead of seeking back to the start of the block.
RecordHeader ReadRecordHeader(CGenFile& container);

// The value's bytes, mapped from the current position, or null when the value does
// not lie wholly inside the container. Pair with Unmap.
uint8_t* MapRecordValue(CGenFile& container, uint32_t length);

// Moves to the next record; false when the walk of this container is over.
bool SeekNextRecord(CGenFile& container, const RecordHeader& header);
