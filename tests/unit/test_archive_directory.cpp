// Directory parsing: crafted directories in memory through ParseDirectory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/directory_writer.h"
#include "archive/sfx_archive.h"

namespace {
using Bytes = std::vector<uint8_t>;

// The bytes of the string are taken without a terminator. A std::string built with an explicit
// length can carry embedded zero bytes into a record.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }
// AppendDword writes little-endian, as the hand-written literal at the end confirms: 0x52 appears
// as 52 00 00 00.
Bytes Dw(uint32_t v) {
    Bytes b;
    AppendDword(b, v);
    return b;
}
// The left side is taken by value, so chained + builds a fresh concatenation without touching its
// operands.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// One record: tag letters as written, then the value.
Bytes R(const char* tag, const Bytes& value) {
    Bytes out;
    AppendRecord(out, MakeTag(tag[0], tag[1], tag[2], tag[3]), value);
    return out;
}
// A record header with a length that does not match what follows.
Bytes Head(const char* tag, uint32_t length) { return B(std::string(tag, 4)) + Dw(length); }

// The value is exactly "extract" with no terminator. The table shows that a trailing zero, a
// capital E or a later MODE with another value each yield 87.
Bytes Mode() { return R("MODE", B("extract")); }
// A PTRL value is three dwords, 12 bytes. The table shows that 10 or 13 bytes are not accepted as
// an entry.
Bytes Ptrl(uint32_t offset, uint32_t size, uint32_t time) { return R("PTRL", Dw(offset) + Dw(size) + Dw(time)); }
// The default offset, size and time are small non-zero values. Rows that care only about names
// still produce a complete, well-formed FILE.
Bytes File(const std::string& name, uint32_t offset = 1, uint32_t size = 2, uint32_t time = 3) {
    return R("FILE", R("NAME", B(name)) + Ptrl(offset, size, time));
}

struct Parsed {
    SfxResult result;
    std::vector<std::wstring> names;
    std::wstring sfx_name;
};

// CMFile is given a one-byte dummy buffer when the directory is empty, so Open never sees a null
// pointer with size 0. The archive's entries and name are read even when parsing fails. Rows such
// as NoMode therefore expect names alongside code 87.
Parsed Parse(Bytes dir, CSfxArchive& a) {
    CMFile f;
    uint8_t dummy = 0;
    EXPECT_TRUE(f.Open(dir.empty() ? &dummy : dir.data(), static_cast<uint32_t>(dir.size())));
    Parsed p{ParseDirectory(f, a).code(), {}, a.SfxName()};
    for (const SfxEntry& e : a.Entries()) p.names.push_back(e.name);
    return p;
}

// Each row holds raw directory bytes, the expected result code, the entry names in order and the
// expected SFXN text.
struct DirectoryCase {
    const char* name;
    Bytes dir;
    SfxResult result;
    std::vector<std::wstring> entries;
    std::wstring sfx_name;
};

// Test names and failure messages show the row's name, not its bytes.
void PrintTo(const DirectoryCase& c, std::ostream* os) { *os << c.name; }

class DirectoryTable : public ::testing::TestWithParam<DirectoryCase> {};

// The three fields are compared independently. A row shows both what the parser returns and how
// much it had stored by the time it stopped.
TEST_P(DirectoryTable, ResultEntriesAndName) {
    const DirectoryCase& c = GetParam();
    CSfxArchive a;
    const Parsed p = Parse(c.dir, a);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.names, c.entries);
    EXPECT_EQ(p.sfx_name, c.sfx_name);
}

// A header at offset n with length kWrapToStart - n ends at 2^32: back to offset 0.
const uint32_t kWrapToStart = 0xFFFFFFF8u;

