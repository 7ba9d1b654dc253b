// Coordination with an installed copy of the product through its setup interface library.
#pragma once
#include <cstdint>
#include <string>

#include "common/result_codes.h"

// What an installed product decided about the start of the main program.
struct ProductDecision {
    enum class Kind : int {
        kNone,      // nothing to change: no product, library or export, or another answer
        kRefused,   // the product is updating itself: the main program is not started
        kTakeOver,  // the product's copy of the launch file is started instead
    };
    Kind kind = Kind::kNone;
    uint32_t status = 0;       // what the library stored in the status word (0 before the call)
    std::wstring launch_file;  // Kind::kTakeOver: <program folder>\Setup\Sfx\velmo.setup
};

// The message shown (unless silent) when the product refuses the run.
constexpr wchar_t kProductUpdatingMessage[] =
    L"Setup cannot be started at this time.\nvelmo is currently updating.\n"
    L"Please wait until it finishes and run setup again.";
// Added to the main program's command line when the product takes over the launch file.
constexpr wchar_t kSpawnForDeleterOption[] = L"/spawnfordeleter";

// Whether a folder value read from the registry may be used: a full path, either a drive
// letter, a colon and a backslash (C:\...) or a network path (\\server\...). Empty,
// relative, drive-relative (C:x) and rooted (\x) values are not.
bool IsUsableProgramFolder(const wchar_t* folder);

#if defined(_WIN32)
// Looks for an installed product under HKEY_LOCAL_MACHINE (keys "Software\Dorum
// Software\Velmo\4.0", "Software\VELMO Software\Velmo", "Software\Dorum
// Software\Velmo\5.0", in that order), loads its "Setup\tarvix.dll" and hands it the
// launch file through "tarvixCopySfx". Decides:
//  - Kind::kRefused when the status word holds kSfxProductUpdating after the call;
//  - Kind::kTakeOver when the call returned 0 otherwise;
//  - Kind::kNone for anything else (no key, product or folder, no library or export,
//    another result), status still holding what the library stored.
// Reads the registry only; every key and the library are released before it returns.
// Shows nothing: the run applies the decision (ApplyProductDecision).
[[nodiscard]] ProductDecision ConsultInstalledProduct(const std::wstring& launch_file);
#endif
