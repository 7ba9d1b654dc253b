// Splitting of the program's own path.
#include "launcher/own_paths.h"

// Splits at the last backslash: for "C:\a\b.exe" the folder is "C:\a" and the name "b.exe"; with
// no backslash the folder is empty and the name is the whole path.
void SplitModulePath(const std::wstring& module_path, OwnPaths& paths) {
    paths.module_path = module_path;
    const size_t cut = module_path.rfind(L'\\');
    if (cut == std::wstring::npos) {
        paths.source_folder.clear();
        paths.program_name = module_path;
    } else {
        paths.source_folder = module_path.substr(0, cut);
        paths.program_name = module_path.substr(cut + 1);
    }
}
