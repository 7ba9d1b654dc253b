// Starting a program and waiting for it, and the "/Autorun" hand-off to a copy of
// the launcher in the working folder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "launcher/own_paths.h"
#include "storage/file.h"
#include "common/result.h"

struct RelaunchOutcome {
    bool copied = false;  // false: no copy was made, the normal run goes on
    SfxResult code = 0;   // with a copy: 0 when it ran to its end, else the error of its start
};

// Called once the new process exists, before it is resumed (the run closes its
// progress window there, so the window is gone before the program shows its own).
using StartedFn = std::function<void()>;

#ifdef _WIN32
// Starts program suspended with the quoted command line (FormatChildCommandLine),
// lets it take the foreground, calls on_started (if given), resumes it and waits
// without a time limit. Returns 0 with *status (if given) holding the exit code; or
// the error of forming the line (206), of the start, or of reading the exit code,
// *status then 0.
// held (may be null), the program's file held open without write sharing, is closed
// once the process exists (or its creation failed): nobody could change the file
// between its check and the start.
Status SpawnAndWait(const wchar_t* program, const wchar_t* arguments, uint32_t* status,
                                     const StartedFn& on_started = StartedFn(), CUFile* held = nullptr);

// Copies the running program into the working folder, writing the bytes read through
// own_file (its file held open since the start, not the file found at its path now)
// into a new file made inside the held folder (CopyToNewFileIn: never through the
// folder's path or a link), and runs the copy with the arguments that followed
// "/Autorun"; afterwards empties and removes the working folder; on_started goes to the
// copy's start. No copy (or no working folder): copied is false.
RelaunchOutcome RelaunchFromWorkFolder(const OwnPaths& own, CGenFile& own_file, const std::wstring& work_folder,
                                       const HeldFolder& held, const wchar_t* command_line,
                                       const StartedFn& on_started = StartedFn());
#endif
