// The own-block rule this program or tool was built with: SFX_ACCEPT_MD5_FILE_BLOCK
// (CMake option of the same name, off by default) is defined to 0 or 1 on the targets
// that decide, so that the stub and sfxtool give the same verdict.
#pragma once
#include "archive/sfx_archive.h"

#ifndef SFX_ACCEPT_MD5_FILE_BLOCK
#error "SFX_ACCEPT_MD5_FILE_BLOCK must be defined to 0 or 1 by the build"
#endif

constexpr OwnBlockPolicy kBuildOwnBlockPolicy =
    SFX_ACCEPT_MD5_FILE_BLOCK ? OwnBlockPolicy::kAlsoMd5 : OwnBlockPolicy::kSignedOnly;
