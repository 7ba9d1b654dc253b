// Fuzzes opening and extracting installers that end in a binary block: the trailer ends
// 48 bytes before the end of the file. See open_extract_harness.h.
#include "open_extract_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return open_extract_fuzz::Run(data, size, 0);
}
