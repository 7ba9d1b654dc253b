// The image-to-payload binding slot: finding it through the section table, its states,
// and the value the build writes into it before the image is signed.
#include <gtest/gtest.h>

#include <cstring>

#include "archive/bind_fill.h"
#include "archive/bind_slot.h"
#include "archive/open_checked.h"
#include "archive/sfx_builder.h"
#include "common/hex_text.h"
#include "sfx_key_dirs.h"
#include "signature/key_sets.h"
#include "signature/keys.h"
#include "signature/verify.h"
#include "signature/sign.h"
#include "test_archive_keys.h"
#include "test_archive_support.h"

namespace {
using namespace archive_test;

std::string Sha256Hex(const Bytes& data, size_t piece) {
    Sha256Stream digest;
    for (size_t at = 0; at < data.size(); at += piece)
        digest.Update(data.data() + at, std::min(piece, data.size() - at));
    uint8_t value[kBindValueSize];
    EXPECT_TRUE(digest.Finish(value));
    return HexText(value, sizeof value);
}

TEST(ArchiveBind, Sha256KnownAnswersInAnyPieces) {
    EXPECT_EQ(Sha256Hex({}, 1), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex(Text("abc"), 1), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Bytes two_blocks = Text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq");
    for (size_t piece : {1, 7, 55, 56, 64, 1000}) {
        EXPECT_EQ(Sha256Hex(two_blocks, piece), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")
            << piece;
    }
    EXPECT_EQ(Sha256Hex(Bytes(1000000, 'a'), 4096),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(ArchiveBind, SlotStatesFromTheSectionTable) {
    const struct {
        const char* name;
        Bytes image;
        BindSlotState state;
    } cases[] = {
        {"Filled", bind_image::StandInImage(true), BindSlotState::kFilled},
        {"Empty", bind_image::StandInImage(false), BindSlotState::kEmpty},
        {"OtherSectionName", bind_image::StandInImage(true, {}, ".sfxbinx"), BindSlotState::kMissing},
        {"NoPeImage", Text("MZ but nothing more of a PE image"), BindSlotState::kMissing},
        {"Empty file", {}, BindSlotState::kMissing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = c.image;
        CMFile view;
        uint32_t offset = 0;
        uint8_t slot[kBindSlotSize];
        if (image.empty()) {
            EXPECT_FALSE(view.Open(image.data(), 0));
            continue;
        }
        ASSERT_TRUE(view.Open(image.data(), static_cast<uint32_t>(image.size())));
        EXPECT_EQ(ReadBindSlot(view, offset, slot), c.state);
        if (c.state != BindSlotState::kMissing) EXPECT_EQ(offset, bind_image::kSlotOffset);
    }
    // The slot's own fields: marker, version, value size.
    const Bytes good = bind_image::StandInImage(true);
    uint8_t slot[kBindSlotSize];
    const struct {
        size_t at;
        uint8_t value;
        BindSlotState state;
    } fields[] = {{0, 'v', BindSlotState::kMalformed},  {7, 'D', BindSlotState::kMalformed},
                  {8, 2, BindSlotState::kMalformed},    {12, 20, BindSlotState::kMalformed},
                  {47, 0xA0 + 31, BindSlotState::kFilled}};
    for (const auto& f : fields) {
        std::memcpy(slot, good.data() + bind_image::kSlotOffset, kBindSlotSize);
        slot[f.at] = f.value;
        EXPECT_EQ(ParseBindSlot(slot), f.state) << f.at;
    }
    // A value of zeros but for its last byte is filled.
    std::memcpy(slot, bind_image::StandInImage(false).data() + bind_image::kSlotOffset, kBindSlotSize);
    slot[kBindSlotSize - 1] = 1;
    EXPECT_EQ(ParseBindSlot(slot), BindSlotState::kFilled);
}

// Two sections of the name, or a table that runs past the file: no slot to trust.
TEST(ArchiveBind, SectionTableFaults) {
    Bytes twice = bind_image::StandInImage(true);
    twice[70] = 2;  // a second section header, a copy of the first
    std::memcpy(&twice[88 + 40], &twice[88], 40);
    Bytes short_table = bind_image::StandInImage(true);
    short_table[70] = 40;  // forty sections: the table runs into the slot and past it
    short_table.resize(bind_image::kSlotOffset + kBindSlotSize);
    Bytes far_slot = bind_image::StandInImage(true);
    far_slot[88 + 20 + 2] = 0x10;  // PointerToRawData beyond the end
    for (Bytes* image : {&twice, &short_table, &far_slot}) {
        CMFile view;
        ASSERT_TRUE(view.Open(image->data(), static_cast<uint32_t>(image->size())));
        uint32_t offset = 0;
        uint8_t slot[kBindSlotSize];
        EXPECT_EQ(ReadBindSlot(view, offset, slot), BindSlotState::kMissing);
    }
}

InstallerPlan Plan(const Bytes& stub) {
    InstallerPlan plan;
    plan.stub = stub;
    BuildEntry main;
    main.name = "setup.exe";
    main.data = Pattern(5000, 3);
    BuildEntry other;
    other.name = "data.bin";
    other.data = Pattern(700, 5);
    plan.entries = {main, other};
    plan.method = PackerKind::kZlib;
    return plan;
}

// The slot's value in a built file: SHA-256 of the bytes from the end of the image's
// block to the end of the trailer. Read back from the file as an independent tool would.
std::string SlotValueOf(Bytes& file, uint32_t* slot_offset = nullptr) {
    CMFile view;
    EXPECT_TRUE(view.Open(file.data(), static_cast<uint32_t>(file.size())));
    uint32_t offset = 0;
    uint8_t slot[kBindSlotSize];
    EXPECT_EQ(ReadBindSlot(view, offset, slot), BindSlotState::kFilled);
    if (slot_offset != nullptr) *slot_offset = offset;
    return HexText(slot + kBindValueOffset, kBindValueSize);
}

TEST(ArchiveBind, BuildWritesTheArchiveDigestBeforeSigning) {
    if (!Keys().loaded) GTEST_FAIL() << "test keys missing in " << SFX_TEST_KEY_DIR;
    if (!Keys().compiled_in) GTEST_SKIP() << "the compiled-in keys are not the test keys";
    const BuildKeys keys{&Keys().set0, &Keys().set1};
    Bytes file;
    InstallerMap map;
    InstallerPlan plan = Plan(bind_image::StandInImage(false, Pattern(3000, 9)));
    ASSERT_EQ(BuildInstaller(plan, keys, file, &map), 0u);
    const Bytes archive(file.begin() + map.image_size, file.begin() + map.trailer_end);
    EXPECT_EQ(SlotValueOf(file), Sha256Hex(archive, 4096));

    // The image's own block covers the slot: the image verifies as it is, and not with
    // the slot changed.
    CMFile image;
    ASSERT_TRUE(image.Open(file.data(), map.image_size));
    EXPECT_EQ(VerifyFileWithKeys(VerifyMode::kSigned, image, kCompiledKeySets, nullptr), 0u);
    Bytes changed(file.begin(), file.begin() + map.image_size);
    changed[bind_image::kSlotOffset + kBindValueOffset] ^= 1;
    CMFile changed_view;
    ASSERT_TRUE(changed_view.Open(changed.data(), map.image_size));
    EXPECT_NE(VerifyFileWithKeys(VerifyMode::kSigned, changed_view, kCompiledKeySets, nullptr), 0u);

    // Another payload gives another value: two installers never share a slot.
    Bytes other;
    InstallerPlan other_plan = Plan(bind_image::StandInImage(false, Pattern(3000, 9)));
    other_plan.entries[1].data = Pattern(701, 5);
    ASSERT_EQ(BuildInstaller(other_plan, keys, other), 0u);
    EXPECT_NE(SlotValueOf(other), SlotValueOf(file));

    // A stub that comes with a block (and a slot filled before) is filled and signed anew.
    InstallerPlan again = Plan(Bytes(file.begin(), file.begin() + map.image_size));
    Bytes rebuilt;
    InstallerMap rebuilt_map;
    ASSERT_EQ(BuildInstaller(again, keys, rebuilt, &rebuilt_map), 0u);
    EXPECT_EQ(rebuilt_map.image_size, map.image_size);
    const Bytes rebuilt_archive(rebuilt.begin() + rebuilt_map.image_size, rebuilt.begin() + rebuilt_map.trailer_end);
    EXPECT_EQ(SlotValueOf(rebuilt), Sha256Hex(rebuilt_archive, 4096));
    CMFile opened;
    ASSERT_TRUE(opened.Open(rebuilt.data(), static_cast<uint32_t>(rebuilt.size())));
    CSfxArchive archive_opened;
    EXPECT_EQ(archive_opened.OpenArchive(opened), 0u);
}

TEST(ArchiveBind, StubWithoutASlotIsRefused) {
    if (!Keys().loaded) GTEST_FAIL() << "test keys missing in " << SFX_TEST_KEY_DIR;
    const BuildKeys keys{&Keys().set0, &Keys().set1};
    for (const Bytes& stub : {Text("MZ") + Pattern(3000, 9), bind_image::StandInImage(false, {}, ".sfxbine")}) {
        InstallerPlan plan = Plan(stub);
        Bytes out;
        EXPECT_EQ(BuildInstaller(plan, keys, out), kErrNoBindSlot);
    }
}

// The build on disk fills the slot by the same rule as the one in memory.
TEST(ArchiveBind, StagedBuildWritesTheSameDigest) {
    if (!Keys().loaded) GTEST_FAIL() << "test keys missing in " << SFX_TEST_KEY_DIR;
    if (!Keys().compiled_in) GTEST_SKIP() << "the compiled-in keys are not the test keys";
    const BuildKeys keys{&Keys().set0, &Keys().set1};
    ScratchFolder dir;
    InstallerPlan memory_plan = Plan(bind_image::StandInImage(false, Pattern(3000, 9)));
    StagedPlan staged;
    staged.stub = memory_plan.stub;
    staged.method = PackerKind::kZlib;
    for (size_t i = 0; i < memory_plan.entries.size(); ++i) {
        const std::string input = "in" + std::to_string(i);
        WriteAll(dir.Path() / input, memory_plan.entries[i].data);
        StagedEntry e;
        e.name = memory_plan.entries[i].name;
        e.input = dir.Wide(input);
        e.stored = dir.Wide(input + ".stored");
        ASSERT_EQ(StageEntry(e, PackerKind::kZlib, Keys().set0), 0u);
        staged.entries.push_back(e);
        // The memory build takes the very stored bytes (packing and signing done).
        memory_plan.entries[i].data = ReadAll(dir.Path() / (input + ".stored"));
    }
    InstallerMap map;
    ASSERT_EQ(WriteStagedInstaller(staged, keys, dir.Wide("staged.exe").c_str(), &map), 0u);
    Bytes on_disk = ReadAll(dir.Path() / "staged.exe");
    const Bytes archive(on_disk.begin() + map.image_size, on_disk.begin() + map.trailer_end);
    EXPECT_EQ(SlotValueOf(on_disk), Sha256Hex(archive, 4096));
    CMFile view;
    ASSERT_TRUE(view.Open(on_disk.data(), static_cast<uint32_t>(on_disk.size())));
    CSfxArchive opened;
    OpenReport report;
    EXPECT_EQ(OpenCheckedArchive(opened, view, kCompiledKeySets, OwnBlockPolicy::kSignedOnly, true, &report), 0u);
    EXPECT_EQ(static_cast<int>(report.stage), static_cast<int>(OpenStage::kArchive));
}

}  // namespace
