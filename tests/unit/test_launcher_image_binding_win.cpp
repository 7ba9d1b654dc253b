// The program's side of the binding slot on the real platform (under wine in CI): this
// test program carries the slot too, bare, since it links the check.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "archive/bind_slot.h"
#include "launcher/image_binding.h"
#include "launcher/own_paths.h"

namespace {

std::wstring CopyOfSelf(const OwnPaths& own, const wchar_t* leaf, uint8_t change_at_slot_byte, uint32_t slot) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring copy = std::wstring(temp) + leaf + std::to_wstring(GetCurrentProcessId()) + L".exe";
    if (!CopyFileW(own.module_path.c_str(), copy.c_str(), FALSE)) return std::wstring();
    if (change_at_slot_byte != 0) {
        HANDLE f = CreateFileW(copy.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return std::wstring();
        SetFilePointer(f, static_cast<LONG>(slot + change_at_slot_byte), nullptr, FILE_BEGIN);
        const uint8_t one = 1;
        DWORD written = 0;
        WriteFile(f, &one, 1, &written, nullptr);
        CloseHandle(f);
    }
    return copy;
}

TEST(LauncherImageBinding, SlotInMemoryAgainstTheHeldFile) {
    OwnPaths own;
    ASSERT_EQ(FindOwnPaths(own), kOk);
    CUFile self;
    ASSERT_TRUE(self.OpenReadDenyWrite(own.module_path.c_str()));
    uint32_t slot = 0;
    uint8_t bytes[kBindSlotSize];
    ASSERT_EQ(ReadBindSlot(self, slot, bytes), BindSlotState::kEmpty) << "the test program carries a bare slot";
    EXPECT_TRUE(ImageSlotMatchesFile(self, slot));

    // The same program with one value byte changed: its slot is not the one loaded.
    const std::wstring other = CopyOfSelf(own, L"sfxbind_other", kBindValueOffset + 5, slot);
    ASSERT_FALSE(other.empty());
    CUFile changed;
    ASSERT_TRUE(changed.OpenReadDenyWrite(other.c_str()));
    EXPECT_FALSE(ImageSlotMatchesFile(changed, slot));
    // Beyond the end of a file there are no slot bytes to match.
    EXPECT_FALSE(ImageSlotMatchesFile(changed, changed.GetSize()));

    // The file the image was mapped from is this program's file, never another one (wine
    // may not name it: unknown).
    const FileIdMatch same = ImageFileMatches(self);
    EXPECT_NE(same, FileIdMatch::kDifferent);
    EXPECT_NE(ImageFileMatches(changed), FileIdMatch::kSame);
    std::printf("mapped file against the held one: %d (0 same, 1 different, 2 unknown)\n", static_cast<int>(same));
    changed.Close();
    DeleteFileW(other.c_str());
}

}  // namespace
#endif