// In WrappingLengthEndsTopLevel, Mode() fills offsets 0 to 14. The ZZZZ header sits at 15 with
// length kWrapToStart - 15, so its end computes to 15 + 8 + 0xFFFFFFE9 = 2^32, which wraps to 0;
// parsing stops with 0 and the later SFXN is never read. In CmdpOfTwelveStopsAtOnce, a 12-byte
// CMDP ends parsing with kErrBadMainProgramRecord, so the sfx name is still "first". An 8-byte
// CMDP, as in the literal test, is accepted. Short PTRLs show that order matters: a bad FILE
// before a good one is dropped with result 0, while one after it gives kErrFileInvalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, DirectoryTable,
    ::testing::Values(
        DirectoryCase{"Complete", Mode() + R("SFXN", B("inst.exe")) + R("LIST", File("a") + File("b")), 0,
                      {L"a", L"b"}, L"inst.exe"},
        DirectoryCase{"EmptyDirectory", {}, 87, {}, L""},
        DirectoryCase{"NoMode", R("SFXN", B("x")) + R("LIST", File("a")), 87, {L"a"}, L"x"},
        DirectoryCase{"ModeWithTerminator", R("MODE", B(std::string("extract\0", 8))), 87, {}, L""},
        DirectoryCase{"ModeCapitalE", R("MODE", B("Extract")), 87, {}, L""},
        DirectoryCase{"ModeLastOneCounts", Mode() + R("MODE", B("install")), 87, {}, L""},
        DirectoryCase{"CmdpOfTwelveStopsAtOnce",
                      R("SFXN", B("first")) + R("CMDP", Dw(1) + Dw(2) + Dw(3)) + Mode() + R("SFXN", B("second")),
                      kErrBadMainProgramRecord, {}, L"first"},
        DirectoryCase{"ShortPtrlFirstThenGood", Mode() + R("LIST", R("FILE", R("NAME", B("bad")) +
                                                                                     R("PTRL", Bytes(10, 0))) +
                                                                              File("good")),
                      0, {L"good"}, L""},
        DirectoryCase{"GoodThenShortPtrl", Mode() + R("LIST", File("good") + R("FILE", R("NAME", B("bad")) +
                                                                                           R("PTRL", Bytes(10, 0)))),
                      kErrFileInvalid, {L"good"}, L""},
        DirectoryCase{"LastListDecides", Mode() + R("LIST", R("FILE", R("PTRL", Bytes(13, 0)))) +
                                             R("LIST", File("c")),
                      0, {L"c"}, L""},
        DirectoryCase{"TwoNamesKeepSecond", Mode() + R("LIST", R("FILE", R("NAME", B("one")) + R("NAME", B("two")) +
                                                                             Ptrl(0, 0, 0))),
                      0, {L"two"}, L""},
        DirectoryCase{"UnknownRecordsSkipped", R("ZZZZ", Bytes(100, 0xAB)) + Mode() + R("mode", B("nonsense")) +
                                                   R("LIST", R("JUNK", Bytes(3, 1)) + File("a")) + R("XX\0\0", {}),
                      0, {L"a"}, L""},
        DirectoryCase{"TextCutAtZeroAndWidened", Mode() + R("SFXN", B(std::string("S\xE9t\0up", 6))), 0, {},
                      L"S\u00e9t"},
        DirectoryCase{"LaterSfxnReplaces", Mode() + R("SFXN", B("a")) + R("SFXN", B("b")), 0, {}, L"b"},
        DirectoryCase{"ListRunningPastEndSkipped", Mode() + Head("LIST", 200) + File("a"), 0, {}, L""},
        DirectoryCase{"ModeRunningPastEndIsNoMode", Head("MODE", 8) + B("extract"), 87, {}, L""},
        DirectoryCase{"FileRunningPastListEnds", Mode() + R("LIST", File("a") + Head("FILE", 99) + File("b")), 0,
                      {L"a"}, L""},
        DirectoryCase{"WrappingLengthEndsTopLevel", Mode() + Head("ZZZZ", kWrapToStart - 15) + R("SFXN", B("no")), 0,
                      {}, L""},
        DirectoryCase{"WrappingLengthEndsList",
                      Mode() + R("LIST", File("a") + Head("JUNK", kWrapToStart - static_cast<uint32_t>(File("a").size())) + File("b")), 0, {L"a"},
                      L""},
        DirectoryCase{"WrappingNameEndsFile",
                      Mode() + R("LIST", R("FILE", Ptrl(0, 0, 0) + Head("NAME", kWrapToStart - 20))), 0, {L""},
                      L""},
        DirectoryCase{"TruncatedHeaderAtEnd", Mode() + B("LIS"), 0, {}, L""}),
    [](const ::testing::TestParamInfo<DirectoryCase>& info) { return std::string(info.param.name); });

// Every field WriteDirectory emits must come back through ParseDirectory unchanged, including the
// main program's offset and size and each file's offset and size.
TEST(ArchiveDirectory, StoresEveryFieldOfAWrittenDirectory) {
    DirectoryContent content;
    content.sfx_name = "velmo_setup.exe";
    content.cmd_template = "/x %TMPPATH% %CMDLINE%";
    content.main_offset = 0x1234;
    content.main_size = 0x5678;
    content.files = {{"setup.pkg", 0x1234, 0x5678, 7}, {"servers.ini", 0x68AC, 99, 1322504364u}};
    CSfxArchive a;
    const Parsed p = Parse(WriteDirectory(content), a);
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(a.Mode(), kArchiveModeExtract);
    EXPECT_EQ(a.SfxName(), L"velmo_setup.exe");
    EXPECT_EQ(a.CommandLineTemplate(), L"/x %TMPPATH% %CMDLINE%");
    EXPECT_EQ(a.MainProgramOffset(), 0x1234u);
    EXPECT_EQ(a.MainProgramSize(), 0x5678u);
    ASSERT_EQ(a.Entries().size(), 2u);
    EXPECT_EQ(a.Entries()[1].name, L"servers.ini");
    EXPECT_EQ(a.Entries()[1].offset, 0x68ACu);
    EXPECT_EQ(a.Entries()[1].size, 99u);
}

