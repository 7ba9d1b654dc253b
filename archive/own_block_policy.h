// The own-block rule this program or tool was built with: the CMake option
// SFX_ACCEPT_MD5_FILE_BLOCK (off by default), written into the tree's generated
// sfx_build_options.h, so that the stub and sfxtool of one build give the same verdict.
#pragma once
#include "archive/sfx_archive.h"
#include "sfx_build_options.h"

constexpr OwnBlockPolicy kBuildOwnBlockPolicy =
    SFX_ACCEPT_MD5_FILE_BLOCK ? OwnBlockPolicy::kAlsoMd5 : OwnBlockPolicy::kSignedOnly;
