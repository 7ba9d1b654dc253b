// SecureRandomBytes from advapi32's RtlGenRandom (exported as SystemFunction036),
// present on every Windows the stub supports and in wine.
#include <windows.h>

#include <ntsecapi.h>

#include "signature/secure_random.h"

bool SecureRandomBytes(uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ULONG piece = count > 0x10000 ? 0x10000 : static_cast<ULONG>(count);
        if (!RtlGenRandom(bytes, piece)) return false;
        bytes += piece;
        count -= piece;
    }
    return true;
}
