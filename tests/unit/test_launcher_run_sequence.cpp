// The run's stages over fake platform operations: their order, the exit codes, the
// reports, when the progress window closes and which folder is cleaned up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    ProductDecision::Kind product = ProductDecision::kNone;
    bool outdated = false;
    std::vector<Start> starts{{kOk, 0}};
    RelaunchOutcome relaunch;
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
    Scenario& Expect(const char* e, SfxResult c) { events = e; code = c; return *this; }
    Scenario& Shows(std::vector<std::wstring> s) { shown = std::move(s); return *this; }
    Scenario& Started(const std::wstring& s) { started = s; return *this; }
};

std::wstring Report(SfxResult code, RunStep step) { return FormatErrorReport(code, step); }

// The fake platform: records each operation as a word.
struct FakeRun {
    const Scenario& s;
    std::string events;
    std::vector<std::wstring> shown;
    std::wstring started;
    size_t starts = 0;

    void Note(const char* word) { events += events.empty() ? word : std::string(" ") + word; }

    RunOps Ops() {
        RunOps ops;
        ops.init_controls = [this]() { Note("controls"); };
        ops.start_progress = [this]() { Note("window"); };
        ops.close_progress = [this]() { Note("close"); };
        ops.open_own_file = [this]() { Note("own"); };
        ops.create_work_folder = [this]() { Note("folder"); return s.folder; };
        ops.relaunch = [this](const StartedFn& on_started) {
            Note("relaunch");
            if (s.relaunch.copied && s.relaunch.code == kOk) on_started();
            return s.relaunch;
        };
        ops.remove_work_folder = [this]() { Note("remove"); };
        ops.open_archive = [this]() { Note("archive"); return s.archive; };
        ops.extract_main = [this]() { Note("main"); return s.main; };
        ops.extract_files = [this]() { Note("files"); return s.files; };
        ops.prepare_start = [this]() {
            Note("prepare");
            return StartPlan{kLaunch, s.line};
        };
        ops.consult_product = [this](const std::wstring& launch_file) {
            Note("consult");
            EXPECT_EQ(launch_file, kLaunch) << s.name;
            ProductDecision d;
            d.kind = s.product;
            if (s.product == ProductDecision::kRefused) d.status = kSfxProductUpdating;
            if (s.product == ProductDecision::kTakeOver) d.launch_file = kProductCopy;
            return d;
        };
        ops.build_outdated = [this]() { return s.outdated; };
        ops.spawn = [this](const StartPlan& plan, const StartedFn& on_started, uint32_t& status) {
            Note("spawn");
            const Start start = s.starts.at(starts++);
            status = start.status;
            started = plan.launch_file + L"|" + plan.command_line;
            if (start.result == kOk) on_started();
            return start.result;
        };
        ops.delete_launch_file = [this](const StartPlan&) { Note("delete"); };
        ops.show = [this](const std::wstring& text) {
            Note("show");
            shown.push_back(text);
        };
        return ops;
    }
};

