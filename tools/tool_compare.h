// Comparing two built installers region by region: the program image, the directory
// (name, template, main program, entries and their times), each entry's stored bytes,
// and apart from those the signatures: the image's block, each entry's block, the
// directory's block, the file's own block and the Authenticode table with its two
// header fields. A rebuild that signs with other nonces (a token) or other keys differs
// only in the second group.
#pragma once
#include <string>
#include <vector>

#include "tool_installer.h"

namespace sfxtool {

enum class DifferenceKind {
    kContent,    // what the installer holds or how it is laid out
    kSignature,  // a signature block, the Authenticode table or its header fields
};

struct Difference {
    DifferenceKind kind;
    std::string where;  // "image", "entry 2 (setup.exe)", "directory", "own block", "authenticode"
    std::string what;   // "content differs", "signature block differs", ...
};

// The differences between two opened installers (opened without verification), in file
// order. Empty when the files are byte for byte the same. false with error set when a
// file cannot be read to the end of a region its directory names.
bool CompareInstallers(OpenedInstaller& a, OpenedInstaller& b, std::vector<Difference>& differences,
                       std::string& error);

}  // namespace sfxtool
