// Finds an installed product in the registry and lets its tarvix.dll refuse or take over
// the start of the main program.
#include "launcher/installed_product.h"

#include <windows.h>

#include <memory>

#include "launcher/dll_search.h"
#include "launcher/edition.h"
#include "common/path_text.h"

namespace {
const wchar_t kVersion4Key[] = L"Software\\Dorum Software\\Velmo\\4.0";
const wchar_t kCurrentKey[] = L"Software\\VELMO Software\\Velmo";
const wchar_t kVersion5Key[] = L"Software\\Dorum Software\\Velmo\\5.0";
const wchar_t kProductValue[] = L"Product";
const wchar_t kProgramFolderValue[] = L"ProgramFolder";
const wchar_t kVersion4FolderValue[] = L"Velmo4ProgramFolder";
const wchar_t* const kVersion4Codes[] = {L"ve_pro", L"ve_net", L"ve_srv"};
const wchar_t* const kCurrentCodes[] = {L"kto", L"rmn"};
const wchar_t kLibraryPath[] = L"Setup\\tarvix.dll";
const char kCopySfxExport[] = "tarvixCopySfx";
const char kIsSetupRunningExport[] = "tarvixIsSetupRunning";
const wchar_t kProductCopyPath[] = L"Setup\\Sfx\\velmo.setup";
// "Product" is read as at most 100 bytes; the buffer keeps one more zero character
// so that a value stored without its terminator still ends.
constexpr DWORD kProductTextBytes = 100;
constexpr DWORD kProgramFolderChars = 260;

// The library's export, called with the standard calling convention; the path is
// wide for a current product and narrow for a version-4 one.
using CopySfxWide = int(__stdcall*)(const wchar_t* path, uint32_t* status);
using CopySfxNarrow = int(__stdcall*)(const char* path, uint32_t* status);

// Owns a registry key opened for reading under HKEY_LOCAL_MACHINE.
class RegistryKey {
public:
    explicit RegistryKey(const wchar_t* path) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    RegistryKey(RegistryKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    RegistryKey& operator=(RegistryKey&& other) noexcept {
        if (this != &other) {
            Close();
            key_ = other.key_;
            other.key_ = nullptr;
        }
        return *this;
    }
    bool IsOpen() const { return key_ != nullptr; }
    void Close() {
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = nullptr;
    }
    // Reads a value into a buffer of `bytes` bytes; true on success. The type is not tested.
    bool Read(const wchar_t* name, void* buffer, DWORD bytes) const {
        DWORD size = bytes;
        return RegQueryValueExW(key_, name, nullptr, nullptr, static_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS;
    }

private:
    HKEY key_ = nullptr;
};

// Owns a loaded library.
class Library {
public:
    explicit Library(const std::wstring& path)
        : module_(LoadLibraryExW(path.c_str(), nullptr, FullPathLibraryFlags())) {}
    ~Library() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    bool IsLoaded() const { return module_ != nullptr; }
    FARPROC Find(const char* name) const { return GetProcAddress(module_, name); }

private:
    HMODULE module_;
};

template <size_t N>
bool IsOneOf(const wchar_t* text, const wchar_t* const (&codes)[N]) {
    for (const wchar_t* code : codes) {
        if (EqualsIgnoringCase(text, code)) return true;
    }
    return false;
}

// Opens the key that names the installed product and reads its "Product" into product.
// The version-4 key counts only when it names a version-4 product; otherwise the
// current key, then the version-5 key. Their "Product" read is not tested: after a
// failed read the text read earlier (or nothing) stays in the buffer.
RegistryKey OpenProductKey(wchar_t* product, bool* version4) {
    RegistryKey key(kVersion4Key);
    if (key.IsOpen() && key.Read(kProductValue, product, kProductTextBytes) && IsOneOf(product, kVersion4Codes)) {
        *version4 = true;
        return key;
    }
    key = RegistryKey(kCurrentKey);
    if (!key.IsOpen()) key = RegistryKey(kVersion5Key);
    if (key.IsOpen()) key.Read(kProductValue, product, kProductTextBytes);
    return key;
}

// "ProgramFolder", else "Velmo4ProgramFolder"; empty when neither is a usable folder.
// A value that is empty or not a full path counts as missing: the library path made
// from it would be searched for relative to the current folder.
std::wstring ReadProgramFolder(const RegistryKey& key) {
    for (const wchar_t* name : {kProgramFolderValue, kVersion4FolderValue}) {
        wchar_t folder[kProgramFolderChars + 1] = {};
        if (key.Read(name, folder, kProgramFolderChars * sizeof(wchar_t)) && IsUsableProgramFolder(folder)) {
            return folder;
        }
    }
    return std::wstring();
}

template <typename Function>
Function ExportAs(FARPROC address) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

} // namespace

ProductDecision ConsultInstalledProduct(const std::wstring& launch_file) {
    ProductDecision decision;
    wchar_t product[kProductTextBytes / sizeof(wchar_t) + 1] = {};
    bool version4 = false;
    RegistryKey key = OpenProductKey(product, &version4);
    if (!key.IsOpen()) return decision;
    if (!version4 && !IsOneOf(product, kCurrentCodes)) return decision;
    const std::wstring program_folder = ReadProgramFolder(key);
    key.Close();
    if (program_folder.empty()) return decision;

    Library library(JoinPath(program_folder, kLibraryPath));
    if (!library.IsLoaded()) return decision;
    FARPROC copy_sfx = library.Find(kCopySfxExport);
    library.Find(kIsSetupRunningExport); // looked up as well, never called
    if (copy_sfx == nullptr) return decision;

    int copied;
    if (version4) {
        std::unique_ptr<char[]> narrow(WideToNarrow(launch_file.c_str()));
        if (!narrow) return decision;
        copied = ExportAs<CopySfxNarrow>(copy_sfx)(narrow.get(), &decision.status);
    } else {
        copied = ExportAs<CopySfxWide>(copy_sfx)(launch_file.c_str(), &decision.status);
    }

    if (decision.status == kSfxProductUpdating) {
        decision.kind = ProductDecision::Kind::kRefused;
    } else if (copied == 0) {
        decision.kind = ProductDecision::Kind::kTakeOver;
        decision.launch_file = JoinPath(program_folder, kProductCopyPath);
    }
    return decision;
}
