// The run's stages over fake platform operations: their order, the exit codes, the
// reports, when the progress window closes and which folder is cleaned up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/out_of_memory.h"
#include "launcher/run_sequence.h"

namespace {

constexpr wchar_t kLaunch[] = L"W\\velmo.setup";
constexpr wchar_t kProductCopy[] = L"P\\Setup\\Sfx\\velmo.setup";

struct Start {
    SfxResult result;
    uint32_t status;
};

// One run: what the fake platform gives, and what the run must do with it.
struct Scenario {
    std::string name;
    std::wstring line;
    SfxResult folder = kOk, archive = kOk, main = kOk, files = kOk;
    ProductDecision::Kind product = ProductDecision::Kind::kNone;
    bool outdated = false;
    std::vector<Start> starts{{kOk, 0}};
    RelaunchOutcome relaunch;
    bool slot_matches = true;
    FileIdMatch mapped = FileIdMatch::kSame;
    // Expected: the operations in order, the exit code, the texts shown, and the
    // launch file and command line of the last start (when not empty).
    std::string events;
    SfxResult code = kOk;
    std::vector<std::wstring> shown;
    std::wstring started;

    Scenario(const char* n, const wchar_t* l) : name(n), line(l) {}
    Scenario& Folder(SfxResult r) { folder = r; return *this; }
    Scenario& Archive(SfxResult r) { archive = r; return *this; }
    Scenario& Main(SfxResult r) { main = r; return *this; }
    Scenario& Files(SfxResult r) { files = r; return *this; }
    Scenario& Product(ProductDecision::Kind k) { product = k; return *this; }
    Scenario& Outdated() { outdated = true; return *this; }
    Scenario& Starts(std::vector<Start> s) { starts = std::move(s); return *this; }
    Scenario& Relaunch(bool copied, SfxResult c) { relaunch = RelaunchOutcome{copied, c}; return *this; }
    Scenario& Image(bool slot, FileIdMatch file) { slot_matches = slot; mapped = file; return *this; }
    Scenario& Expect(const char* e, SfxResult c) { events = e; code = c; return *this; }
    Scenario& Shows(std::vector<std::wstring> s) { shown = std::move(s); return *this; }
    Scenario& Started(const std::wstring& s) { started = s; return *this; }
};

std::wstring Report(SfxResult code, RunStep step) { return FormatErrorReport(code, step); }

// The fake platform: records each operation as a word.
class FakeRun : public RunOps {
public:
    explicit FakeRun(const Scenario& s) : s_(s) {}
    std::string events;
    std::vector<std::wstring> shown;
    std::wstring started;  // launch file and command line of the last start

