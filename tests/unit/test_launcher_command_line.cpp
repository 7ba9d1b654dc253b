// The main program's command line: placeholders, quoting for the platform, and the
// arguments a copy started by "/Autorun" receives.
#include <gtest/gtest.h>

#include <string>

#include "launcher/command_line.h"

namespace {

struct ReplaceCase {
    const char* name;
    const wchar_t* text;
    const wchar_t* placeholder;
    const wchar_t* replacement;
    const wchar_t* expected;
};

// The rows show that each occurrence is replaced, with case kept; the search carries on after the
// inserted text, so a replacement that holds the placeholder is never expanded again; a null or
// empty placeholder, or a null replacement, leaves the text as it was.
TEST(LauncherReplaceAll, Cases) {
    const ReplaceCase cases[] = {
        {"every occurrence", L"a %X% b %X%", L"%X%", L"v", L"a v b v"},
        {"case-sensitive", L"%x% %X%", L"%X%", L"v", L"%x% v"},
        {"replacement to nothing", L"[%X%]", L"%X%", L"", L"[]"},
        {"inserted text is not searched again", L"pre %X%", L"%X%", L"[%X%]", L"pre [%X%]"},
        {"earlier expansion expands once", L"[%X%] and %X%", L"%X%", L"[%X%]", L"[%X%] and [%X%]"},
        {"null placeholder", L"%X%", nullptr, L"v", L"%X%"},
        {"null replacement", L"%X%", L"%X%", nullptr, L"%X%"},
        {"empty placeholder", L"abc", L"", L"v", L"abc"},
        {"replacement equal to placeholder", L"%X% %X%", L"%X%", L"%X%", L"%X% %X%"},
        {"adjacent", L"%X%%X%", L"%X%", L"ab", L"abab"},
    };
    for (const ReplaceCase& c : cases) {
        // ReplaceAll works in place, so each row edits its own copy of the text.
        std::wstring text = c.text;
        ReplaceAll(text, c.placeholder, c.replacement);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

struct BuildCase {
    const char* name;
    const wchar_t* command_template;
    const wchar_t* own_command_line;
    const wchar_t* expected;
};

// The rows show that %TMPPATH% and %SFXNAME% in the template are replaced unquoted, and %CMDLINE%
// by the launcher's own command line, whose placeholders are left as they are. The own command
// line appears only where %CMDLINE% stands, so "/q" in the second row is dropped. The tail, with a
// leading blank and quoted source path and name, is always added, even after an empty template.
TEST(LauncherBuildCommandLine, PlaceholdersInOrder) {
    const BuildCase cases[] = {
        {"empty template starts with the tail's blank", L"", L"",
         L" /srcpath \"C:\\SRC~1\" /sfxname \"setup.exe\""},
        {"working folder in the template", L"/opt %TMPPATH%", L"/q",
         L"/opt C:\\T\\_ve_sfx.tm~a00042 /srcpath \"C:\\SRC~1\" /sfxname \"setup.exe\""},
        {"user placeholders are not expanded", L"%CMDLINE%", L"x %SRCPATH% %TMPPATH% %CMDLINE%",
         L"x %SRCPATH% %TMPPATH% %CMDLINE% /srcpath \"C:\\SRC~1\" /sfxname \"setup.exe\""},
        {"template placeholders repeat", L"%SFXNAME%|%SFXNAME%", L"",
         L"setup.exe|setup.exe /srcpath \"C:\\SRC~1\" /sfxname \"setup.exe\""},
    };
    for (const BuildCase& c : cases) {
        // The same name, source path and working folder for every row; only the template and the
        // own command line change.
        EXPECT_EQ(BuildCommandLine(c.command_template, L"setup.exe", L"C:\\SRC~1", L"C:\\T\\_ve_sfx.tm~a00042",
                                   c.own_command_line),
                  c.expected)
            << c.name;
    }
}

TEST(LauncherBuildCommandLine, LongPartsAreNeverCut) {
    const std::wstring command_template = std::wstring(300, L't') + L" %TMPPATH% %CMDLINE%";
    const std::wstring folder = L"C:\\" + std::wstring(250, L'f');
    const std::wstring own = std::wstring(5000, L'u');
    // The parts are 300, 253 and 5000 characters long, and each comes back whole in a line of over
    // 5500 characters.
    const std::wstring line = BuildCommandLine(command_template, L"n.exe", L"C:\\S", folder, own);
    EXPECT_EQ(line, std::wstring(300, L't') + L" " + folder + L" " + own + L" /srcpath \"C:\\S\" /sfxname \"n.exe\"");
}

TEST(LauncherChildCommandLine, QuotingAndThePlatformLimit) {
    std::wstring line;
    // The program path is always quoted; null arguments add nothing, while empty arguments still
    // add the blank that separates them.
    EXPECT_EQ(FormatChildCommandLine(L"C:\\a b\\p.exe", nullptr, line), kOk);
    EXPECT_EQ(line, L"\"C:\\a b\\p.exe\"");
    EXPECT_EQ(FormatChildCommandLine(L"C:\\p.exe", L"", line), kOk);
    EXPECT_EQ(line, L"\"C:\\p.exe\" ");
    EXPECT_EQ(FormatChildCommandLine(L"C:\\p.exe", L"/a \"b c\"", line), kOk);
    EXPECT_EQ(line, L"\"C:\\p.exe\" /a \"b c\"");

    // "p" in quotes, a blank and the arguments: 4 + n characters, and the platform
    // takes 32766 of them plus the terminator.
    const std::wstring fits(kMaxChildCommandLine - 1 - 4, L'a');
    // fits holds kMaxChildCommandLine − 5 characters, and the quoted "p" and blank add 4, so the
    // line is kMaxChildCommandLine − 1 characters long, the longest one accepted.
    EXPECT_EQ(FormatChildCommandLine(L"p", fits.c_str(), line), kOk);
    EXPECT_EQ(line.size(), kMaxChildCommandLine - 1);
    const std::wstring too_long = fits + L"a";
    // One more character fails, and the line is left empty, so a caller never gets a partial line.
    EXPECT_EQ(FormatChildCommandLine(L"p", too_long.c_str(), line), kErrFilenameTooLong);
    EXPECT_TRUE(line.empty());
}

// The rows show that "/Autorun" is found anywhere in the line and cut after the next blank, so
// "/Autorunner" counts as well. What follows is returned with its leading blank, and earlier
// arguments are dropped. A line with nothing after the option, one shorter than the option, an
// empty line and null all give an empty string.
TEST(LauncherAutorunArguments, SlicedAfterTheOption) {
    const struct {
        const char* name;
        const wchar_t* command_line;
        const wchar_t* expected;
    } cases[] = {
        {"alone", L"/Autorun", L""},
        {"followed by options", L"/Autorun /silent /x", L" /silent /x"},
        {"longer word runs to its blank", L"/Autorunner /y", L" /y"},
        {"not first: sliced all the same", L"/msi /Autorun /q", L" /q"},
        {"not first, nothing after", L"/x /Autorun", L""},
        {"shorter than the option", L"/A", L""},
        {"empty", L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(AutorunArguments(c.command_line), c.expected) << c.name;
    EXPECT_EQ(AutorunArguments(nullptr), L"");
}

}  // namespace
