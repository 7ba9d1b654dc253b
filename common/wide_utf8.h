// Wide text to UTF-8, for paths handed to narrow runtime calls and for messages.
#pragma once
#include <string>

// Linux: the UTF-8 form that open() takes (surrogate pairs joined; unpaired
// surrogates and values past U+10FFFF become U+FFFD). Windows: the UTF-8 form too,
// for messages and logs; the Windows file calls take the wide path itself.
std::string WidePathToNative(const wchar_t* path);