    void InitControls() override { Note("controls"); }
    void StartProgress() override { Note("window"); }
    void CloseProgress() override { Note("close"); }
    void OpenOwnFile() override { Note("own"); }
    Status CreateWorkFolder() override { return Note("folder"), s_.folder; }
    RelaunchOutcome Relaunch(const StartedFn& on_started) override {
        Note("relaunch");
        if (s_.relaunch.copied && s_.relaunch.code == kOk) on_started();
        return s_.relaunch;
    }
    void RemoveWorkFolder() override { Note("remove"); }
    Status OpenArchive() override { return Note("archive"), s_.archive; }
    bool ImageSlotMatchesOwnFile() override { return Note("slot"), s_.slot_matches; }
    FileIdMatch ImageFileMatchesOwnFile() override { return s_.mapped; }
    Status ExtractMain() override { return Note("main"), s_.main; }
    Status ExtractFiles() override { return Note("files"), s_.files; }
    StartPlan PrepareStart() override {
        Note("prepare");
        return StartPlan{kLaunch, s_.line};
    }
    ProductDecision ConsultProduct(const std::wstring& launch_file) override {
        Note("consult");
        EXPECT_EQ(launch_file, kLaunch) << s_.name;
        ProductDecision d;
        d.kind = s_.product;
        if (s_.product == ProductDecision::Kind::kRefused) d.status = kSfxProductUpdating;
        if (s_.product == ProductDecision::Kind::kTakeOver) d.launch_file = kProductCopy;
        return d;
    }
    bool BuildOutdated() override { return s_.outdated; }
    // A start that succeeds reports itself started before the program runs.
    Status Spawn(const StartPlan& plan, const StartedFn& on_started, uint32_t& status) override {
        Note("spawn");
        const Start start = s_.starts.at(starts_++);
        status = start.status;
        started = plan.launch_file + L"|" + plan.command_line;
        if (start.result == kOk) on_started();
        return start.result;
    }
    void DeleteLaunchFile(const StartPlan&) override { Note("delete"); }
    void Show(const std::wstring& text) override {
        Note("show");
        shown.push_back(text);
    }

private:
    void Note(const char* word) {
        if (!events.empty()) events += ' ';
        events += word;
    }
    const Scenario& s_;
    size_t starts_ = 0;
};

TEST(LauncherRunSequence, StagesCodesReportsAndCleanUp) {
    const std::wstring updating = kProductUpdatingMessage;
    const Scenario rows[] = {
        Scenario("archive does not open", L"")
            .Archive(kErrFileInvalid)
            .Expect("controls window own folder archive close show remove", kErrFileInvalid)
            .Shows({Report(kErrFileInvalid, RunStep::kOpenArchive)}),
        Scenario("archive does not open, silent", L"/silent")
            .Archive(kErrFileInvalid)
            .Expect("controls own folder archive close remove", kErrFileInvalid),
        Scenario("archive does not open, installer codes", L"/msi")
            .Archive(kErrFileInvalid)
            .Expect("controls own folder archive close show remove", kMsiInstallFailure)
            .Shows({Report(kErrFileInvalid, RunStep::kOpenArchive)}),
        // The image's slot differs from the held file's, or the system names another file
        // as the image's: refused at the archive stage. A file the system cannot name
        // leaves the slot to decide.
        Scenario("the image's slot is not the held file's", L"")
            .Image(false, FileIdMatch::kSame)
            .Expect("controls window own folder archive slot close show remove", kErrFileInvalid)
            .Shows({Report(kErrFileInvalid, RunStep::kOpenArchive)}),
        Scenario("the image was mapped from another file", L"")
            .Image(true, FileIdMatch::kDifferent)
            .Expect("controls window own folder archive slot close show remove", kErrFileInvalid)
            .Shows({Report(kErrFileInvalid, RunStep::kOpenArchive)}),
        Scenario("the image's file cannot be named", L"/a")
            .Image(true, FileIdMatch::kUnknown)
            .Expect("controls window own folder archive slot main files prepare consult spawn close delete close remove", 0),
        Scenario("no working folder: the main program cannot be made", L"")
            .Folder(183)
            .Expect("controls window own folder archive slot close show", kErrCannotMake)
            .Shows({Report(kErrCannotMake, RunStep::kExtractMain)}),
        Scenario("main program does not unpack", L"")
            .Main(kErrFileInvalid)
            .Expect("controls window own folder archive slot main close show remove", kErrFileInvalid)
            .Shows({Report(kErrFileInvalid, RunStep::kExtractMain)}),
        Scenario("a file does not extract", L"")
            .Files(112)
            .Expect("controls window own folder archive slot main files close show remove", 112)
            .Shows({Report(112, RunStep::kExtractFiles)}),
        Scenario("one ordinary start", L"/a")
            .Expect("controls window own folder archive slot main files prepare consult spawn close delete close remove", 0)
            .Started(std::wstring(kLaunch) + L"|/a"),
        Scenario("the main program's exit code is the run's", L"")
            .Starts({{kOk, 7}})
            .Expect("controls window own folder archive slot main files prepare consult spawn close delete close remove", 7),
        Scenario("started again while asked", L"")
            .Starts({{kOk, kSfxRunAgain}, {kOk, 0}})
            .Expect("controls window own folder archive slot main files prepare consult spawn close delete spawn close delete "
                    "close remove", 0),
        Scenario("the start fails", L"")
            .Starts({{2, 0}})
            .Expect("controls window own folder archive slot main files prepare consult spawn delete close show remove", 2)
            .Shows({Report(2, RunStep::kSpawn)}),
        Scenario("the product refuses: its message only", L"")
            .Product(ProductDecision::Kind::kRefused)
            .Expect("controls window own folder archive slot main files prepare consult close show close remove",
                    kSfxProductUpdating)
            .Shows({updating}),
        Scenario("the product refuses, silent", L"/silent")
            .Product(ProductDecision::Kind::kRefused)
            .Expect("controls own folder archive slot main files prepare consult close close remove", kSfxProductUpdating),
        Scenario("the product refuses, installer codes", L"/msi")
            .Product(ProductDecision::Kind::kRefused)
            .Expect("controls own folder archive slot main files prepare consult close show close remove", kMsiInstallFailure)
            .Shows({updating}),
        Scenario("the product takes the launch file over", L"/a")
            .Product(ProductDecision::Kind::kTakeOver)
            .Expect("controls window own folder archive slot main files prepare consult spawn close delete close remove", 0)
            .Started(std::wstring(kProductCopy) + L"|/a /spawnfordeleter"),
        Scenario("outdated build asked for its edition", L"/GetEdition:pro")
            .Outdated()
            .Expect("controls window own folder archive slot main files prepare consult close spawn close delete close remove",
                    0)
            .Started(std::wstring(kLaunch) + L"|/GetEdition:pro /inet"),
        Scenario("outdated build, product takes over", L"/GetEdition:pro")
            .Outdated()
            .Product(ProductDecision::Kind::kTakeOver)
            .Expect("controls window own folder archive slot main files prepare consult close spawn close delete close remove",
                    0)
            .Started(std::wstring(kProductCopy) + L"|/GetEdition:pro /spawnfordeleter /inet"),
        Scenario("autorun: the copy runs the whole run", L"/Autorun /x")
            .Relaunch(true, kOk)
            .Expect("controls window own folder archive slot relaunch close remove close", 0),
        Scenario("autorun: the copy does not start", L"/Autorun /x")
            .Relaunch(true, 2)
            .Expect("controls window own folder archive slot relaunch remove close", 2),
        // Nothing is copied from a file that fails its check: refused like any other run.
        Scenario("autorun: the own file fails its check", L"/Autorun /msi")
            .Archive(kErrFileInvalid)
            .Relaunch(true, kOk)
            .Expect("controls own folder archive close show remove", kMsiInstallFailure)
            .Shows({Report(kErrFileInvalid, RunStep::kOpenArchive)}),
        Scenario("autorun: the image is not the held file's", L"/Autorun")
            .Image(false, FileIdMatch::kSame)
            .Relaunch(true, kOk)
            .Expect("controls window own folder archive slot close show remove", kErrFileInvalid)
            .Shows({Report(kErrFileInvalid, RunStep::kOpenArchive)}),
        Scenario("autorun: no copy made, the run goes on", L"/Autorun")
            .Relaunch(false, 0)
            .Expect("controls window own folder archive slot relaunch main files prepare consult spawn close delete close "
                    "remove", 0),
        Scenario("autorun without a working folder", L"/Autorun")
            .Folder(5)
            .Expect("controls window own folder archive slot close show", kErrCannotMake)
            .Shows({Report(kErrCannotMake, RunStep::kExtractMain)}),
    };
    for (const Scenario& row : rows) {
        FakeRun fake(row);
        const uint32_t code = RunSequence(row.line.c_str(), fake);
        EXPECT_EQ(fake.events, row.events) << row.name;
        EXPECT_EQ(code, row.code) << row.name;
        EXPECT_EQ(fake.shown, row.shown) << row.name;
        if (!row.started.empty()) EXPECT_EQ(fake.started, row.started) << row.name;
    }
}


// Memory runs out inside a stage, where the program's allocator calls
// EndRunOutOfMemory() and ends the process with its code: the window closes, the one
// report names the stage under way with code 8, the working folder goes. A failure
// while that end is under way, or outside a run, reports nothing more.
class OutOfMemoryRun : public FakeRun {
public:
    OutOfMemoryRun(const Scenario& s, RunStep at) : FakeRun(s), at_(at) {}
    uint32_t ended = 0;        // the code EndRunOutOfMemory gave
    uint32_t ended_again = 0;  // the code of a second failure during the end
    std::string events_at_end;

