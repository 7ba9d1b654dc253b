// Coordination with an installed copy of the product through its setup interface library.
#pragma once
#include <cstdint>
#include <string>

#include "common/result_codes.h"

// The run's values that the consultation reads (launch_file) and may change.
struct ProductConsultation {
    std::wstring& launch_file;  // working folder + "velmo.setup"; may become the product's copy
    std::wstring& command_line; // may gain " /spawnfordeleter"
    uint32_t& status_word;      // 0 before the call; the library may store a status in it
    bool& silent;               // the run's silent flag; set after a refusal
    SfxResult& result;          // set to kErrAccessDenied on a refusal
    bool& stop;                 // set on a refusal: the main program is not started
};

// Whether a folder value read from the registry may be used: a full path, either a drive
// letter, a colon and a backslash (C:\...) or a network path (\\server\...). Empty,
// relative, drive-relative (C:x) and rooted (\x) values are not.
bool IsUsableProgramFolder(const wchar_t* folder);

#if defined(_WIN32)
// Looks for an installed product under HKEY_LOCAL_MACHINE (keys "Software\Dorum
// Software\Velmo\4.0", "Software\VELMO Software\Velmo", "Software\Dorum
// Software\Velmo\5.0", in that order), loads its "Setup\tarvix.dll" and hands it the
// launch file through "tarvixCopySfx". Outcomes:
//  - status word kSfxProductUpdating after the call: the product is updating itself.
//    The progress window is closed, the update message shown unless silent, silent is
//    set, result := kErrAccessDenied, stop := true.
//  - call result 0 otherwise: launch_file := <program folder>\Setup\Sfx\velmo.setup and
//    " /spawnfordeleter" is appended to the command line.
//  - anything else (no key, product or folder, no library or export, another result):
//    nothing changes but what the library stored in the status word.
// Reads the registry only; every key and the library are released before it returns.
void ConsultInstalledProduct(const ProductConsultation& run);
#endif
