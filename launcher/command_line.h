// The main program's command line: the archive's template with its placeholders
// filled, the quoted form handed to the platform, and the "/Autorun" arguments.
#pragma once
#include <cstddef>
#include <string>

#include "common/result.h"

// Appended to every template, so that "%SRCPATH%" and "%SFXNAME%" always occur.
constexpr wchar_t kCommandLineTail[] = L" /srcpath \"%SRCPATH%\" /sfxname \"%SFXNAME%\"";
static_assert(sizeof(kCommandLineTail) / sizeof(wchar_t) - 1 == 42, "the fixed tail is 42 characters");

constexpr wchar_t kPlaceholderSfxName[] = L"%SFXNAME%";
constexpr wchar_t kPlaceholderSrcPath[] = L"%SRCPATH%";
constexpr wchar_t kPlaceholderTmpPath[] = L"%TMPPATH%";
constexpr wchar_t kPlaceholderCmdLine[] = L"%CMDLINE%";

// CreateProcessW takes at most 32767 characters of command line, terminator included.
constexpr size_t kMaxChildCommandLine = 32767;
constexpr SfxResult kErrFilenameTooLong = 206;  // ERROR_FILENAME_EXCED_RANGE

// Replaces every occurrence of placeholder in text, left to right; inserted text is
// never searched again. When the replacement itself holds the placeholder, earlier
// expansions are first turned back into the placeholder, so each expands once.
// Null or empty placeholder, null replacement: nothing happens.
void ReplaceAll(std::wstring& text, const wchar_t* placeholder, const wchar_t* replacement);

// template + fixed tail, then "%SFXNAME%", "%SRCPATH%", "%TMPPATH%" and "%CMDLINE%"
// filled in this order (the user's own command line last, so that placeholders
// inside it stay as they are).
std::wstring BuildCommandLine(const std::wstring& command_template, const std::wstring& program_name,
                              const std::wstring& source_folder, const std::wstring& work_folder,
                              const std::wstring& own_command_line);

// The command line a started program receives: the program path in double quotes,
// then, when arguments are given (even empty ones), a blank and the arguments.
// Returns 0, or 206 when the line would exceed what CreateProcessW accepts.
Status FormatChildCommandLine(const std::wstring& program, const wchar_t* arguments, std::wstring& line);

// What the copy started by "/Autorun" receives: the command line from its ninth
// character on (the first eight are taken to be "/Autorun"), from the first blank
// there on; empty when there is none.
std::wstring AutorunArguments(const wchar_t* command_line);