    Status OpenArchive() override { return Stage(RunStep::kOpenArchive, FakeRun::OpenArchive()); }
    Status ExtractMain() override { return Stage(RunStep::kExtractMain, FakeRun::ExtractMain()); }
    Status ExtractFiles() override { return Stage(RunStep::kExtractFiles, FakeRun::ExtractFiles()); }
    StartPlan PrepareStart() override {
        StartPlan plan = FakeRun::PrepareStart();
        static_cast<void>(Stage(RunStep::kSpawn, kOk));  // only the moment matters here
        return plan;
    }
    // Memory runs out again while the report is up.
    void Show(const std::wstring& text) override {
        FakeRun::Show(text);
        if (ending_) ended_again = EndRunOutOfMemory();
    }

private:
    Status Stage(RunStep step, Status result) {
        if (step != at_ || ended != 0) return result;
        ending_ = true;
        ended = EndRunOutOfMemory();
        ending_ = false;
        events_at_end = events;
        // The process ends here in the program; the fake carries on with an error so
        // that the sequence winds up (and must not report again).
        return kErrNotEnoughMemory;
    }
    RunStep at_;
    bool ending_ = false;
};

TEST(LauncherRunSequence, OutOfMemoryEndsTheStepUnderWay) {
    struct Row {
        const wchar_t* line;
        RunStep at;
        const char* events;  // up to and including the end's own operations
        uint32_t code;
        bool shown;
    } rows[] = {
        {L"", RunStep::kOpenArchive, "controls window own folder archive close show remove", kErrNotEnoughMemory, true},
        {L"", RunStep::kExtractMain, "controls window own folder archive slot main close show remove", kErrNotEnoughMemory, true},
        {L"", RunStep::kExtractFiles, "controls window own folder archive slot main files close show remove", kErrNotEnoughMemory,
         true},
        {L"", RunStep::kSpawn, "controls window own folder archive slot main files prepare close show remove", kErrNotEnoughMemory,
         true},
        {L"/msi", RunStep::kExtractFiles, "controls own folder archive slot main files close show remove", kMsiInstallFailure,
         true},
        {L"/silent", RunStep::kExtractFiles, "controls own folder archive slot main files close remove", kErrNotEnoughMemory, false},
    };
    for (const Row& row : rows) {
        const Scenario scenario("out of memory", row.line);
        OutOfMemoryRun fake(scenario, row.at);
        static_cast<void>(RunSequence(row.line, fake));  // the program never returns from the end
        const std::string where = std::string("step ") + std::to_string(static_cast<int>(row.at)) + (row.line[0] ? " with options" : "");
        EXPECT_EQ(fake.events_at_end, row.events) << where;
        EXPECT_EQ(fake.ended, row.code) << where;
        ASSERT_FALSE(fake.shown.empty() && row.shown) << where;
        if (row.shown) EXPECT_EQ(fake.shown.front(), FormatErrorReport(kErrNotEnoughMemory, row.at)) << where;
        // A failure while the report is up gives the same code and nothing more
        // (events_at_end holds one "show").
        if (row.shown) EXPECT_EQ(fake.ended_again, row.code) << where;
    }
    // Outside a run there is nothing to report or remove: only the code.
    EXPECT_EQ(EndRunOutOfMemory(), kErrNotEnoughMemory);
}

}  // namespace
