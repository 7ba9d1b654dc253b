// Opening and creating by name relative to a folder handle, through ntdll's
// NtCreateFile: no path of the folder is looked up again, so a folder renamed, moved
// or replaced by a link since it was opened changes nothing. Looked up at run time
// (the program imports nothing from ntdll).
#pragma once
#include <windows.h>

#include <cstdint>

// Disposition and option bits of NtCreateFile.
constexpr ULONG kNtOpen = 1;               // FILE_OPEN
constexpr ULONG kNtCreate = 2;             // FILE_CREATE: fails when the name exists
constexpr ULONG kNtDirectory = 0x1;        // FILE_DIRECTORY_FILE
constexpr ULONG kNtNonDirectory = 0x40;    // FILE_NON_DIRECTORY_FILE
constexpr ULONG kNtDeleteOnClose = 0x1000; // FILE_DELETE_ON_CLOSE
constexpr ULONG kNtOpenReparsePoint = 0x200000;  // FILE_OPEN_REPARSE_POINT

// Opens or creates name (backslashes between parts) relative to root:
// synchronous I/O, case-insensitive, never following a reparse point in name's last
// part; security (may be null) is the new object's descriptor. Returns 0 with *handle
// set, or the Windows error code (183 when FILE_CREATE meets an existing name).
uint32_t NtOpenRelative(HANDLE root, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, void* security, HANDLE* handle);