TEST(LauncherRunSequence, StagesCodesReportsAndCleanUp) {
    const std::wstring updating = kProductUpdatingMessage;
    const Scenario rows[] = {
        Scenario("archive does not open", L"")
            .Archive(kErrFileInvalid)
            .Expect("controls window own folder archive close show remove", kErrFileInvalid)
            .Shows({Report(kErrFileInvalid, StepOpenArchive)}),
        Scenario("archive does not open, silent", L"/silent")
            .Archive(kErrFileInvalid)
            .Expect("controls own folder archive close remove", kErrFileInvalid),
        Scenario("archive does not open, installer codes", L"/msi")
            .Archive(kErrFileInvalid)
            .Expect("controls own folder archive close show remove", kMsiInstallFailure)
            .Shows({Report(kErrFileInvalid, StepOpenArchive)}),
        Scenario("no working folder: the main program cannot be made", L"")
            .Folder(183)
            .Expect("controls window own folder archive close show", kErrCannotMake)
            .Shows({Report(kErrCannotMake, StepExtractMain)}),
        Scenario("main program does not unpack", L"")
            .Main(kErrFileInvalid)
            .Expect("controls window own folder archive main close show remove", kErrFileInvalid)
            .Shows({Report(kErrFileInvalid, StepExtractMain)}),
        Scenario("a file does not extract", L"")
            .Files(112)
            .Expect("controls window own folder archive main files close show remove", 112)
            .Shows({Report(112, StepExtractFiles)}),
        Scenario("one ordinary start", L"/a")
            .Expect("controls window own folder archive main files prepare consult spawn close delete close remove", 0)
            .Started(std::wstring(kLaunch) + L"|/a"),
        Scenario("the main program's exit code is the run's", L"")
            .Starts({{kOk, 7}})
            .Expect("controls window own folder archive main files prepare consult spawn close delete close remove", 7),
        Scenario("started again while asked", L"")
            .Starts({{kOk, kSfxRunAgain}, {kOk, 0}})
            .Expect("controls window own folder archive main files prepare consult spawn close delete spawn close delete "
                    "close remove", 0),
        Scenario("the start fails", L"")
            .Starts({{2, 0}})
            .Expect("controls window own folder archive main files prepare consult spawn delete close show remove", 2)
            .Shows({Report(2, StepSpawn)}),
        Scenario("the product refuses: its message only", L"")
            .Product(ProductDecision::kRefused)
            .Expect("controls window own folder archive main files prepare consult close show close remove",
                    kSfxProductUpdating)
            .Shows({updating}),
        Scenario("the product refuses, silent", L"/silent")
            .Product(ProductDecision::kRefused)
            .Expect("controls own folder archive main files prepare consult close close remove", kSfxProductUpdating),
        Scenario("the product refuses, installer codes", L"/msi")
            .Product(ProductDecision::kRefused)
            .Expect("controls own folder archive main files prepare consult close show close remove", kMsiInstallFailure)
            .Shows({updating}),
        Scenario("the product takes the launch file over", L"/a")
            .Product(ProductDecision::kTakeOver)
            .Expect("controls window own folder archive main files prepare consult spawn close delete close remove", 0)
            .Started(std::wstring(kProductCopy) + L"|/a /spawnfordeleter"),
        Scenario("outdated build asked for its edition", L"/GetEdition:pro")
            .Outdated()
            .Expect("controls window own folder archive main files prepare consult close spawn close delete close remove",
                    0)
            .Started(std::wstring(kLaunch) + L"|/GetEdition:pro /inet"),
        Scenario("outdated build, product takes over", L"/GetEdition:pro")
            .Outdated()
            .Product(ProductDecision::kTakeOver)
            .Expect("controls window own folder archive main files prepare consult close spawn close delete close remove",
                    0)
            .Started(std::wstring(kProductCopy) + L"|/GetEdition:pro /spawnfordeleter /inet"),
        Scenario("autorun: the copy runs the whole run", L"/Autorun /x")
            .Relaunch(true, kOk)
            .Expect("controls window own folder relaunch close remove close", 0),
        Scenario("autorun: the copy does not start", L"/Autorun /x")
            .Relaunch(true, 2)
            .Expect("controls window own folder relaunch remove close", 2),
        Scenario("autorun: no copy made, the run goes on", L"/Autorun")
            .Relaunch(false, 0)
            .Expect("controls window own folder relaunch archive main files prepare consult spawn close delete close "
                    "remove", 0),
        Scenario("autorun without a working folder", L"/Autorun")
            .Folder(5)
            .Expect("controls window own folder archive close show", kErrCannotMake)
            .Shows({Report(kErrCannotMake, StepExtractMain)}),
    };
    for (const Scenario& row : rows) {
        FakeRun fake{row};
        const uint32_t code = RunSequence(row.line.c_str(), fake.Ops());
        EXPECT_EQ(fake.events, row.events) << row.name;
        EXPECT_EQ(code, row.code) << row.name;
        EXPECT_EQ(fake.shown, row.shown) << row.name;
        if (!row.started.empty()) EXPECT_EQ(fake.started, row.started) << row.name;
    }
}

}  // namespace
