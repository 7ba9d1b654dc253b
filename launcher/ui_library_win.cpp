// Writing the carried user-interface library out of the program's resources.
#include "launcher/ui_library.h"

#include <windows.h>

#include "common/path_text.h"
#include "launcher/handles_win.h"

void WriteUiLibrary(void* module_handle, const std::wstring& work_folder, const HeldFolder* held) {
    if (work_folder.empty() && held == nullptr) return;
    HMODULE module = static_cast<HMODULE>(module_handle);
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(kUiLibraryResourceId), kUiLibraryResourceType);
    if (info == nullptr) return;
    LoadedResource resource(LoadResource(module, info));
    if (resource.get() == nullptr) return;
    const void* bytes = LockResource(resource.get());
    if (bytes == nullptr) return;
    const DWORD size = SizeofResource(module, info);
    if (held != nullptr) {
        CUFile out;
        if (out.CreateNewIn(*held, kUiLibraryFileName)) static_cast<void>(out.Write(bytes, size));
        return;
    }

    const std::wstring path = JoinPath(work_folder, kUiLibraryFileName);
    // A file of that name is replaced by a new one, not written into: a link put there
    // would lead the bytes elsewhere (deleting a link deletes the link).
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return;
    DWORD written = 0;
    if (WriteFile(file.get(), bytes, size, &written, nullptr)) SetEndOfFile(file.get());
}
