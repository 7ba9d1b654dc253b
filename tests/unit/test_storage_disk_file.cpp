// CUFile over real files: open and create rules, whole-or-fail transfers, Map's
// heap copies, and the error codes callers pass on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include "storage/file.h"
#include "storage/file_descriptor.h"
#include "test_storage_support.h"

namespace {
using storage_test::Pattern;
using storage_test::ReadAll;
using storage_test::ScratchDir;
using storage_test::WriteAll;

// A missing file and a missing folder both give kErrFileNotFound and leave the object closed.
// Create inside a missing folder only has to fail with some nonzero code; the exact code is not
// fixed.
TEST(DiskFileOpen, MissingFileOrFolderGivesFileNotFound) {
    ScratchDir dir;
    for (const char* name : {"missing.bin", "no_such_folder/missing.bin"}) {
        CUFile f;
        EXPECT_FALSE(f.OpenRead(dir.Path(name).c_str())) << name;
        EXPECT_EQ(f.GetError(), kErrFileNotFound) << name;
        EXPECT_FALSE(f.IsOpen());
    }
    CUFile f;
    EXPECT_FALSE(f.Create(dir.Path("no_such_folder/new.bin").c_str()));
    EXPECT_NE(f.GetError(), 0u);
}

// A second OpenRead or Create on an open object fails with kErrInvalidHandle. It leaves the first
// file open and in use, and b.bin is neither opened nor truncated.
TEST(DiskFileOpen, OpenFileRefusesSecondOpenAndStaysOnFirst) {
    ScratchDir dir;
    WriteAll(dir.Fs("a.bin"), {'A', 'A'});
    WriteAll(dir.Fs("b.bin"), {'B'});
    CUFile f;
    ASSERT_TRUE(f.OpenRead(dir.Path("a.bin").c_str()));
    EXPECT_FALSE(f.OpenRead(dir.Path("b.bin").c_str()));
    EXPECT_EQ(f.GetError(), kErrInvalidHandle);
    EXPECT_FALSE(f.Create(dir.Path("b.bin").c_str()));
    EXPECT_EQ(f.GetError(), kErrInvalidHandle);
    EXPECT_EQ(ReadAll(dir.Fs("b.bin")), std::vector<uint8_t>{'B'}) << "refused Create must not truncate";
    // The size is still a.bin's 2 bytes, and the read below gets a.bin's first byte.
    EXPECT_EQ(f.GetSize(), 2u);
    uint8_t got = 0;
    ASSERT_TRUE(f.Read(&got, 1));
    EXPECT_EQ(got, 'A');
    // A later success keeps the last error.
    EXPECT_EQ(f.GetError(), kErrInvalidHandle);
}

TEST(DiskFileOpen, OtherOpenersMayReadAndWriteWhileOpen) {
    // The setup program keeps its own file open for the whole run; scanners and the
    // shell must still be able to open it, and it must see their writes.
    ScratchDir dir;
    WriteAll(dir.Fs("shared.bin"), {1, 2, 3, 4});
    CUFile reader;
    ASSERT_TRUE(reader.OpenRead(dir.Path("shared.bin").c_str()));
    CUFile second;
    ASSERT_TRUE(second.OpenRead(dir.Path("shared.bin").c_str())) << second.GetError();
    second.Close();
    CUFile writer;
    // Create truncates the file while the reader still has it open. The reader, still at position
    // 0, then reads the two new bytes 9 and 8.
    ASSERT_TRUE(writer.Create(dir.Path("shared.bin").c_str())) << writer.GetError();
    ASSERT_TRUE(writer.Write("\x09\x08", 2));
    writer.Close();
    uint8_t got[2] = {};
    ASSERT_TRUE(reader.Read(got, 2));
    EXPECT_EQ(got[0], 9);
    EXPECT_EQ(got[1], 8);
}

TEST(DiskFileOpen, ClosedFileRefusesTransfersWithInvalidHandle) {
    CUFile f;
    uint8_t b = 0;
    uint32_t n = 0xDEAD;
    // On a closed object Read and Write fail with kErrInvalidHandle and leave the out count as it
    // was.
    EXPECT_FALSE(f.Read(&b, 1, &n));
    EXPECT_EQ(f.GetError(), kErrInvalidHandle);
    EXPECT_EQ(n, 0xDEADu) << "the out count is left alone";
    EXPECT_FALSE(f.Write(&b, 1, &n));
    EXPECT_EQ(n, 0xDEADu);
    f.Close();  // harmless when closed
    EXPECT_FALSE(f.IsOpen());
}

// Create truncates the existing 500-byte file to zero length.
TEST(DiskFileCreate, TruncatesAndMeasuresAgainAfterWrites) {
    ScratchDir dir;
    const std::wstring path = dir.Path("out.bin");
    WriteAll(dir.Fs("out.bin"), Pattern(500));
    CUFile f;
    ASSERT_TRUE(f.Create(path.c_str()));
    EXPECT_EQ(f.GetSize(), 0u);
    const std::vector<uint8_t> ten = Pattern(10, 7);
    uint32_t written = 0;
    ASSERT_TRUE(f.Write(ten.data(), 10, &written));
    EXPECT_EQ(written, 10u);
    EXPECT_EQ(f.GetSize(), 10u);
    EXPECT_EQ(f.Position(), 10u);
    // GetSize restored the descriptor's offset: the next write appends.
    ASSERT_TRUE(f.Write(ten.data(), 3));
    EXPECT_EQ(f.GetSize(), 13u);
    // Reading back through the same descriptor.
    EXPECT_EQ(f.Seek(2, FileOrigin::kFromStart), 2u);
    uint8_t back[4] = {};
    ASSERT_TRUE(f.Read(back, 4));
    EXPECT_EQ(std::vector<uint8_t>(back, back + 4), std::vector<uint8_t>(ten.begin() + 2, ten.begin() + 6));
    f.Close();
    std::vector<uint8_t> expected = ten;
    expected.insert(expected.end(), ten.begin(), ten.begin() + 3);
    // The file holds the 10 bytes followed by their first 3, 13 bytes in all.
    EXPECT_EQ(ReadAll(dir.Fs("out.bin")), expected);
}

// One read case: the file size, where the read starts, how many bytes it asks for, whether Read
// should succeed, how many bytes it should deliver and the position it should leave.
struct DiskReadCase {
    const char* name;
    uint32_t file_size;
    uint32_t offset;
    uint32_t count;
    bool ok;
    uint32_t delivered;
    uint32_t position_after;
};

// Worked example, "past_end_fails_keeps_position": 90 + 100 passes the 150-byte end, so Read
// fails, yet the 60 bytes that exist are delivered and the position stays at 90. Asking for 1 byte
// at the end fails, while asking for 0 bytes there succeeds. The large case reads 9 MiB + 12 bytes
// from offset 5, ending exactly at the end of the file.
const DiskReadCase kDiskReadCases[] = {
    {"inside", 150, 10, 20, true, 20, 30},
    {"to_exact_end", 150, 90, 60, true, 60, 150},
    {"past_end_fails_keeps_position", 150, 90, 100, false, 60, 90},
    {"at_end_fails", 150, 150, 1, false, 0, 150},
    {"zero_count_at_end", 150, 150, 0, true, 0, 150},
    {"larger_than_two_pieces", 9u * 1024 * 1024 + 17, 5, 9u * 1024 * 1024 + 12, true, 9u * 1024 * 1024 + 12,
     9u * 1024 * 1024 + 17},
};

class DiskFileRead : public ::testing::TestWithParam<DiskReadCase> {};

TEST_P(DiskFileRead, DeliversAllOrFails) {
    const DiskReadCase& c = GetParam();
    ScratchDir dir;
    const std::vector<uint8_t> content = Pattern(c.file_size);
    WriteAll(dir.Fs("in.bin"), content);
    CUFile f;
    ASSERT_TRUE(f.OpenRead(dir.Path("in.bin").c_str()));
    EXPECT_EQ(f.GetSize(), c.file_size);
    EXPECT_EQ(f.Seek(static_cast<int32_t>(c.offset), FileOrigin::kFromStart), c.offset);
    // One extra 0xEE guard byte after the requested count catches any byte written past what Read
    // says it delivered.
    std::vector<uint8_t> dst(c.count + 1, 0xEE);
    uint32_t delivered = 0xDEAD;
    EXPECT_EQ(f.Read(dst.data(), c.count, &delivered), c.ok);
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(f.Position(), c.position_after);
    EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + c.delivered, content.begin() + c.offset));
    EXPECT_EQ(dst[c.delivered], 0xEE);
    if (!c.ok) {
        // Any failed read must leave a nonzero error code.
        EXPECT_NE(f.GetError(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFileRead, ::testing::ValuesIn(kDiskReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write of 9 MiB + 3 bytes must report every byte written, advance the position and the size by
// the same amount, and round-trip byte for byte.
TEST(DiskFileWrite, LargeWriteRoundTripsThroughPieces) {
    ScratchDir dir;
    const std::vector<uint8_t> content = Pattern(9u * 1024 * 1024 + 3, 5);
    CUFile f;
    ASSERT_TRUE(f.Create(dir.Path("big.bin").c_str()));
    uint32_t written = 0;
    ASSERT_TRUE(f.Write(content.data(), static_cast<uint32_t>(content.size()), &written));
    EXPECT_EQ(written, content.size());
    EXPECT_EQ(f.Position(), content.size());
    EXPECT_EQ(f.GetSize(), content.size());
    f.Close();
    EXPECT_EQ(ReadAll(dir.Fs("big.bin")), content);
}

TEST(DiskFileWrite, ReadOnlyDescriptorRefusesWrite) {
    ScratchDir dir;
    WriteAll(dir.Fs("ro.bin"), {1, 2, 3});
    CUFile f;
    ASSERT_TRUE(f.OpenRead(dir.Path("ro.bin").c_str()));
    const uint8_t b[2] = {9, 9};
    uint32_t written = 0xDEAD;
    // Unlike the closed-object case, a write refused on a read-only descriptor sets the out count
    // to 0. The error is kErrInvalidHandle and the position does not move.
    EXPECT_FALSE(f.Write(b, 2, &written));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(f.GetError(), kErrInvalidHandle) << "EBADF maps to 6";
    EXPECT_EQ(f.Position(), 0u);
}

// A failed write reports why the platform refused it, whatever errno held before.
TEST(DiskFileWrite, WindowsWriteErrorsBecomeTheRuntimesErrno) {
    struct Row {
        uint32_t win_error;
        uint32_t reported;  // what CUFile then keeps, through ErrnoToWinError
    };
    // Each Windows code is passed through WriteErrorToErrno and then ErrnoToWinError. Several
    // codes fold into one kept code, while 109 comes back as itself.
    const Row rows[] = {
        {112, kErrDiskFull}, {39, kErrDiskFull},  // ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL
        {5, kErrInvalidHandle}, {6, kErrInvalidHandle},
        {19, kErrAccessDenied}, {32, kErrAccessDenied}, {33, kErrAccessDenied},
        {8, kErrNotEnoughMemory}, {1450, kErrNotEnoughMemory},
        {109, 109}, {87, kErrInvalidParameter}, {1117, kErrInvalidParameter},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(ErrnoToWinError(storage_detail::WriteErrorToErrno(r.win_error)), r.reported)
            << "Windows error " << r.win_error;
    }
}

#ifndef _WIN32
// Writes to devices and limits that refuse part or all of a transfer. errno is set to a
// misleading value first: the code kept must be the failing call's own.
struct RefusedWriteCase {
    const char* name;
    const char* device;       // written directly when set, else a scratch file
    uint32_t size_limit;      // RLIMIT_FSIZE for the scratch file, 0 for none
    uint32_t count;
    int stale_errno;
    uint32_t written;
    uint32_t error;
};

const RefusedWriteCase kRefusedWriteCases[] = {
    {"full_device_small", "/dev/full", 0, 10, EINVAL, 0, kErrDiskFull},
    {"full_device_several_pieces", "/dev/full", 0, 9u << 20, EINVAL, 0, kErrDiskFull},
    // The first piece goes out in part, the next call fails with EFBIG (120): a kept
    // ENOSPC from before would show as 112.
    {"short_then_refused", nullptr, 6000, 9u << 20, ENOSPC, 6000, kErrCallNotImplemented},
};

class DiskFileRefusedWrite : public ::testing::TestWithParam<RefusedWriteCase> {};

// SIGXFSZ is ignored during the write, so going over RLIMIT_FSIZE makes the write fail with an
// error instead of ending the process. The size limit and the signal handler are both saved and
// put back.
TEST_P(DiskFileRefusedWrite, KeepsTheFailingCallsReason) {
    const RefusedWriteCase& c = GetParam();
    ScratchDir dir;
    std::wstring path = dir.Path("limited.bin");
    if (c.device != nullptr) {
        if (access(c.device, W_OK) != 0) GTEST_SKIP() << c.device << " is not writable here";
        // The narrow device path is widened one char at a time, so the device itself is opened in
        // place of the scratch file.
        path.assign(c.device, c.device + std::char_traits<char>::length(c.device));
    }
    const std::vector<uint8_t> content = Pattern(c.count, 3);
    CUFile f;
    // Create runs before the size limit is lowered, so only the write meets it.
    ASSERT_TRUE(f.Create(path.c_str()));
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    if (c.size_limit != 0) {
        rlimit limited = saved;
        limited.rlim_cur = c.size_limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    uint32_t written = 0xDEAD;
    // The stale errno is set right before Write. A code that simply kept whatever errno held would
    // then fail the check on the kept error.
    errno = c.stale_errno;
    const bool ok = f.Write(content.data(), c.count, &written);
    // The limit and the handler are put back before any check, so a failing expectation cannot
    // leave them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    EXPECT_FALSE(ok);
    // With a 6000-byte limit exactly 6000 bytes go out, yet Write still reports failure and the
    // position stays 0.
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(f.GetError(), c.error);
    EXPECT_EQ(f.Position(), 0u) << "a failed write leaves the position field alone";
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFileRefusedWrite, ::testing::ValuesIn(kRefusedWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

TEST(DiskFileSeek, FailureLandsInPosition) {
    ScratchDir dir;
    WriteAll(dir.Fs("s.bin"), Pattern(10));
    CUFile f;
    ASSERT_TRUE(f.OpenRead(dir.Path("s.bin").c_str()));
    // A seek to -5 from the start fails and returns 0xFFFFFFFF, and Position then reports that
    // same value. The next seeks still work: 4 from the start, then 3 more from there gives 7.
    EXPECT_EQ(f.Seek(-5, FileOrigin::kFromStart), 0xFFFFFFFFu);
    EXPECT_EQ(f.Position(), 0xFFFFFFFFu);
    EXPECT_EQ(f.Seek(4, FileOrigin::kFromStart), 4u);
    EXPECT_EQ(f.Seek(3, FileOrigin::kFromCurrent), 7u);
}

struct DiskMapCase {
    const char* name;
    uint32_t offset;
    uint32_t count;
    // Map copies from the current position into a heap buffer that starts zero-filled, so bytes
    // past the end of the file read as 0.
    uint32_t real_bytes;  // bytes of the file in the buffer; the rest is zero
    uint32_t position_after;
};

// The position moves by the count only when the whole range lies in the file: "inside" goes from
// 10 to 50. "past_end_tail_is_zero" copies 10 real bytes from 140, gives 20 zeros and leaves the
// position at 140.
const DiskMapCase kDiskMapCases[] = {
    {"inside", 10, 40, 40, 50},
    {"zero_count", 20, 0, 0, 20},
    {"at_end_gives_zeros", 150, 8, 0, 150},
    {"past_end_tail_is_zero", 140, 30, 10, 140},
};

class DiskFileMap : public ::testing::TestWithParam<DiskMapCase> {};

TEST_P(DiskFileMap, CopiesIntoZeroFilledBuffer) {
    const DiskMapCase& c = GetParam();
    ScratchDir dir;
    const std::vector<uint8_t> content(150, 0x5C);
    WriteAll(dir.Fs("m.bin"), content);
    CUFile f;
    ASSERT_TRUE(f.OpenRead(dir.Path("m.bin").c_str()));
    f.Seek(static_cast<int32_t>(c.offset), FileOrigin::kFromStart);
    uint8_t* p = f.Map(c.count);
    // Even a zero count must give a non-null buffer.
    ASSERT_NE(p, nullptr) << "an empty entry still needs a buffer to write from";
    for (uint32_t i = 0; i < c.count; ++i) ASSERT_EQ(p[i], i < c.real_bytes ? 0x5C : 0) << i;
    EXPECT_EQ(f.Position(), c.position_after);
    // Each buffer Map returns is released with Unmap.
    f.Unmap(p);
}

INSTANTIATE_TEST_SUITE_P(Cases, DiskFileMap, ::testing::ValuesIn(kDiskMapCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef _WIN32
TEST(DiskFileMap, UnallocatableCountGivesNull) {
    ScratchDir dir;
    WriteAll(dir.Fs("m.bin"), Pattern(16));
    CUFile f;
    ASSERT_TRUE(f.OpenRead(dir.Path("m.bin").c_str()));
    // 4 GiB cannot exist in a 32-bit process.
    EXPECT_EQ(f.Map(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(f.Position(), 0u);
}
#else
// Runs in the death test's child: exit code 0 when Map gave null and left the position.
[[noreturn]] void MapUnderCappedAddressSpace(const std::wstring& path) {
    CUFile f;
    if (!f.OpenRead(path.c_str())) std::exit(2);
    rlimit cap{};
    // Both the soft and the hard limit drop to 512 MiB, and because this happens only in the child
    // the test process keeps its own limits.
    cap.rlim_cur = cap.rlim_max = rlim_t{512} << 20;
    if (setrlimit(RLIMIT_AS, &cap) != 0) std::exit(3);
    uint8_t* p = f.Map(0xFFFFFFFFu);
    // A 0xFFFFFFFF-byte buffer cannot fit under a 512 MiB cap, so Map must return null and leave
    // the position at 0.
    std::exit(p == nullptr && f.Position() == 0 ? 0 : 1);
}

TEST(DiskFileMapDeathTest, UnallocatableCountGivesNull) {
    ScratchDir dir;
    WriteAll(dir.Fs("m.bin"), Pattern(16));
    // A 64-bit process with overcommit can often reserve 4 GiB; a capped address
    // space in a child process makes the allocation fail for certain.
    EXPECT_EXIT(MapUnderCappedAddressSpace(dir.Path("m.bin")), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(DiskFileLifecycle, DestructorClosesAndFileCanBeReopened) {
    ScratchDir dir;
    const std::wstring path = dir.Path("life.bin");
    {
        CUFile f;
        ASSERT_TRUE(f.Create(path.c_str()));
        ASSERT_TRUE(f.Write("xyz", 3));
    }
    CUFile f;
    ASSERT_TRUE(f.OpenRead(path.c_str()));
    EXPECT_EQ(f.GetSize(), 3u);
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    // Close leaves the last measured size in place instead of resetting it.
    EXPECT_EQ(f.GetSize(), 3u) << "size keeps its value after Close";
    ASSERT_TRUE(f.OpenRead(path.c_str()));
    // The file has only 3 bytes, so the expected value is 'x', 'y' and 'z' in little-endian order
    // with a zero top byte.
    EXPECT_EQ(ReadDwordLE(f), uint32_t{'x'} | uint32_t{'y'} << 8 | uint32_t{'z'} << 16);
}

}  // namespace
