// The build's test keys (sets 0 and 1) as the archive tests sign with them, and whether
// the program under test carries them as its compiled-in sets (tests/CMakeLists.txt
// compiles the test keys in when the build was given a vendor's public keys).
#pragma once
#include <cstring>
#include <string>

#include "archive/sfx_builder.h"
#include "sfx_key_dirs.h"
#include "signature/key_sets.h"
#include "signature/keys.h"

namespace archive_test {

struct TestKeys {
    DsaPrivateKey set0, set1;
    bool loaded = false;
    bool compiled_in = false;  // the compiled-in sets are these keys
    TestKeys() {
        StatusText room;
        loaded = LoadPrivateKeySet(SFX_TEST_KEY_DIR, 0, set0, room).ok() &&
                 LoadPrivateKeySet(SFX_TEST_KEY_DIR, 1, set1, room).ok();
        DsaKeySet s;
        compiled_in = loaded && ToKeySet(set1.pub, s).ok() && std::memcmp(&s, &kCompiledKeySets[1], sizeof s) == 0;
    }
    BuildKeys Build() const { return BuildKeys{&set0, &set1}; }
};

inline const TestKeys& Keys() {
    static const TestKeys keys;
    return keys;
}

}  // namespace archive_test
