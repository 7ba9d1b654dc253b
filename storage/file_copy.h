// Copying the bytes of an open file object into a new disk file.
#pragma once
#include "common/result.h"
#include "storage/file.h"

// Writes all of source's bytes, from its start, to target (created or truncated).
// Returns 0; 8 when no buffer can be had; the target's creation or write error (2, 5,
// 112, ...); 0x20000011 when source delivers fewer bytes than its size. On failure the
// target is removed.
Status CopyToNewFile(CGenFile& source, const wchar_t* target);
// The same into name, a new file made inside folder (CUFile::CreateNewIn): 183 when
// something of that name is there already.
Status CopyToNewFileIn(CGenFile& source, const HeldFolder& folder, const wchar_t* name);
