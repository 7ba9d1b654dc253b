// One run of the launcher, from the options to the exit code.
#pragma once
#include <cstdint>

#ifdef _WIN32
// instance: the program's module; command_line: everything after its own name.
// Returns the process exit code.
uint32_t RunSetup(void* instance, const wchar_t* command_line);
#endif
