// Placeholder filling and quoting of the main program's command line.
#include "launcher/command_line.h"

#include <cwchar>

void ReplaceAll(std::wstring& text, const wchar_t* placeholder, const wchar_t* replacement) {
    if (placeholder == nullptr || replacement == nullptr || placeholder[0] == L'\0') return;
    const std::wstring from(placeholder);
    const std::wstring to(replacement);
    // A replacement equal to its placeholder would undo and redo itself forever; a
    // program file really named "%SFXNAME%" gets here.
    if (from == to) return;
    // Earlier expansions are turned back only when the replacement holds the placeholder and the
    // text already holds the replacement. The inner call cannot recurse again, since the shorter
    // placeholder cannot hold the longer replacement.
    if (to.find(from) != std::wstring::npos && text.find(to) != std::wstring::npos) {
        ReplaceAll(text, replacement, placeholder);
    }
    size_t pos = text.find(from);
    while (pos != std::wstring::npos) {
        text.replace(pos, from.size(), to);
        // Searching resumes after the inserted text. With placeholder %A% and replacement x%A%,
        // "%A%" becomes "x%A%" and the next search starts at 4, finding nothing.
        pos = text.find(from, pos + to.size());
    }
}

std::wstring BuildCommandLine(const std::wstring& command_template, const std::wstring& program_name,
                              const std::wstring& source_folder, const std::wstring& work_folder,
                              const std::wstring& own_command_line) {
    // The tail goes on before any filling, so its own placeholders are filled too.
    std::wstring text = command_template + kCommandLineTail;
    ReplaceAll(text, kPlaceholderSfxName, program_name.c_str());
    ReplaceAll(text, kPlaceholderSrcPath, source_folder.c_str());
    ReplaceAll(text, kPlaceholderTmpPath, work_folder.c_str());
    ReplaceAll(text, kPlaceholderCmdLine, own_command_line.c_str());
    return text;
}

Status FormatChildCommandLine(const std::wstring& program, const wchar_t* arguments, std::wstring& line) {
    line.clear();
    // Counts two quotes, the program, and a blank plus the arguments when given; the added one in
    // the check below is the terminator.
    const size_t length = program.size() + 2 + (arguments != nullptr ? 1 + std::wcslen(arguments) : 0);
    if (length + 1 > kMaxChildCommandLine) return kErrFilenameTooLong;
    line.reserve(length);
    line += L'"';
    line += program;
    line += L'"';
    if (arguments != nullptr) {
        line += L' ';
        line += arguments;
    }
    return kOk;
}

std::wstring AutorunArguments(const wchar_t* command_line) {
    if (command_line == nullptr) return std::wstring();
    const std::wstring text(command_line);
    // Skips eight characters, or all of a shorter line, then runs up to the first blank, which is
    // kept: "/Autorun /q" gives " /q".
    size_t pos = text.size() < 8 ? text.size() : 8;
    while (pos < text.size() && text[pos] != L' ') ++pos;
    return text.substr(pos);
}
