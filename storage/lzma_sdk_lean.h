// Include before the LZMA SDK's headers: its Types.h pulls in <windows.h> on Windows,
// and these keep that lean (no min/max macros, none of the rarely used headers).
#pragma once
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#endif
