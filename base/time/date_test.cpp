#include "base/time/date.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/shell_command.h"
#include "platform/platform.h"

namespace {

// Sets TZ for the life of the scope, with the C library told at both ends.
struct zone_scope {
    struct tell_at_end {
        ~tell_at_end() { tzset(); }
    } tell; // destroyed last, once TZ is back
    test_support::scoped_env zone;
    explicit zone_scope(const std::string &name) : zone("TZ", name.c_str()) { tzset(); }
};

// 2026-03-15 12:00:00 UTC, a Sunday.
constexpr unsigned long sunday_noon = 1773576000;

std::string utc_iso(unsigned long seconds)
{
    const char *text = date_format(seconds, 0, date_mode_iso);
    return text ? std::string(text).substr(0, 19) : "(none)";
}

std::string canonical(const char *text)
{
    char buffer[64];
    if (date_parse_to_text(text, buffer, sizeof(buffer)))
        return "(fails)";
    return buffer;
}

// Output of a shell command with the trailing newline removed, or a text
// starting with "error" when the command fails.
std::string run_command(const std::string &command)
{
    test_support::shell_result run = test_support::run_shell(command);
    std::string output = run.output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return run.status == 0 ? output : "error: " + output;
}

bool gnu_date_present()
{
    static const bool present =
        run_command("date --version 2>/dev/null").find("GNU coreutils") != std::string::npos;
    return present;
}

// GNU date with the given zone and arguments (single-quoted by the caller).
std::string gnu_date(const std::string &zone, const std::string &arguments)
{
    return run_command("LC_ALL=C TZ='" + zone + "' date " + arguments + " 2>&1");
}

std::string quoted(const std::string &text)
{
    EXPECT_EQ(text.find('\''), std::string::npos);
    return "'" + text + "'";
}

// ---------------------------------------------------------------------------
// Calendar arithmetic and word matching.

TEST(DateTmToSeconds, FieldsAndRange)
{
    struct row {
        int year, month, day, hour, minute, second;
        int64_t expected;
    };
    const row rows[] = {
        {70, 0, 1, 0, 0, 0, 0},
        {70, 0, 1, 23, 59, 60, 86400},       // a leap second runs into the next day
        {72, 2, 1, 0, 0, 0, 68256000},       // the day after 1972-02-29
        {100, 1, 29, 12, 0, 0, 951825600},   // 2000 is a leap year
        {100, 2, 1, 0, 0, 0, 951868800},
        {104, 1, 29, 0, 0, 0, 1078012800},   // 2004-02-29
        {105, 1, 29, 0, 0, 0, -1},           // no such day: 2005 is no leap year
        {100, 1, 30, 0, 0, 0, -1},
        {126, 3, 31, 0, 0, 0, -1},           // April has 30 days
        {126, 10, 31, 0, 0, 0, -1},          // November too
        {126, 11, 31, 0, 0, 0, 1798675200},  // December 31
        {199, 11, 31, 23, 59, 59, 4102444799},
        {69, 11, 31, 23, 59, 59, -1},        // before 1970
        {200, 0, 1, 0, 0, 0, -1},            // 2100
        {126, 12, 1, 0, 0, 0, -1},           // month out of range
        {126, -1, 1, 0, 0, 0, -1},
        {126, 2, -1, 12, 0, 0, -1},          // day unknown
        {126, 2, 0, 12, 0, 0, -1},
        {126, 2, 1, -1, 0, 0, -1},           // time of day unknown
        {126, 2, 1, 12, -1, 0, -1},
        {126, 2, 1, 12, 0, -1, -1},
    };
    for (const row &r : rows) {
        struct tm parts {};
        parts.tm_year = r.year;
        parts.tm_mon = r.month;
        parts.tm_mday = r.day;
        parts.tm_hour = r.hour;
        parts.tm_min = r.minute;
        parts.tm_sec = r.second;
        EXPECT_EQ(date_tm_to_seconds(&parts), r.expected)
            << r.year + 1900 << "-" << r.month + 1 << "-" << r.day;
    }
}

TEST(DateTmToSeconds, AgreesWithTheUtcBreakdownAcrossTheRange)
{
    for (int64_t t = 0; t <= 4102444799; t += 86400 * 5 + 3671) {
        struct tm parts;
        ASSERT_NE(compat_utc_time_parts(t, &parts), nullptr);
        ASSERT_EQ(date_tm_to_seconds(&parts), t);
    }
}

TEST(DateMatchWord, Table)
{
    struct row {
        const char *text, *word;
        int expected;
    };
    const row rows[] = {
        {"Mar", "March", 3},        {"march", "MARCH", 5},    {"March 5", "March", 5},
        {"Mar, 2026", "March", 3},  {"Ma", "March", 2},       {"Marchx", "March", 0},
        {"Mar15", "March", 0},      {"Mxy", "March", 0},      {"M-1", "March", 1},
        {"", "March", 0},           {"pm", "PM", 2},          {"pmx", "PM", 0},
        {"GMT+1", "GMT", 3},
    };
    for (const row &r : rows)
        EXPECT_EQ(date_match_word(r.text, r.word), r.expected) << r.text << " / " << r.word;
}

// ---------------------------------------------------------------------------
// Strict parsing.

TEST(DateParseStrict, ReadsTheFieldsInManyOrders)
{
    zone_scope utc("UTC");
    struct row {
        const char *text;
        const char *expected; // canonical text, or "(fails)"
    };
    const row rows[] = {
        {"2026-03-01 10:20:30 +0100", "1772356830 +0100"},
        {"2026-03-01T10:20:30Z", "1772360430 +0000"},
        {"Sun, 01 Mar 2026 10:20:30 -0930", "1772394630 -0930"},
        {"Mar 1 10:20:30 2026 +0100", "1772356830 +0100"},
        {"10:20:30 1 March 2026 EST", "1772378430 -0500"},
        {"Sunday 1 Mar 2026 10:20:30 EDT", "1772374830 -0400"},
        {"Sun 1 Mar 2026 10:20:30 CEST", "1772353230 +0200"},
        {"1 Mar 2026 10:20:30 UT", "1772360430 +0000"},
        {"1 Mar 2026 10:20:30 gmt", "1772360430 +0000"},
        {"1 Mar 2026 10:20", "1772360400 +0000"},               // seconds default to 0
        {"1 Mar 2026 10:20:60", "1772360460 +0000"},            // a leap second
        {"1 Mar 2026 24:00:00", "1772409600 +0000"},
        {"1 Mar 2026 25:00:00", "(fails)"},                     // times out of range
        {"1 Mar 2026 23:60:00", "(fails)"},
        {"1 Mar 2026 23:59:61", "(fails)"},
        {"1 Mar 2026 99:10", "(fails)"},
        {"1 Mar 2026 25:00:00 10:20:30", "(fails)"},            // ... not mended by a later one
        {"30 Feb 2026 10:00:00", "(fails)"},                    // days that do not exist
        {"Feb 29 2026 10:00:00", "(fails)"},
        {"Feb 29 2024 10:00:00", "1709200800 +0000"},           // ... but in a leap year
        {"2026-04-31 10:00:00", "(fails)"},
        {"31.04.2026 10:00:00", "(fails)"},
        {"04/31/2026 10:00:00", "(fails)"},
        {"2026-02-30 10:00:00 +0000 Mar 1", "(fails)"},         // ... not mended by a later date
        {"2026-13-13 10:00:00", "(fails)"},                     // no order gives a date
        {"2026-01-00 10:00:00", "(fails)"},
        {"2026-00-10 10:00:00", "(fails)"},
        {"1 Mar 2026 10:20:30 PM", "1772403630 +0000"},
        {"1 Mar 2026 12:20:30 am", "1772324430 +0000"},
        {"1 Mar 2026 10:20:30 0100", "1772356830 +0100"},       // 4 digits up to 1400: a zone
        {"1 Mar 2026 10:20:30 +0100 0200", "1772356830 +0100"}, // ... only when none is set
        {"1 Mar 2026 10:20:30 +0100 EST", "1772356830 +0100"},  // names do not override
        {"1 Mar 2026 10:20:30 EST +0100", "1772356830 +0100"},  // numbers do
        {"1 Mar 2026 10:20:30 -0175", "1772360430 +0000"},      // minutes above 59: no zone
        {"1 Mar 2026 10:20:30 +01", "1772360430 +0000"},        // too few digits: no zone
        {"1 Mar 2026 10:20:30 +9959", "1772000490 +9959"},      // hours of two digits at most
        {"1 Mar 2026 10:20:30 +10000", "1772360430 +0000"},     // ... as the date text holds
        {"1 Mar 2026 10:20:30 -999959", "1772360430 +0000"},
        {"1 Mar 2026 10:20:30\n+0500", "1772360430 +0000"},     // a newline ends the text
        {"01.02.2026 10:00:00", "1769940000 +0000"},            // dotted: day-month-year
        {"01/02/2026 10:00:00", "1767348000 +0000"},            // slashed: month-day-year
        {"13/02/2026 10:00:00", "1770976800 +0000"},            // ... day-month-year when not a month
        {"02.13.2026 10:00:00", "1770976800 +0000"},            // ... and the dotted fallback
        {"2026.03.01 10:00:00", "1772359200 +0000"},            // year first
        {"2026-13-02 10:00:00", "1770976800 +0000"},            // year-day-month
        {"99-12-31 23:59:59", "946684799 +0000"},
        {"01/02/99 10:00:00", "915271200 +0000"},               // two-digit years 70-99
        {"01/02/70 10:00:00", "122400 +0000"},
        {"01/02/05 10:00:00", "1104660000 +0000"},              // ... and 00-37
        {"1 Mar 99 10:00:00", "920282400 +0000"},
        {"1 Mar 05 10:00:00", "1109671200 +0000"},
        {"1 Mar 50 10:00:00", "(fails)"},                       // 38-69 are no years
        {"01/02/50 10:00:00", "(fails)"},
        {"1700000000", "1700000000 +0000"},                     // seconds since 1970
        {"1700000000 +0530", "1700000000 +0530"},               // ... not moved by the zone
        {"99999999", "(fails)"},                                // 8 digits are not seconds
        {"4102444799", "4102444799 +0000"},                     // seconds up to the end of 2099
        {"4102444800", "(fails)"},
        {"253402300799", "(fails)"},
        {"99999999999999999999", "(fails)"},
        {"1970-01-01 00:00:00 +0000", "0 +0000"},
        {"Thu, 31 Dec 2099 23:59:59 +0000", "4102444799 +0000"},
        {"2099-12-31 23:59:59 +0000", "(fails)"},               // a date group far ahead
        {"2100-01-01 00:00:00 +0000", "(fails)"},
        {"1970-01-01 00:00:00 +0100", "(fails)"},               // before 1970
        {"1969-12-31 23:00:00 -0100", "(fails)"},
        {"2026-03-01", "(fails)"},                              // no time of day
        {"10:20:30", "(fails)"},                                // no date
        {"Mar 2026 10:20:30", "(fails)"},                       // no day
        {"1 Mar 10:20:30", "(fails)"},                          // no year
        {"", "(fails)"},
        {"garbage", "(fails)"},
    };
    for (const row &r : rows)
        EXPECT_EQ(canonical(r.text), r.expected) << r.text;
}

TEST(DateParseStrict, ReadsAZonelessTimeInTheLocalZone)
{
    struct row {
        const char *zone, *text, *expected;
    };
    const row rows[] = {
        {"Europe/Paris", "2026-03-01 10:20:30", "1772356830 +0100"},
        {"Europe/Paris", "2026-07-01 10:20:30", "1782894030 +0200"},
        {"Asia/Kolkata", "2026-03-01 10:20:30", "1772340630 +0530"},
        {"Europe/Paris", "1700000000", "1700000000 +0100"}, // seconds keep their value
        // Hours after the change to summer time, where the zone at the text
        // read as UTC is still the winter one.
        {"America/New_York", "2026-03-08 04:00:00", "1772956800 -0400"},
        {"America/New_York", "2026-03-08 01:30:00", "1772951400 -0500"},
        {"America/New_York", "2026-11-01 12:00:00", "1793552400 -0500"},
    };
    for (const row &r : rows) {
        zone_scope scope(r.zone);
        EXPECT_EQ(canonical(r.text), r.expected) << r.zone << ": " << r.text;
    }
}

TEST(DateParseStrict, RefusesDatesMoreThanTenDaysAhead)
{
    zone_scope utc("UTC");
    struct row {
        const char *text, *expected;
    };
    // With now at 2026-03-15 12:00, a date group that lies further ahead is
    // read in the next order that gives a plausible date, or not at all.
    const row rows[] = {
        {"2026-03-25 10:00:00", "2026-03-25 10:00:00"},
        {"Thu, 26 Mar 2026 10:00:00", "2026-03-26 10:00:00"}, // not a group: not checked
        // No order fits: the numbers are read one by one, 26 finding no field.
        {"2026-03-26 10:00:00", "2026-03-03 10:00:00"},
        {"2026-04-01 10:00:00", "2026-01-04 10:00:00"}, // year-day-month
        {"04/01/2026 10:00:00", "2026-01-04 10:00:00"}, // day-month-year
        {"01.04.2026 10:00:00", "2026-01-04 10:00:00"}, // month-day-year
    };
    for (const row &r : rows)
        EXPECT_EQ(utc_iso(date_parse_approx_relative(r.text, sunday_noon)), r.expected) << r.text;
}

TEST(DateParseStrict, ReadsBackEveryModeThatKeepsTheZone)
{
    zone_scope utc("UTC");
    const int zones[] = {0, 100, -930, 1400, -1200};
    const unsigned long times[] = {0, 951782400, sunday_noon, 1772668800};
    const int modes[] = {date_mode_normal, date_mode_iso, date_mode_rfc2822, date_mode_raw};
    for (unsigned long t : times) {
        for (int zone : zones) {
            int minutes = zone / 100 * 60 + zone % 100;
            // Shown times before 1970 cannot be read back, nor raw seconds
            // too small to be taken for seconds.
            if (static_cast<long long>(t) + minutes * 60 < 0)
                continue;
            for (int mode : modes) {
                if (mode == date_mode_raw && t <= 99999999)
                    continue;
                std::string text = date_format(t, zone, mode);
                unsigned long seconds = 0;
                int parsed_zone = 0;
                ASSERT_EQ(date_parse_strict(text.c_str(), &seconds, &parsed_zone), 0) << text;
                EXPECT_EQ(seconds, t) << text;
                EXPECT_EQ(parsed_zone, minutes) << text;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Approximate parsing.

TEST(DateParseApprox, PhrasesRelativeToAGivenNow)
{
    zone_scope utc("UTC");
    // now: 2026-03-15 12:00:00, a Sunday; morning: 09:30 on the same day.
    const unsigned long morning = 1773567000;
    struct row {
        const char *text;
        unsigned long now;
        const char *expected;
    };
    const row rows[] = {
        {"now", sunday_noon, "2026-03-15 12:00:00"},
        {"yesterday", sunday_noon, "2026-03-14 12:00:00"},
        {"3 days ago", sunday_noon, "2026-03-12 12:00:00"},
        {"3 day", sunday_noon, "2026-03-12 12:00:00"},         // unit without its plural ending
        {"three days ago", sunday_noon, "2026-03-12 12:00:00"},
        {"06 days ago", sunday_noon, "2026-03-09 12:00:00"},
        {"007 days ago", sunday_noon, "2026-03-15 12:00:00"},  // a long number with a 0 is ignored
        {"2 weeks ago", sunday_noon, "2026-03-01 12:00:00"},
        {"10 minutes ago", sunday_noon, "2026-03-15 11:50:00"},
        {"5 hours", sunday_noon, "2026-03-15 07:00:00"},
        {"90 seconds ago", sunday_noon, "2026-03-15 11:58:30"},
        {"2 days 3 hours ago", sunday_noon, "2026-03-13 09:00:00"},
        {"3 months ago", sunday_noon, "2025-12-15 12:00:00"},
        {"14 months ago", sunday_noon, "2025-01-15 12:00:00"},
        {"1 month ago", sunday_noon, "2026-02-15 12:00:00"},
        {"2 years ago", sunday_noon, "2024-03-15 12:00:00"},
        {"last year", sunday_noon, "2025-03-15 12:00:00"},
        {"last friday", sunday_noon, "2026-03-13 12:00:00"},
        {"last saturday", sunday_noon, "2026-03-14 12:00:00"},
        {"last sunday", sunday_noon, "2026-03-08 12:00:00"},   // today's weekday: a week back
        {"2 friday", sunday_noon, "2026-03-06 12:00:00"},
        {"2 fridays ago", sunday_noon, "2026-03-06 12:00:00"},  // the plural names the same
        {"last fridays", sunday_noon, "2026-03-13 12:00:00"},
        {"3 Sundays ago", sunday_noon, "2026-02-22 12:00:00"},
        {"2 fridayss ago", sunday_noon, "2026-03-02 12:00:00"}, // one 's' only: 2 is the day
        // Counts that reach before 1970 stop at its start, in every unit.
        {"56 years ago", sunday_noon, "1970-03-15 12:00:00"},
        {"57 years ago", sunday_noon, "1970-01-01 00:00:00"},
        {"300000000000 years ago", sunday_noon, "1970-01-01 00:00:00"},
        {"99999999999999999999 months ago", sunday_noon, "1970-01-01 00:00:00"},
        {"10000000 days ago", sunday_noon, "1970-01-01 00:00:00"},
        {"99999999999999999999 days ago", sunday_noon, "1970-01-01 00:00:00"},
        {"99999999999999999999 weeks ago", sunday_noon, "1970-01-01 00:00:00"},
        {"99999999999999999999 seconds ago", sunday_noon, "1970-01-01 00:00:00"},
        {"99999999999999999999 days ago 3 hours ago", sunday_noon, "1970-01-01 00:00:00"},
        {"20000 days ago", sunday_noon, "1971-06-12 12:00:00"},
        {"noon", sunday_noon, "2026-03-15 12:00:00"},
        {"noon", morning, "2026-03-14 12:00:00"},              // before noon: yesterday's
        {"evening", sunday_noon, "2026-03-14 17:00:00"},
        {"evening", 1773597600, "2026-03-15 17:00:00"},        // asked at 18:00
        {"midnight", sunday_noon, "2026-03-15 00:00:00"},
        {"yesterday noon", sunday_noon, "2026-03-14 12:00:00"},
        {"5pm", sunday_noon, "2026-03-15 17:00:00"},
        {"5 PM", sunday_noon, "2026-03-15 17:00:00"},
        {"12am", sunday_noon, "2026-03-15 00:00:00"},
        {"10am yesterday", sunday_noon, "2026-03-14 10:00:00"},
        {"yesterday 5pm", sunday_noon, "2026-03-14 17:00:00"},
        {"10:30", sunday_noon, "2026-03-15 10:30:00"},
        {"never", sunday_noon, "1970-01-01 00:00:00"},
        {"March 5", sunday_noon, "2026-03-05 12:00:00"},
        {"5 March", sunday_noon, "2026-03-05 12:00:00"},
        {"Dec 5", sunday_noon, "2025-12-05 12:00:00"},         // later in the year: last year's
        {"5", sunday_noon, "2026-03-05 12:00:00"},             // a small number is the day
        {"5 12", sunday_noon, "2025-12-05 12:00:00"},          // ... then the month
        {"5 Mar 2024", sunday_noon, "2024-03-05 12:00:00"},    // ... and a year
        {"2026-03-01", sunday_noon, "2026-03-01 12:00:00"},    // a date keeps now's time of day
        {"01.03.2026", sunday_noon, "2026-03-01 12:00:00"},
        {"2026-04-01", sunday_noon, "2026-01-04 12:00:00"},    // too far ahead: read another way
        {"garbage", sunday_noon, "2026-03-15 12:00:00"},
        // Days that do not exist and times of day out of range are refused
        // as text not understood is: the time is now.
        {"2026-02-30", sunday_noon, "2026-03-15 12:00:00"},
        {"Feb 30", sunday_noon, "2026-03-15 12:00:00"},
        {"30 February", sunday_noon, "2026-03-15 12:00:00"},
        {"Feb 29", sunday_noon, "2026-03-15 12:00:00"},           // 2026 is no leap year
        {"Feb 29 2024", sunday_noon, "2024-02-29 12:00:00"},
        {"31 Apr 2025", sunday_noon, "2026-03-15 12:00:00"},
        {"Feb 30 3 days ago", sunday_noon, "2026-03-15 12:00:00"}, // not moved into a real day
        {"2026-13-13", sunday_noon, "2026-03-15 12:00:00"},
        {"2026-03-00", sunday_noon, "2026-03-15 12:00:00"},
        {"25:00", sunday_noon, "2026-03-15 12:00:00"},
        {"10:60 yesterday", sunday_noon, "2026-03-15 12:00:00"},
        {"99999999999999999999", sunday_noon, "2026-03-15 12:00:00"}, // seconds past 2099
        {"31 3 months ago", sunday_noon, "2025-12-31 12:00:00"},  // a month moved to fits
        {"2026-03-01 10:20:30", sunday_noon, "2026-03-01 10:20:30"}, // strict first
    };
    for (const row &r : rows)
        EXPECT_EQ(utc_iso(date_parse_approx_relative(r.text, r.now)), r.expected)
            << r.text << " at " << r.now;
}

TEST(DateParseApprox, UnitsAreSecondsAndCalendarMovesKeepTheLocalTime)
{
    // 2026-03-15 12:00 UTC is 08:00 in New York, a week after the change to
    // summer time: a week of seconds lands on the same local hour (after the
    // change), ten days of seconds lands an hour earlier in winter time, and
    // a month back keeps 08:00.
    zone_scope new_york("America/New_York");
    struct row {
        const char *text, *expected;
    };
    const row rows[] = {
        {"1 week ago", "2026-03-08 08:00:00 -0400"},
        {"10 days ago", "2026-03-05 07:00:00 -0500"},
        {"1 month ago", "2026-02-15 08:00:00 -0500"},
        {"midnight", "2026-03-15 00:00:00 -0400"},
    };
    for (const row &r : rows) {
        unsigned long seconds = date_parse_approx_relative(r.text, sunday_noon);
        struct tm local;
        ASSERT_NE(win_local_time_parts(static_cast<int64_t>(seconds), &local), nullptr);
        char got[64];
        strftime(got, sizeof(got), "%Y-%m-%d %H:%M:%S %z", &local);
        EXPECT_EQ(std::string(got), r.expected) << r.text;
    }
}

TEST(DateParseApprox, ReportsTextItCannotUnderstand)
{
    struct row {
        const char *text;
        int error;
    };
    const row rows[] = {
        {"2026-03-01 10:20:30 +0000", 0}, {"yesterday", 0},    {"3 weeks ago", 0},
        {"Mar 5", 0},                     {"garbage", 1},      {"", 1},
        {"weeks ago", 1},                 {"a week ago", 1},   {"2 fridays ago", 0},
        {"2024-02-29", 0},                {"2025-02-29", 1},   {"Apr 31 2025", 1},
        {"25:00 yesterday", 1},           {"4102444800", 1},   {"99999999999999999999", 1},
        {"300000000000 years ago", 0},
    };
    for (const row &r : rows) {
        int error = -1;
        date_parse_approx(r.text, &error);
        EXPECT_EQ(error, r.error) << r.text;
    }
    EXPECT_EQ(date_parse_approx("2026-03-01 10:20:30 +0000", nullptr), 1772360430UL);
}

// ---------------------------------------------------------------------------
// Display.

TEST(DateFormat, EveryMode)
{
    zone_scope paris("Europe/Paris");
    struct row {
        unsigned long seconds;
        int zone, mode;
        const char *expected;
    };
    const row rows[] = {
        {sunday_noon, 100, date_mode_normal, "Sun Mar 15 13:00:00 2026 +0100"},
        {sunday_noon, 100, date_mode_short, "2026-03-15"},
        {sunday_noon, -930, date_mode_local, "Sun Mar 15 13:00:00 2026"}, // the zone is Paris's
        {sunday_noon, 100, date_mode_iso, "2026-03-15 13:00:00 +0100"},
        {sunday_noon, 100, date_mode_rfc2822, "Sun, 15 Mar 2026 13:00:00 +0100"},
        {sunday_noon, 100, date_mode_raw, "1773576000 +0100"},
        {sunday_noon, -930, date_mode_normal, "Sun Mar 15 02:30:00 2026 -0930"},
        {sunday_noon, -930, date_mode_raw, "1773576000 -0930"},
        {sunday_noon, -30, date_mode_iso, "2026-03-15 11:30:00 -0030"},
        {1772668800, 0, date_mode_normal, "Thu Mar 5 00:00:00 2026 +0000"},
        {1772668800, 0, date_mode_rfc2822, "Thu, 05 Mar 2026 00:00:00 +0000"},
        {1772668800, -100, date_mode_short, "2026-03-04"},
        {951782400, 0, date_mode_iso, "2000-02-29 00:00:00 +0000"},
        {1782894030, 0, date_mode_local, "Wed Jul 1 10:20:30 2026"},    // summer time
    };
    for (const row &r : rows) {
        const char *text = date_format(r.seconds, r.zone, r.mode);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, r.expected) << r.seconds << " " << r.zone << " mode " << r.mode;
    }
}

TEST(DateFormat, TimesAndZonesTheDisplayCannotShowGiveNoDate)
{
    zone_scope utc("UTC");
    const int modes[] = {date_mode_normal, date_mode_relative, date_mode_short, date_mode_local,
                         date_mode_iso,    date_mode_rfc2822,  date_mode_raw};
    struct row {
        int64_t seconds;
        int zone;
    };
    const row refused[] = {
        {date_no_time, 0},       {-1, 0},          {date_latest_time + 1, 0}, {INT64_MAX, 0},
        {INT64_MIN, 0},          {0, date_no_zone}, {0, INT32_MAX},           {0, 10000},
        {0, -10000},             {sunday_noon, 2147483647},
    };
    for (const row &r : refused) {
        for (int mode : modes)
            EXPECT_EQ(date_format(r.seconds, r.zone, mode), nullptr)
                << r.seconds << " " << r.zone << " mode " << mode;
    }
    // The edges that are shown, alike on every system: a shown time before
    // 1970, the last second of 9999, times past 32 bits and past 3000.
    struct shown_row {
        int64_t seconds;
        int zone;
        const char *iso;
    };
    const shown_row shown[] = {
        {0, -100, "1969-12-31 23:00:00 -0100"},
        {0, -9999, "1969-12-27 19:21:00 -9999"},
        {date_latest_time, 9999, "10000-01-05 04:38:59 +9999"},
        {date_latest_time, 0, "9999-12-31 23:59:59 +0000"},
        {4294967296, 0, "2106-02-07 06:28:16 +0000"},
        {32535216000, 0, "3001-01-01 00:00:00 +0000"},
        {1000000000, 960, "2001-09-09 11:46:40 +0960"}, // sixty minutes: an hour more
    };
    for (const shown_row &r : shown) {
        const char *text = date_format(r.seconds, r.zone, date_mode_iso);
        ASSERT_NE(text, nullptr) << r.seconds;
        EXPECT_STREQ(text, r.iso);
    }
    EXPECT_STREQ(date_format(date_latest_time, -9999, date_mode_raw), "253402300799 -9999");
    EXPECT_STREQ(date_format(date_latest_time, 0, date_mode_normal),
                 "Fri Dec 31 23:59:59 9999 +0000");
}

TEST(DateReadStamp, TimesAndZonesAsIdentityLinesWriteThem)
{
    struct time_row {
        const char *text;
        size_t length;
        int64_t seconds;
    };
    const time_row times[] = {
        {"1700000000 +0100", 10, 1700000000},
        {"0", 1, 0},
        {"253402300799", 12, date_latest_time},
        {"253402300800", 12, date_no_time},          // past 9999
        {"99999999999999999999", 20, date_no_time},  // past 64 bits
        {"4294967296", 10, 4294967296},
        {"-1 +0000", 0, date_no_time},               // no digits: no time
        {" 17", 0, date_no_time},
        {"", 0, date_no_time},
    };
    for (const time_row &r : times) {
        int64_t seconds = 12345;
        EXPECT_EQ(date_read_time(r.text, r.text + strlen(r.text), &seconds), r.length) << r.text;
        EXPECT_EQ(seconds, r.seconds) << r.text;
    }
    // The end bounds the digits.
    int64_t seconds = 0;
    const char *digits = "123456";
    EXPECT_EQ(date_read_time(digits, digits + 3, &seconds), 3u);
    EXPECT_EQ(seconds, 123);

    struct zone_row {
        const char *text;
        size_t length;
        int zone;
    };
    const zone_row zones[] = {
        {"+0100", 5, 100},          {"-0930\n", 5, -930},     {"0200", 4, 200},
        {"+9999", 5, 9999},         {"-9999", 5, -9999},       {"+10000", 6, date_no_zone},
        {"+2147483648", 11, date_no_zone},                    {"-2147483648", 11, date_no_zone},
        {"+99999999999999999999", 21, date_no_zone},          {"+0960", 5, 960},
        {"+", 0, 0},                {"", 0, 0},                {"+-100", 0, 0},
        {"x", 0, 0},
    };
    for (const zone_row &r : zones) {
        int zone = 12345;
        EXPECT_EQ(date_read_zone(r.text, r.text + strlen(r.text), &zone), r.length) << r.text;
        EXPECT_EQ(zone, r.zone) << r.text;
    }

    // What follows an identity's '>': blanks, the time, blanks, the zone.
    struct stamp_row {
        const char *text;
        size_t length;
        int64_t seconds;
        int zone;
    };
    const stamp_row stamps[] = {
        {" 1700000000 +0100\n", 17, 1700000000, 100},
        {"  1700000000   -0130", 20, 1700000000, -130},
        {" 1700000000", 11, 1700000000, 0},
        {" -1 +0000", 1, date_no_time, 0},
        {" 99999999999999999999 -2147483648", 33, date_no_time, date_no_zone},
    };
    for (const stamp_row &r : stamps) {
        int64_t time = 12345;
        int zone = 12345;
        EXPECT_EQ(date_read_stamp(r.text, r.text + strlen(r.text), &time, &zone), r.length)
            << r.text;
        EXPECT_EQ(time, r.seconds) << r.text;
        EXPECT_EQ(zone, r.zone) << r.text;
    }
}

TEST(DateFormat, RelativeText)
{
    const unsigned long now = 2000000000;
    const unsigned long day = 86400;
    struct row {
        unsigned long back;
        const char *expected;
    };
    const row rows[] = {
        {0, "0 seconds ago"},
        {1, "1 second ago"},
        {89, "89 seconds ago"},
        {90, "2 minutes ago"},
        {89 * 60 + 29, "89 minutes ago"},
        {89 * 60 + 30, "2 hours ago"},
        {35 * 3600 + 29 * 60 + 29, "35 hours ago"},
        {36 * 3600 - 30 * 60, "2 days ago"},
        {13 * day, "13 days ago"},
        {14 * day, "2 weeks ago"},
        {69 * day, "10 weeks ago"},
        {70 * day, "2 months ago"},
        {364 * day, "12 months ago"},
        {365 * day, "1 year ago"},
        {380 * day, "1 year, 1 month ago"},
        {800 * day, "2 years, 2 months ago"},
        {730 * day, "2 years ago"},
        {1824 * day, "4 years, 12 months ago"},
        {1825 * day, "5 years ago"},
        {3652 * day, "10 years ago"},
    };
    char buffer[100];
    for (const row &r : rows)
        EXPECT_STREQ(date_format_relative(now - r.back, 0, now, buffer, sizeof(buffer)), r.expected)
            << r.back;
    EXPECT_STREQ(date_format_relative(now + 1, 0, now, buffer, sizeof(buffer)), "in the future");
    // A short buffer still holds a terminated text.
    char small[8];
    date_format_relative(now - 800 * day, 0, now, small, sizeof(small));
    EXPECT_STREQ(small, "2 years");
}

TEST(DateFormat, CanonicalText)
{
    struct row {
        unsigned long seconds;
        int zone;
        const char *expected;
    };
    const row rows[] = {
        {0, 0, "0 +0000"},
        {sunday_noon, 60, "1773576000 +0100"},
        {sunday_noon, -570, "1773576000 -0930"},
        {sunday_noon, -30, "1773576000 -0030"},
        {sunday_noon, 840, "1773576000 +1400"},
    };
    char buffer[64];
    for (const row &r : rows) {
        date_to_text(r.seconds, r.zone, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, r.expected);
    }
    strcpy(buffer, "untouched");
    EXPECT_EQ(date_parse_to_text("no date here", buffer, sizeof(buffer)), -1);
    EXPECT_STREQ(buffer, "untouched");
}

TEST(DateFormat, NowTextIsTheCurrentTimeInTheLocalZone)
{
    zone_scope india("Asia/Kolkata");
    time_of_day before;
    win_time_of_day(&before);
    char buffer[64];
    date_now_text(buffer, sizeof(buffer));
    unsigned long seconds = 0;
    char zone[16] = "";
    ASSERT_EQ(sscanf(buffer, "%lu %15s", &seconds, zone), 2) << buffer;
    EXPECT_STREQ(zone, "+0530");
    EXPECT_GE(static_cast<int64_t>(seconds), before.seconds);
    EXPECT_LE(static_cast<int64_t>(seconds), before.seconds + 2);
}

TEST(DateParseModeName, WordsAndTheUnknown)
{
    struct row {
        const char *word;
        int mode;
    };
    const row rows[] = {
        {"default", date_mode_normal}, {"relative", date_mode_relative}, {"short", date_mode_short},
        {"local", date_mode_local},    {"iso8601", date_mode_iso},       {"iso", date_mode_iso},
        {"rfc2822", date_mode_rfc2822}, {"rfc", date_mode_rfc2822},      {"raw", date_mode_raw},
    };
    for (const row &r : rows)
        EXPECT_EQ(date_parse_mode_name(r.word), r.mode) << r.word;
    EXPECT_EXIT(date_parse_mode_name("Relative"), testing::ExitedWithCode(128), "Relative");
    EXPECT_EXIT(date_parse_mode_name("iso-8601"), testing::ExitedWithCode(128), "iso-8601");
}

// ---------------------------------------------------------------------------
// Against GNU date. Both tools are asked the same question in the same zone;
// rows are limited to forms whose meaning the two grammars share.

TEST(DateGnu, StrictParseAgrees)
{
    if (!gnu_date_present())
        GTEST_SKIP() << "GNU date is not installed";
    struct row {
        const char *text;
        const char *zone;     // TZ of both; a fixed offset equal to the text's zone where it has one
        const char *gnu_text; // what GNU date is given, when it spells the input differently
    };
    const row rows[] = {
        // Common absolute forms, read in the local zone.
        {"2026-03-01 10:20:30", "UTC", nullptr},
        {"2026-03-01 10:20:30", "Europe/Paris", nullptr},
        {"2026-03-01 10:20:30", "America/New_York", nullptr},
        {"2026-03-01 10:20", "Asia/Tokyo", nullptr},
        {"2026-03-01T10:20:30", "Europe/Paris", nullptr},
        {"2026/03/01 10:20:30", "Australia/Sydney", nullptr},
        {"03/01/2026 10:20:30", "UTC", nullptr},
        {"March 1, 2026 10:20:30", "Europe/London", nullptr},
        {"1 March 2026 10:20:30", "UTC", nullptr},
        {"Sun Mar 1 10:20:30 2026", "Asia/Kolkata", nullptr},
        {"2026-03-01 10:20:30 PM", "UTC", nullptr},
        {"2026-03-01 12:00:00 AM", "UTC", nullptr},
        {"2026-07-04 12:00:00", "Australia/Sydney", nullptr},
        // Summer time: both sides of the changes in New York.
        {"2026-03-08 01:30:00", "America/New_York", nullptr},
        {"2026-03-08 04:00:00", "America/New_York", nullptr},
        {"2026-11-01 00:30:00", "America/New_York", nullptr},
        {"2026-11-01 12:00:00", "America/New_York", nullptr},
        // Mail-style and explicit zones, numeric and named.
        {"Sun, 01 Mar 2026 10:20:30 +0100", "XXX-1", nullptr},
        {"Sun, 1 Mar 2026 10:20:30 -0930", "XXX+09:30", nullptr},
        {"Sun, 1 Mar 2026 10:20:30 GMT", "UTC", nullptr},
        {"Sun, 1 Mar 2026 10:20:30 EST", "EST5", nullptr},
        {"1 Mar 2026 10:20:30 PDT", "XXX7", nullptr},
        {"Mar 1 2026 10:20:30 CEST", "XXX-2", nullptr},
        {"2026-03-01 10:20:30 -0500", "America/New_York", nullptr},
        {"2026-03-01 10:20:30 +0530", "Asia/Kolkata", nullptr},
        {"2001-09-09 01:46:40 UTC", "UTC", nullptr},
        {"1970-01-01 00:00:00 +0000", "UTC", nullptr},
        {"Thu, 31 Dec 2099 23:59:59 +0000", "UTC", nullptr},
        {"1999-12-31 23:59:59 +1400", "XXX-14", nullptr},
        // Leap days.
        {"2024-02-29 10:20:30", "UTC", nullptr},
        {"29 Feb 2000 10:20:30 +0100", "XXX-1", nullptr},
        // Seconds since 1970: GNU spells them with '@'.
        {"1700000000", "Europe/Paris", "@1700000000"},
    };
    for (const row &r : rows) {
        zone_scope scope(r.zone);
        std::string gnu = gnu_date(r.zone, "-d " + quoted(r.gnu_text ? r.gnu_text : r.text) +
                                               " '+%s %z'");
        EXPECT_EQ(canonical(r.text), gnu) << r.text << " in " << r.zone;
    }
}

TEST(DateGnu, DisplayModesAgree)
{
    if (!gnu_date_present())
        GTEST_SKIP() << "GNU date is not installed";
    struct row {
        unsigned long seconds;
        int zone;               // HHMM
        const char *fixed_zone; // TZ with that offset
        const char *local_zone; // TZ for the local mode
    };
    const row rows[] = {
        {0, 0, "UTC", "America/New_York"},
        {sunday_noon, 100, "XXX-1", "Europe/Paris"},
        {sunday_noon, -930, "XXX+09:30", "Asia/Kolkata"},
        {1772668800, 0, "UTC", "Australia/Sydney"},
        {951782400, -100, "XXX+1", "UTC"},
        {1000000000, 530, "XXX-05:30", "America/Los_Angeles"},
        {1782894030, -400, "XXX+4", "America/New_York"},
        {4102444799, 1400, "XXX-14", "Pacific/Kiritimati"},
        {0, -100, "XXX+1", "America/New_York"},            // shown before 1970
        {4294967296, 0, "UTC", "Europe/Paris"},            // past 32 bits
        {32535216000, 200, "XXX-2", "Asia/Tokyo"},         // past 3000
        {date_latest_time, 0, "UTC", "UTC"},               // the last second shown
    };
    struct mode_row {
        int mode;
        const char *gnu_arguments;
    };
    const mode_row modes[] = {
        {date_mode_normal, "'+%a %b %-d %H:%M:%S %Y %z'"},
        {date_mode_short, "'+%Y-%m-%d'"},
        {date_mode_iso, "'+%Y-%m-%d %H:%M:%S %z'"},
        {date_mode_rfc2822, "-R"},
        {date_mode_raw, "'+%s %z'"},
    };
    for (const row &r : rows) {
        std::string at = "-d @" + std::to_string(r.seconds) + " ";
        for (const mode_row &m : modes) {
            const char *ours = date_format(r.seconds, r.zone, m.mode);
            ASSERT_NE(ours, nullptr);
            EXPECT_EQ(ours, gnu_date(r.fixed_zone, at + m.gnu_arguments))
                << r.seconds << " mode " << m.mode;
        }
        zone_scope scope(r.local_zone);
        const char *ours = date_format(r.seconds, r.zone, date_mode_local);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(ours, gnu_date(r.local_zone, at + "'+%a %b %-d %H:%M:%S %Y'"))
            << r.seconds << " local in " << r.local_zone;
    }
}

TEST(DateGnu, ImpossibleDatesAreRefusedAsGnuRefusesThem)
{
    if (!gnu_date_present())
        GTEST_SKIP() << "GNU date is not installed";
    zone_scope utc("UTC");
    // Days that do not exist, fields out of range and seconds past what the
    // parser reads. Where GNU date has a spelling of its own, it is given.
    struct row {
        const char *text;
        const char *gnu_text;
    };
    const row rows[] = {
        {"2005-02-30 10:00:00", nullptr},       {"2005-04-31 10:00:00", nullptr},
        {"2005-02-29 10:00:00", nullptr},       {"2100-02-29 10:00:00", nullptr},
        {"Feb 30 2005 10:00:00", nullptr},      {"31 Apr 2005 10:00:00", nullptr},
        {"06/31/2005 10:00:00", nullptr},       {"2005-13-13 10:00:00", nullptr},
        {"2005-01-00 10:00:00", nullptr},       {"2005-00-10 10:00:00", nullptr},
        {"2005-01-01 25:00:00", nullptr},       {"2005-01-01 10:60:00", nullptr},
        {"2005-01-01 10:00:61", nullptr},       {"2005-02-30", nullptr},
        {"Feb 29 2005", nullptr},               {"99999999999999999999", "@99999999999999999999"},
        {"30.02.2005 10:00:00", "2005-02-30 10:00:00"},
    };
    for (const row &r : rows) {
        std::string gnu = gnu_date("UTC", "-d " + quoted(r.gnu_text ? r.gnu_text : r.text) + " +%s");
        EXPECT_EQ(gnu.rfind("error", 0), 0u) << "GNU date reads " << r.text << " as " << gnu;
        EXPECT_EQ(canonical(r.text), "(fails)") << r.text;
        time_of_day before, after;
        win_time_of_day(&before);
        int error = 0;
        unsigned long seconds = date_parse_approx(r.text, &error);
        win_time_of_day(&after);
        EXPECT_EQ(error, 1) << r.text;
        EXPECT_GE(static_cast<int64_t>(seconds), before.seconds) << r.text;
        EXPECT_LE(static_cast<int64_t>(seconds), after.seconds) << r.text;
    }
}

// ---------------------------------------------------------------------------
// Against GNU date with the clock pinned: tests/dates.bats runs these under
// faketime with VOK_PINNED_NOW set to the pinned time in seconds; elsewhere
// they are skipped.

bool clock_is_pinned()
{
    const char *pinned = getenv("VOK_PINNED_NOW");
    if (!pinned)
        return false;
    time_of_day now;
    win_time_of_day(&now);
    long long expected = atoll(pinned);
    return now.seconds >= expected && now.seconds <= expected + 2;
}

#define SKIP_UNLESS_PINNED()                                                                    \
    do {                                                                                        \
        if (!gnu_date_present())                                                                \
            GTEST_SKIP() << "GNU date is not installed";                                        \
        if (!clock_is_pinned())                                                                 \
            GTEST_SKIP() << "the clock is not pinned (run through tests/dates.bats)";           \
    } while (0)

TEST(DateFaketime, ApproximateParseAgrees)
{
    SKIP_UNLESS_PINNED();
    struct row {
        const char *text;
        const char *gnu_text; // GNU date's spelling, where it has no such word
        const char *zone;
        bool date_only;       // GNU takes the start of the day where this parser keeps the time
    };
    // Left out on purpose: cardinal words ("three"), which GNU does not
    // know; months named without a year that lie later in the year (GNU
    // takes this year's, this parser last year's); noon asked in the
    // morning (GNU takes today's, this parser yesterday's); and units of
    // days or more across a change of summer time (GNU counts calendar
    // days, this parser seconds).
    const row rows[] = {
        {"now", nullptr, "UTC", false},
        {"yesterday", nullptr, "UTC", false},
        {"3 days ago", nullptr, "UTC", false},
        {"3 day ago", nullptr, "UTC", false},
        {"2 weeks ago", nullptr, "UTC", false},
        {"10 minutes ago", nullptr, "UTC", false},
        {"5 hours ago", nullptr, "UTC", false},
        {"90 seconds ago", nullptr, "UTC", false},
        {"3 months ago", nullptr, "UTC", false},
        {"2 years ago", nullptr, "UTC", false},
        {"midnight", "00:00", "UTC", false},
        {"yesterday noon", "yesterday 12:00", "UTC", false},
        {"5pm", nullptr, "UTC", false},
        {"yesterday 5pm", nullptr, "UTC", false},
        {"10am", nullptr, "UTC", false},
        {"10:30", nullptr, "UTC", false},
        {"2 hours ago", nullptr, "Asia/Tokyo", false},
        {"yesterday", nullptr, "Asia/Tokyo", false},
        {"4 days ago", nullptr, "Europe/Paris", false},
        {"midnight", "00:00", "America/New_York", false},
        {"last friday", nullptr, "UTC", true},
        {"last monday", nullptr, "Asia/Tokyo", true},
        {"last sunday", nullptr, "UTC", true},
        {"2 friday ago", "last friday -1 week", "UTC", true},
        {"2 fridays ago", "last friday -1 week", "UTC", true},
        {"last fridays", "last friday", "Asia/Tokyo", true},
        {"3 mondays ago", "last monday -2 weeks", "America/New_York", true},
        {"2024-02-29", nullptr, "UTC", true},
        {"2026-03-01", nullptr, "UTC", true},
        {"March 1", nullptr, "Europe/Paris", true},
    };
    for (const row &r : rows) {
        zone_scope scope(r.zone);
        int error = -1;
        unsigned long ours = date_parse_approx(r.text, &error);
        EXPECT_EQ(error, 0) << r.text;
        const char *format = r.date_only ? "'+%Y-%m-%d'" : "'+%s'";
        std::string gnu =
            gnu_date(r.zone, "-d " + quoted(r.gnu_text ? r.gnu_text : r.text) + " " + format);
        std::string mine = gnu_date(r.zone, "-d @" + std::to_string(ours) + " " + format);
        EXPECT_EQ(mine, gnu) << r.text << " in " << r.zone;
    }
}

TEST(DateFaketime, RelativeDisplayAgrees)
{
    SKIP_UNLESS_PINNED();
    struct row {
        const char *gnu_phrase; // a time GNU date places relative to now
        const char *expected;   // how this display describes it
    };
    // Where the two texts differ, the display rounds to its next unit.
    const row rows[] = {
        {"5 seconds ago", "5 seconds ago"},
        {"1 second ago", "1 second ago"},
        {"90 seconds ago", "2 minutes ago"},
        {"45 minutes ago", "45 minutes ago"},
        {"3 hours ago", "3 hours ago"},
        {"36 hours ago", "2 days ago"},
        {"5 days ago", "5 days ago"},
        {"14 days ago", "2 weeks ago"},
        {"3 weeks ago", "3 weeks ago"},
        {"70 days ago", "2 months ago"},
        {"200 days ago", "7 months ago"},
        {"365 days ago", "1 year ago"},
        {"430 days ago", "1 year, 2 months ago"},
        {"1824 days ago", "4 years, 12 months ago"},
        {"1825 days ago", "5 years ago"},
        {"tomorrow", "in the future"},
    };
    zone_scope utc("UTC");
    for (const row &r : rows) {
        std::string gnu = gnu_date("UTC", "-d " + quoted(r.gnu_phrase) + " +%s");
        unsigned long seconds = std::stoul(gnu);
        EXPECT_STREQ(date_format(seconds, 0, date_mode_relative), r.expected) << r.gnu_phrase;
        // Phrases that GNU date reads back give the same time again.
        if (strcmp(r.expected, "in the future") != 0 && !strchr(r.expected, ',')) {
            std::string back = gnu_date("UTC", "-d " + quoted(r.expected) + " +%s");
            unsigned long reread = std::stoul(back);
            unsigned long gap = reread > seconds ? reread - seconds : seconds - reread;
            // The display rounds: at most half of its unit away.
            EXPECT_LE(gap, 183UL * 86400) << r.gnu_phrase;
        }
    }
}

TEST(DateFaketime, NowTextAgrees)
{
    SKIP_UNLESS_PINNED();
    const char *zones[] = {"UTC", "Europe/Paris", "America/New_York", "Asia/Kolkata"};
    for (const char *zone : zones) {
        zone_scope scope(zone);
        char buffer[64];
        date_now_text(buffer, sizeof(buffer));
        EXPECT_EQ(buffer, gnu_date(zone, "'+%s %z'")) << zone;
    }
}

} // namespace
