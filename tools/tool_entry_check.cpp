// Checks of a built installer's entries: every package record unpacks to its recorded
// length, every entry's own block holds, the main program's region unpacks.
#include "tool_entry_check.h"

#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "signature/verify.h"
#include "storage/mapped_bytes.h"
#include "storage/packer.h"
#include "tool_installer.h"
#include "tool_text.h"

namespace sfxtool {
namespace {
bool RegionInside(uint32_t file_size, uint32_t offset, uint32_t size) {
    // Subtracts instead of adding, so a large offset cannot wrap. With offset 100, size 50 and
    // file size 120, 50 > 20 gives false.
    return offset <= file_size && size <= file_size - offset;
}

// "" when the package record (its magic known) fills the entry up to its block and
// unpacks to its recorded length; otherwise why not.
std::string CheckPackageRecord(uint8_t* bytes, uint32_t size) {
    PackageHead head;
    if (!ReadPackageHead(bytes, size, &head)) return "shorter than a package record's head";
    const uint32_t unpacked = head.unpacked;
    const uint32_t packed = head.packed;
    // The record must exactly fill the entry: head plus packed bytes plus a binary block. With a
    // packed size of 1000, the entry must be kPackageHeadSize + 1048 bytes; one byte more or less
    // is rejected before any unpacking.
    if (static_cast<uint64_t>(kPackageHeadSize) + packed + kBinaryBlockSize != size)
        return "the record (" + std::to_string(kPackageHeadSize + uint64_t{packed}) +
               " bytes) and a binary block do not fill the entry (" + std::to_string(size) + " bytes)";
    CMFile view;
    // The view covers the whole entry, block included; the unpacked output is freed at once, since
    // only its length is checked.
    view.Open(bytes, size);
    uint8_t* out = nullptr;
    uint32_t produced = 0;
    const Status r = UnpackPackage(view, &out, &produced);
    delete[] out;
    // The failure code is shown in uppercase hex.
    if (r != kOk) return "does not unpack (code " + Hex(r.code(), HexCase::kUpper) + ")";
    if (produced != unpacked)
        return "unpacks to " + std::to_string(produced) + " bytes, not the recorded " + std::to_string(unpacked);
    return "";
}
}  // namespace

SfxResult VerifyBufferBlock(const uint8_t* data, uint32_t size, const DsaKeySet sets[kKeySetCount],
                            int32_t* key_set) {
    CMFile view;
    // Verification runs over an in-memory view of the bytes in kSigned mode against every key set.
    // Any failure, including one to open the view, is reported as kSfxSignatureInvalid.
    if (!view.Open(const_cast<uint8_t*>(data), size)) return kSfxSignatureInvalid;
    VerifyOutcome outcome;
    const Status r = VerifyFileWithKeys(VerifyMode::kSigned, view, sets, &outcome);
    if (r != kOk) return kSfxSignatureInvalid;
    // The matching key set is passed back only when the caller asked for it.
    if (key_set != nullptr) *key_set = outcome.key_set;
    return kOk;
}

// Returns the number of entries checked, or -1 with one line in failure at the first problem. The
// main program's bounds are checked first, then each entry, and last that the main program
// unpacks.
int CheckInstallerEntries(CSfxArchive& archive, const DsaKeySet sets[kKeySetCount], std::string& failure) {
    CGenFile& file = archive.File();
    const uint32_t file_size = file.GetSize();
    if (!RegionInside(file_size, archive.MainProgramOffset(), archive.MainProgramSize())) {
        failure = "main program: its region runs past the end of the file";
        return -1;
    }
    int checked = 0;
    for (const SfxEntry& e : archive.Entries()) {
        const std::string name = Utf8(e.name);
        // The name check comes before any of the entry's bytes are read.
        if (!IsSafeEntryName(e.name)) {
            failure = "entry \"" + name + "\": the name would leave the working folder or names a device";
            return -1;
        }
        if (!RegionInside(file_size, e.offset, e.size)) {
            failure = "entry " + name + ": its bytes run past the end of the file";
            return -1;
        }
        // The file is placed at the entry's offset before its e.size bytes are taken into memory.
        file.Seek(static_cast<int32_t>(e.offset), FileOrigin::kFromStart);
        MappedBytes bytes(file, e.size);
        if (bytes.get() == nullptr) {
            failure = "entry " + name + ": not enough memory for " + std::to_string(e.size) + " bytes";
            return -1;
        }
        // Only entries that start with a known package magic are held to the package-record
        // checks.
        const bool package = PackageKindOf(bytes.get(), e.size) != PackerKind::kNone;
        if (package) {
            const std::string why = CheckPackageRecord(bytes.get(), e.size);
            if (!why.empty()) {
                failure = "entry " + name + ": " + why;
                return -1;
            }
        }
        int32_t set = -1;
        if (VerifyBufferBlock(bytes.get(), e.size, sets, &set) != kOk) {
            // The message follows the entry's kind: a package carries a binary block, any other
            // entry is expected to carry a text block.
            failure = "entry " + name + (package ? ": its binary block does not hold under the keys"
                                                 : ": no text block that holds under the keys");
            return -1;
        }
        ++checked;
    }
    // The main program's region is only required to unpack here; it is not counted in the number
    // returned.
    file.Seek(static_cast<int32_t>(archive.MainProgramOffset()), FileOrigin::kFromStart);
    MappedBytes main(file, archive.MainProgramSize());
    CMFile view;
    uint8_t* out = nullptr;
    uint32_t produced = 0;
    if (main.get() == nullptr || !view.Open(main.get(), archive.MainProgramSize()) ||
        UnpackPackage(view, &out, &produced) != kOk) {
        failure = "main program: its region is no package record that unpacks";
        return -1;
    }
    delete[] out;
    return checked;
}

}  // namespace sfxtool
