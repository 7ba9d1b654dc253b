// sfxtool keygen --pkcs11: the four DSA key sets made inside a token, their public
// halves written as key files.
#pragma once
#include <string>

namespace sfxtool {

// Makes set0 .. set3 in the token that uri names (CKM_DSA_KEY_PAIR_GEN over fresh
// 1024/160-bit domain parameters; labels set0 .. set3, ids 00 .. 03; the private halves
// sensitive and not extractable), checks that each signs a digest that its public half
// verifies, and writes set0.pub.pem .. set3.pub.pem into dir. Existing sets (in the
// token or as files) are replaced only with force. Returns the exit code, after one line
// on stderr on failure.
int MakeTokenKeySets(const std::string& uri, const std::string& module_option, const std::string& dir, bool force,
                     bool quiet);

}  // namespace sfxtool