// 0xFFFFFFFF must come back as 4294967295 in the int64_t time, not as -1. The four bytes are read
// as an unsigned value before widening.
TEST(ArchiveDirectory, PtrlTimeIsZeroExtended) {
    CSfxArchive a;
    const Bytes time_bytes = {0xAC, 0xD0, 0xD3, 0x4E};
    Parse(Mode() + R("LIST", R("FILE", R("NAME", B("t")) + R("PTRL", Dw(0) + Dw(0) + time_bytes))), a);
    ASSERT_EQ(a.Entries().size(), 1u);
    EXPECT_EQ(a.Entries()[0].time, 1322504364);  // 2011-11-28 18:19:24 UTC

    CSfxArchive high;
    Parse(Mode() + R("LIST", File("h", 0, 0, 0xFFFFFFFFu)), high);
    ASSERT_EQ(high.Entries().size(), 1u);
    EXPECT_EQ(high.Entries()[0].time, int64_t{0xFFFFFFFF});
}
// The byte form written out by hand, field by field, rather than by WriteDirectory:
// the parser must read it and the writer must produce exactly these bytes, so that
// the two cannot drift apart together.
TEST(ArchiveDirectory, HandWrittenBytesParseAndEqualTheWritersOutput) {
    // The lengths nest as follows. NAME "a.pkg" is 8 + 5 = 13 bytes and PTRL is 8 + 12 = 20, so
    // FILE's length is 33 (0x21). LIST holds two such FILEs of 8 + 33 bytes each, giving 82
    // (0x52). The last time bytes 00 00 00 80 are 0x80000000, which must stay positive.
    const Bytes literal = {
        'M', 'O', 'D', 'E', 0x07, 0x00, 0x00, 0x00, 'e', 'x', 't', 'r', 'a', 'c', 't',
        'S', 'F', 'X', 'N', 0x08, 0x00, 0x00, 0x00, 'i', 'n', 's', 't', '.', 'e', 'x', 'e',
        'C', 'M', 'D', 'L', 0x0C, 0x00, 0x00, 0x00, '/', 'q', ' ', '%', 'C', 'M', 'D', 'L', 'I', 'N', 'E', '%',
        'C', 'M', 'D', 'P', 0x08, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,
        'L', 'I', 'S', 'T', 0x52, 0x00, 0x00, 0x00,
            'F', 'I', 'L', 'E', 0x21, 0x00, 0x00, 0x00,
                'N', 'A', 'M', 'E', 0x05, 0x00, 0x00, 0x00, 'a', '.', 'p', 'k', 'g',
                'P', 'T', 'R', 'L', 0x0C, 0x00, 0x00, 0x00,
                    0x40, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0xAC, 0xD0, 0xD3, 0x4E,
            'F', 'I', 'L', 'E', 0x21, 0x00, 0x00, 0x00,
                'N', 'A', 'M', 'E', 0x05, 0x00, 0x00, 0x00, 'b', '.', 'i', 'n', 'i',
                'P', 'T', 'R', 'L', 0x0C, 0x00, 0x00, 0x00,
                    0x50, 0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
    };
    CSfxArchive a;
    const Parsed p = Parse(literal, a);
    ASSERT_EQ(p.result, 0u);
    EXPECT_EQ(a.SfxName(), L"inst.exe");
    EXPECT_EQ(a.CommandLineTemplate(), L"/q %CMDLINE%");
    EXPECT_EQ(a.MainProgramOffset(), 0x40u);
    EXPECT_EQ(a.MainProgramSize(), 0x10u);
    ASSERT_EQ(a.Entries().size(), 2u);
    const struct {
        const wchar_t* name;
        uint32_t offset, size;
        int64_t time;
    } expected[] = {{L"a.pkg", 0x40, 0x10, 1322504364}, {L"b.ini", 0x150, 3, int64_t{0x80000000}}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.Entries()[i].name, expected[i].name);
        EXPECT_EQ(a.Entries()[i].offset, expected[i].offset);
        EXPECT_EQ(a.Entries()[i].size, expected[i].size);
        EXPECT_EQ(a.Entries()[i].time, expected[i].time);
    }

    // WriteDirectory must emit the records in the literal's order: MODE, SFXN, CMDL, CMDP, then
    // LIST. It must also use the same lengths, since the whole byte vector is compared.
    DirectoryContent content;
    content.sfx_name = "inst.exe";
    content.cmd_template = "/q %CMDLINE%";
    content.main_offset = 0x40;
    content.main_size = 0x10;
    content.files = {{"a.pkg", 0x40, 0x10, 1322504364u}, {"b.ini", 0x150, 3, 0x80000000u}};
    EXPECT_EQ(WriteDirectory(content), literal);
}
}  // namespace
