// Build-date reading, the 180-day rule, the "/inet" addition and the edition test on names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <ctime>
#include <string>

#include "launcher/edition.h"

namespace {

// Sets TZ for the life of the object so that local midnight is a known instant.
class ScopedTimeZone {
public:
    // Copies the old TZ value into a string before changing it, since the pointer from getenv may
    // be invalidated by the next setenv or _putenv.
    explicit ScopedTimeZone(const char* zone) {
        const char* old = std::getenv("TZ");
        had_old_ = old != nullptr;
        if (had_old_) old_ = old;
        Set(zone);
    }
    // Puts back the old value, or removes TZ when there was none, so later tests see the zone they
    // started with.
    ~ScopedTimeZone() { Set(had_old_ ? old_.c_str() : nullptr); }

private:
    // The C library reads TZ only when tzset or _tzset runs, so each change is followed by that
    // call. On Windows, "TZ=" with no value removes the variable.
    static void Set(const char* zone) {
#if defined(_WIN32)
        std::string entry = std::string("TZ=") + (zone ? zone : "");
        _putenv(entry.c_str());
        _tzset();
#else
        if (zone) setenv("TZ", zone, 1); else unsetenv("TZ");
        tzset();
#endif
    }
    bool had_old_ = false;
    std::string old_;
};

constexpr int64_t kNov28of2011Utc = 1322438400; // 2011-11-28 00:00:00 UTC

// The expected value is local midnight in the row's zone. EST5 lies five hours west of UTC, so its
// midnight is 18000 seconds later than UTC's; JST-9 lies nine hours east, so it is 32400 seconds
// earlier. The month must be an exact three-letter name with its capital letter; a lower-case
// month, a spelled-out month, an unknown word or a missing year all give 0. The padded-day row has
// two blanks before the day, the layout of __DATE__ for days below ten.
TEST(EditionBuildDate, ReadsMacroFormAsLocalMidnight) {
    struct Row {
        const char* name;
        const char* zone;
        const char* text;
        int64_t expected;
    } rows[] = {
        {"november", "UTC0", "Nov 28 2011", kNov28of2011Utc},
        {"january_padded_day", "UTC0", "Jan  1 2020", 1577836800},
        {"december", "UTC0", "Dec 31 1999", 946598400},
        {"zone_west_of_utc", "EST5", "Nov 28 2011", kNov28of2011Utc + 5 * 3600},
        {"zone_east_of_utc", "JST-9", "Nov 28 2011", kNov28of2011Utc - 9 * 3600},
        {"unknown_month", "UTC0", "Foo 28 2011", 0},
        {"month_across_table_boundary", "UTC0", "anF 28 2011", 0},
        {"month_written_out", "UTC0", "November 28 2011", 0},
        {"lower_case_month", "UTC0", "nov 28 2011", 0},
        {"missing_year", "UTC0", "Nov 28", 0},
        {"empty", "UTC0", "", 0},
    };
    for (const Row& row : rows) {
        // A new zone for each row, restored at the end of the iteration before the next row sets
        // its own.
        ScopedTimeZone zone(row.zone);
        EXPECT_EQ(BuildDateSeconds(row.text), row.expected) << row.name;
    }
    // A null text gives 0, the same answer as unreadable text.
    EXPECT_EQ(BuildDateSeconds(nullptr), 0);
}

TEST(EditionBuildDate, OwnBuildDateIsReadable) {
    // Whatever BuildDateText returns must parse to a nonzero time; the message prints the text
    // when it does not.
    EXPECT_NE(BuildDateSeconds(BuildDateText()), 0) << BuildDateText();
}

TEST(EditionBuildDate, OutdatedOnlyAfterTheAgeLimit) {
    // UTC, so the build date reads as exactly kNov28of2011Utc and the limit is that plus 15552000
    // seconds.
    ScopedTimeZone zone("UTC0");
    // The limit is exclusive: at limit the build is still fresh and only limit + 1 is outdated. A
    // date that cannot be read gives 0 and is never outdated, however late now is.
    const int64_t limit = kNov28of2011Utc + 180LL * 86400;
    struct Row {
        const char* name;
        const char* date;
        int64_t now;
        bool outdated;
    } rows[] = {
        {"at_build_time", "Nov 28 2011", kNov28of2011Utc, false},
        {"before_build_time", "Nov 28 2011", kNov28of2011Utc - 1, false},
        {"one_second_before_limit", "Nov 28 2011", limit - 1, false},
        {"exactly_at_limit", "Nov 28 2011", limit, false},
        {"one_second_after_limit", "Nov 28 2011", limit + 1, true},
        {"years_later", "Nov 28 2011", limit + 10LL * 365 * 86400, true},
        {"unreadable_date_never_outdated", "Xyz 28 2011", limit + 1, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsBuildOutdated(row.date, row.now), row.outdated) << row.name;
    }
    EXPECT_EQ(kBuildAgeLimitSeconds, 180LL * 86400);
}

// " /inet" is added at the end, after a blank, only when the build is outdated and the line holds
// "/GetEdition:" with this case and the colon, even inside quotes. The return value, which says
// whether the window closes, is true in exactly the rows where the text is added.
TEST(EditionRules, AppendsInetForGetEditionWhenOutdated) {
    struct Row {
        const char* name;
        const wchar_t* command_line;
        bool outdated;
        const wchar_t* expected;
        bool closes_window;
    } rows[] = {
        {"outdated_with_option", L"/a /GetEdition:pro /b", true, L"/a /GetEdition:pro /b /inet", true},
        {"after_spawnfordeleter", L"/GetEdition:x /spawnfordeleter", true, L"/GetEdition:x /spawnfordeleter /inet", true},
        {"option_inside_quotes", L"\"C:\\x/GetEdition:\\y\"", true, L"\"C:\\x/GetEdition:\\y\" /inet", true},
        {"outdated_without_option", L"/a /b", true, L"/a /b", false},
        {"option_in_other_case", L"/getedition:pro", true, L"/getedition:pro", false},
        {"option_without_colon", L"/GetEdition pro", true, L"/GetEdition pro", false},
        {"fresh_build_with_option", L"/GetEdition:pro", false, L"/GetEdition:pro", false},
        {"empty_command_line", L"", true, L"", false},
    };
    for (const Row& row : rows) {
        // A copy, because ApplyEditionRules changes the line in place.
        std::wstring command_line = row.command_line;
        EXPECT_EQ(ApplyEditionRules(command_line, row.outdated), row.closes_window) << row.name;
        EXPECT_EQ(command_line, row.expected) << row.name;
    }
}

// The whole name must match, ignoring case: an extra suffix, a missing extension or a leading
// character each give false, and so does null.
TEST(EditionTest, ConsultingEditionsIgnoreCase) {
    struct Row {
        const wchar_t* name;
        bool consults;
    } rows[] = {
        {L"prod-kto.qjz", true},
        {L"prod-rmn.qjz", true},
        {L"PROD-RMN.QJZ", true},
        {L"Prod-Kto.Qjz", true},
        {L"prod-abc.qjz", false},
        {L"prod-kto.qjz.bak", false},
        {L"prod-kto", false},
        {L"xprod-kto.qjz", false},
        {L"", false},
    };
    for (const Row& row : rows) {
        // Narrows each wide character to a char only for the failure message, which is enough for
        // these ASCII names.
        EXPECT_EQ(IsConsultingEdition(row.name), row.consults) << std::string(row.name, row.name + std::wcslen(row.name));
    }
    EXPECT_FALSE(IsConsultingEdition(nullptr));
}

TEST(EditionTest, CaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_TRUE(EqualsIgnoringCase(L"VE_PRO", L"ve_pro"));
    EXPECT_TRUE(EqualsIgnoringCase(L"", L""));
    EXPECT_FALSE(EqualsIgnoringCase(L"kto", L"kt"));
    EXPECT_FALSE(EqualsIgnoringCase(L"kt", L"kto"));
    // '@' and '`' sit next to the letters in ASCII; folding them would be a fault.
    EXPECT_FALSE(EqualsIgnoringCase(L"@", L"`"));
    // Letters outside ASCII are not folded, so an upper-case and a lower-case accented letter stay
    // different.
    EXPECT_FALSE(EqualsIgnoringCase(L"\u00C9", L"\u00E9"));
    // A null against a non-null string compares unequal rather than failing.
    EXPECT_FALSE(EqualsIgnoringCase(L"kto", nullptr));
}

} // namespace
