// Making signatures and blocks: DSA over an MD5 digest with the secret of each
// signature derived from the key and the digest (RFC 6979), blocks appended to a
// buffer, and whole files signed on disk. The same key and the same bytes give the
// same block, byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/result.h"
#include "signature/digest_signer.h"
#include "signature/dsa_nonce.h"
#include "signature/keys.h"
#include "signature/signature.h"

// The 40-byte r||s signature of a 16-byte digest, k from Rfc6979Nonces. Returns 0,
// 87 (not a 1024/160 key) or 82 (no k could be made).
Status SignDigest(const DsaPrivateKey& key, const uint8_t digest[kMd5DigestSize],
                                   uint8_t signature[kDsaSignatureSize]);

// The DSA equations with k from the given source: r||s, each half_size bytes, over a
// hash of any length (its leftmost bits, as many as q has, are H). The key's q must be
// half_size bytes long. SignDigest is this with RFC 6979 nonces, a 16-byte digest and
// 20-byte halves. Returns 0, 87 or 82 as SignDigest does.
Status SignHash(const DsaPrivateKey& key, const uint8_t* hash, size_t hash_size,
                                 DsaNonceSource& nonces, uint8_t* signature, size_t half_size);

// Each appends a block over the buffer as it stands: binary (MD5 of every byte), text
// (MD5 of the printable bytes) or MD5 (printable bytes, no key). Returns 0, the codes
// of SignDigest, or 0x2000000b when the search would not find the new block (text
// that already ends with tags of its own); the buffer is unchanged on failure.
Status AppendBinaryBlock(std::vector<uint8_t>& data, const DsaPrivateKey& key);
Status AppendTextBlock(std::vector<uint8_t>& data, const DsaPrivateKey& key);
Status AppendMd5Block(std::vector<uint8_t>& data);

// The MD5 block of a digest taken elsewhere (over bytes streamed past): the tag, the
// digest in upper-case hex, the tag again, appended to out.
void AppendMd5BlockOf(std::vector<uint8_t>& out, const uint8_t (&digest)[kMd5DigestSize]);

struct SignFileReport {
    uint32_t signed_length = 0;
    bool certificate_table_moved = false;
    uint32_t certificate_table_offset = 0;  // the table's new offset when moved, or where it is to go
    uint32_t checksum_at = 0;               // SignFileForCertificateTable: the header fields it set
    uint32_t certificate_entry_at = 0;
};

// Writes `input` with a block of the given kind to `output` (a different file). The
// binary digest is streamed; in a PE image with a certificate table the binary block
// goes right before the table: the table moves back by the block (and the padding
// that keeps it 8-byte aligned) and its header entry is rewritten before the digest
// is taken. key may be null for SignatureKind::kMd5. Returns 0, the open and write errors of
// CUFile, 8, 87 (no key given), 1006 (a certificate table that lies outside the file),
// the codes of SignDigest, or 0x2000000b when the written file's block is not found
// where it was put.
Status SignFile(const wchar_t* input, const wchar_t* output, SignatureKind kind, const DsaPrivateKey* key,
                   SignFileReport* report = nullptr);

// Makes a PE image ready for a certificate table that a code signer appends afterwards,
// so that both the binary block and the code signature hold: writes to `output` the
// input's content (everything in front of its binary block or, without one, in front of
// its certificate table, else the whole file) with the optional header's checksum set to
// 0 and its certificate-table entry set to (T, table_size), then the binary block over
// exactly those bytes, then zero padding up to T, the next multiple of 8, where the
// table must be appended. The code signature's hash leaves out the checksum, the entry
// and the table, so the signer may fill them in; the checksum must then be put back to
// 0 and the entry must end up as written here. Returns 0, the open and write errors of
// CUFile, 8, 1006 (no PE image with a certificate-table entry, a table outside the file,
// or a file that would reach 2 GiB), the codes of SignDigest, or 0x2000000b when the
// search would not find the new block through the entry.
Status SignFileForCertificateTable(const wchar_t* input, const wchar_t* output, uint32_t table_size,
                                                    const DsaPrivateKey& key, SignFileReport* report = nullptr);
