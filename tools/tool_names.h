// Entry names in the archive's one-byte form. The directory keeps each name as bytes
// that the program widens one to one (U+0000..U+00FF), so a name given in UTF-8 is
// stored as those code points, and shown back in UTF-8 by list.
#pragma once
#include <string>

namespace sfxtool {

// Converts a UTF-8 name to the one-byte form. False with reason set (a plain phrase
// such as "\"é€.ini\" has U+20AC, which the installer's one-byte names cannot hold;
// rename the file") when the name is not UTF-8, holds a character past U+00FF or a
// control character (U+0001..U+001F, U+007F..U+009F).
bool ToArchiveName(const std::string& utf8, std::string& one_byte, std::string& reason);

// The name as a message shows it: control characters and bytes that are no UTF-8 as
// \xNN, so that a name (from an untrusted installer, say) cannot drive the terminal
// it is printed on.
std::string Shown(const std::string& utf8);

}  // namespace sfxtool
