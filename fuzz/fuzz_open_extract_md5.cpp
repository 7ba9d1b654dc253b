// Fuzzes opening and extracting installers that end in an MD5 block: the trailer, CR LF,
// then the 48-byte block. See open_extract_harness.h.
#include "open_extract_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return open_extract_fuzz::Run(data, size, kMd5TrailerGap);
}
