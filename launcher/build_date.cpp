// The program's build date, kept in a unit of its own so a build can set it.
#include "launcher/edition.h"

#if defined(SFX_BUILD_DATE)
const char* BuildDateText() { return SFX_BUILD_DATE; }
#else
const char* BuildDateText() { return __DATE__; }
#endif
