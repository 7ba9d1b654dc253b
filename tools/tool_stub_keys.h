// The public key table a stub carries (its .sfxkeys section, signature/key_sets.h):
// read out of a stub or an installer, so that build and sign refuse keys the program
// will not accept and verify checks a file under the keys the program inside it uses.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/sfx_archive.h"
#include "signature/key_sets.h"
#include "signature/keys.h"

namespace sfxtool {

struct ImageKeys {
    DsaKeySet sets[kKeySetCount];
    uint32_t flags = 0;
    uint64_t image_end = 0;  // where the PE image's last section ends in the file
    bool Development() const { return (flags & kKeyTableDevelopmentKeys) != 0; }
    OwnBlockPolicy Policy() const {
        return (flags & kKeyTableAcceptsMd5Block) != 0 ? OwnBlockPolicy::kAlsoMd5 : OwnBlockPolicy::kSignedOnly;
    }
};

enum class ImageKeysResult {
    kFound,
    kNotPe,       // no PE image (no MZ header, or no PE header where it points)
    kNoTable,     // a PE image without a .sfxkeys section: not a stub of this project
    kBadTable,    // a .sfxkeys section that is short, lacks the marker or has another version
    kUnreadable,  // the file could not be read
};

// Reads count bytes at offset into dst; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, void* dst, size_t count)>;

// Finds the key table of the PE image in a file of file_size bytes read through read.
// error says why not (without the path) for every result but kFound.
ImageKeysResult ParseImageKeys(const ReadAt& read, uint64_t file_size, ImageKeys& keys, std::string& error);
ImageKeysResult ReadImageKeys(const std::string& path, ImageKeys& keys, std::string& error);

// For --stub: a PE image with this project's key table and nothing behind the image
// but zero padding and, at most, its own binary block (a built installer carries
// entries and a trailer there). False with a reason naming the path and what to give instead.
bool CheckStubImage(const std::string& path, const std::vector<uint8_t>& bytes, ImageKeys& keys,
                    std::string& error);

// "set0 <fp>, set1 <fp>, ..." and, for development keys, a closing " (development keys)".
std::string DescribeKeySets(const DsaKeySet sets[kKeySetCount], bool development);

// The key set of set `index` held by private_key must be the table's set of that index:
// otherwise false with a reason naming both fingerprints. what names the key (a path).
bool CheckSigningKey(const ImageKeys& keys, const std::string& image_name, int32_t index,
                     const DsaPrivateKey& private_key, const std::string& what, std::string& error);

// The first set in which the two tables differ, or -1 when all four are the same.
int32_t FirstDifferentSet(const DsaKeySet a[kKeySetCount], const DsaKeySet b[kKeySetCount]);

}  // namespace sfxtool
