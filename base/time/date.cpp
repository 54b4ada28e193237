// Date parsing and display.
#include "base/time/date.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/report/report.h"
#include "base/text/text.h"
#include "platform/platform.h"

namespace {

const char *const month_names[12] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};

const char *const weekday_names[7] = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};

// A zone name: whole hours east of UTC, and 1 for a daylight-saving name
// (added to the hours).
struct zone_name {
    const char *name;
    int offset;
    int daylight;
};

const zone_name zone_names[44] = {
    {"IDLW", -12, 0}, // International Date Line West
    {"HST", -10, 0},  // Hawaii Standard
    {"AKST", -9, 0},  // Alaska Standard
    {"AKDT", -9, 1},  // Alaska Daylight
    {"PST", -8, 0},   // Pacific Standard
    {"PDT", -8, 1},   // Pacific Daylight
    {"MST", -7, 0},   // Mountain Standard
    {"MDT", -7, 1},   // Mountain Daylight
    {"CST", -6, 0},   // Central Standard
    {"CDT", -6, 1},   // Central Daylight
    {"EST", -5, 0},   // Eastern Standard
    {"EDT", -5, 1},   // Eastern Daylight
    {"AST", -4, 0},   // Atlantic Standard
    {"ADT", -4, 1},   // Atlantic Daylight
    {"BRT", -3, 0},   // Brasilia
    {"ART", -3, 0},   // Argentina
    {"UT", 0, 0},     // Universal Time
    {"UTC", 0, 0},    // Coordinated Universal Time
    {"GMT", 0, 0},    // Greenwich Mean
    {"Z", 0, 0},      // Zulu
    {"WET", 0, 0},    // Western European
    {"WEST", 0, 1},   // Western European Summer
    {"BST", 0, 1},    // British Summer
    {"CET", 1, 0},    // Central European
    {"CEST", 1, 1},   // Central European Summer
    {"MET", 1, 0},    // Middle European
    {"MEST", 1, 1},   // Middle European Summer
    {"WAT", 1, 0},    // West Africa
    {"EET", 2, 0},    // Eastern European
    {"EEST", 2, 1},   // Eastern European Summer
    {"SAST", 2, 0},   // South Africa Standard
    {"MSK", 3, 0},    // Moscow
    {"PKT", 5, 0},    // Pakistan
    {"ICT", 7, 0},    // Indochina
    {"WIB", 7, 0},    // Western Indonesia
    {"HKT", 8, 0},    // Hong Kong
    {"SGT", 8, 0},    // Singapore
    {"AWST", 8, 0},   // Australian Western Standard
    {"JST", 9, 0},    // Japan Standard
    {"KST", 9, 0},    // Korea Standard
    {"AEST", 10, 0},  // Australian Eastern Standard
    {"AEDT", 10, 1},  // Australian Eastern Daylight
    {"NZST", 12, 0},  // New Zealand Standard
    {"NZDT", 12, 1},  // New Zealand Daylight
};

const char after_noon_word[] = "PM";
const char before_noon_word[] = "AM";

// What a special word of the approximate parser does.
enum class special_action { now, day_back, noon, evening, midnight, after_noon, before_noon, epoch };

struct special_word {
    const char *word;
    special_action action;
};

const special_word special_words[] = {
    {"now", special_action::now},
    {"yesterday", special_action::day_back},
    {"noon", special_action::noon},
    {"evening", special_action::evening},
    {"midnight", special_action::midnight},
    {after_noon_word, special_action::after_noon},
    {before_noon_word, special_action::before_noon},
    {"never", special_action::epoch},
};

const char *const number_words[10] = {
    "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
};
const char one_word[] = "last";

struct time_unit {
    const char *word;
    int64_t seconds;
};

const time_unit time_units[] = {
    {"seconds", 1},
    {"minutes", 60},
    {"hours", 60 * 60},
    {"days", 24 * 60 * 60},
    {"weeks", 7 * 24 * 60 * 60},
};

const char months_word[] = "months";
const char years_word[] = "years";

constexpr int64_t ten_days = 864000;
// Numbers larger than this, before any date or time field, are seconds.
constexpr uint64_t seconds_threshold = 99999999;
// Counts are kept at most this: in every unit it reaches back before 1970,
// and a count of weeks in seconds still fits 64 bits.
constexpr uint64_t largest_count = 1000000000000;
// The largest zone of a date text: the hours must fit two digits.
constexpr uint64_t largest_text_zone = 9959;

constexpr int days_before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int month_lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The days of a month (0-11) of a year since 1900; February has 29 while
// the year is unknown (negative).
int days_in_month(int64_t year, int month)
{
    int64_t full = year + 1900;
    bool leap = year < 0 || (full % 4 == 0 && (full % 100 != 0 || full % 400 == 0));
    return month == 1 && leap ? 29 : month_lengths[month];
}

// The parts of a date text seen so far: the calendar fields (-1 while
// unknown) and the zone.
struct date_fields {
    struct tm parts;
    int zone;
    bool zone_known;
    bool raw_seconds;
    bool impossible; // a day that does not exist or a time of day out of range was seen
};

void fields_clear(date_fields *fields)
{
    memset(&fields->parts, 0, sizeof(fields->parts));
    fields->parts.tm_sec = fields->parts.tm_min = fields->parts.tm_hour = -1;
    fields->parts.tm_mday = fields->parts.tm_mon = fields->parts.tm_year = -1;
    fields->parts.tm_wday = -1;
    fields->parts.tm_isdst = -1;
    fields->zone = 0;
    fields->zone_known = false;
    fields->impossible = false;
    fields->raw_seconds = false;
}

// Days from 1970-01-01 to a date of the Gregorian calendar (month 0-11, any
// year since 1900, day of month from 1).
int64_t days_from_epoch(int64_t year, int month, int day)
{
    int64_t y = year + 1900 - (month < 2);
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t of_era = y - era * 400;
    int64_t day_of_year = (153 * (month + (month < 2 ? 10 : -2)) + 2) / 5 + day - 1;
    int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + day_of_year;
    return era * 146097 + of_cycle - 719468;
}

// A broken-down time read as UTC, for any year.
int64_t parts_as_utc(const struct tm &parts)
{
    return days_from_epoch(parts.tm_year, parts.tm_mon, parts.tm_mday) * 86400 +
           parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
}

// Minutes east of UTC of the local zone at the given time.
int local_zone_at(int64_t seconds)
{
    struct tm local;
    if (!win_local_time_parts(seconds, &local))
        return 0;
    return static_cast<int>((parts_as_utc(local) - seconds) / 60);
}

int64_t current_seconds()
{
    time_of_day now;
    win_time_of_day(&now);
    return now.seconds;
}

// Signed HHMM to minutes.
int hhmm_to_minutes(int hhmm)
{
    int magnitude = hhmm < 0 ? -hhmm : hhmm;
    int minutes = magnitude / 100 * 60 + magnitude % 100;
    return hhmm < 0 ? -minutes : minutes;
}

// Reads a run of decimal digits: its value (saturated) and its length.
size_t read_number(const char *text, uint64_t *value)
{
    size_t length = 0;
    uint64_t number = 0;
    while (byte_is_digit(static_cast<unsigned char>(text[length]))) {
        unsigned digit = static_cast<unsigned>(text[length] - '0');
        number = number > (UINT64_MAX - digit) / 10 ? UINT64_MAX : number * 10 + digit;
        length++;
    }
    *value = number;
    return length;
}

size_t word_length(const char *text)
{
    size_t length = 0;
    while (byte_is_alpha(static_cast<unsigned char>(text[length])))
        length++;
    return length;
}

// A written year as years since 1900, or -1 when it is not one: 1970-2099
// as they are, 70-99 as 19xx, 0-37 as 20xx.
int year_since_1900(uint64_t year)
{
    if (year >= 1970 && year <= 2099)
        return static_cast<int>(year - 1900);
    if (year >= 70 && year <= 99)
        return static_cast<int>(year);
    if (year <= 37)
        return static_cast<int>(year + 100);
    return -1;
}

// What date_check_day made of a year, a month and a day.
enum class day_check { accepted, no_date, no_such_day, ahead };

// Accepts a date into the fields when it is plausible: month 1-12, day
// 1-31 and a day that exists in that month (February 29 stands while the
// year is unknown), and (with a current time, now >= 0) no more than ten
// days after now. A year of -1 keeps the year known so far; to check
// against now, an unknown year counts as the current one.
day_check date_check_day(struct tm *parts, int64_t year, int64_t month, int64_t day, int64_t now)
{
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return day_check::no_date;
    int new_year = -1;
    if (year != -1) {
        if (year < 0 || (new_year = year_since_1900(static_cast<uint64_t>(year))) < 0)
            return day_check::no_date;
    }
    if (day > days_in_month(new_year >= 0 ? new_year : parts->tm_year, static_cast<int>(month - 1)))
        return day_check::no_such_day;
    if (now >= 0) {
        struct tm check = *parts;
        check.tm_mon = static_cast<int>(month - 1);
        check.tm_mday = static_cast<int>(day);
        if (new_year >= 0) {
            check.tm_year = new_year;
        } else if (check.tm_year < 0) {
            struct tm today;
            check.tm_year = win_local_time_parts(now, &today) ? today.tm_year : 70;
        }
        // An unknown time of day counts as the start of the day.
        if (check.tm_hour < 0 || check.tm_min < 0 || check.tm_sec < 0)
            check.tm_hour = check.tm_min = check.tm_sec = 0;
        if (parts_as_utc(check) > now + ten_days)
            return day_check::ahead;
    }
    parts->tm_mon = static_cast<int>(month - 1);
    parts->tm_mday = static_cast<int>(day);
    if (new_year >= 0)
        parts->tm_year = new_year;
    return day_check::accepted;
}

// Reads a group of numbers joined by '-', '.', '/' or ':' that starts with
// the number already read (first, ending at text + length). Returns the
// characters of the group that were used, or 0 when the group was not
// understood; then *impossible tells whether it named no possible time:
// a time of day out of range, a day that does not exist in its month, or
// three numbers that no order reads as a date (none of them merely lying
// ahead).
size_t date_match_numbers(const char *text, size_t length, uint64_t first, struct tm *parts,
                          int64_t now, bool *impossible)
{
    *impossible = false;
    char separator = text[length];
    const char *next = text + length + 1;
    uint64_t second;
    size_t second_length = read_number(next, &second);
    const char *end = next + second_length;

    if (separator == ':') {
        uint64_t seconds = 0;
        if (end[0] == ':' && byte_is_digit(static_cast<unsigned char>(end[1])))
            end += 1 + read_number(end + 1, &seconds);
        if (first > 24 || second > 59 || seconds > 60) {
            *impossible = true;
            return 0;
        }
        parts->tm_hour = static_cast<int>(first);
        parts->tm_min = static_cast<int>(second);
        parts->tm_sec = static_cast<int>(seconds);
        return static_cast<size_t>(end - text);
    }

    int64_t third = -1;
    if (end[0] == separator && byte_is_digit(static_cast<unsigned char>(end[1]))) {
        uint64_t value;
        end += 1 + read_number(end + 1, &value);
        third = value > largest_count ? static_cast<int64_t>(largest_count) : static_cast<int64_t>(value);
    }
    int64_t one = first > largest_count ? static_cast<int64_t>(largest_count) : static_cast<int64_t>(first);
    int64_t two = second > largest_count ? static_cast<int64_t>(largest_count) : static_cast<int64_t>(second);

    size_t used = static_cast<size_t>(end - text);
    bool no_such_day = false;
    bool ahead = false;
    auto accepts = [&](int64_t year, int64_t month, int64_t day) {
        day_check result = date_check_day(parts, year, month, day, now);
        no_such_day = no_such_day || result == day_check::no_such_day;
        ahead = ahead || result == day_check::ahead;
        return result == day_check::accepted;
    };
    if (one > 70) {
        if (accepts(one, two, third) || accepts(one, third, two))
            return used;
    }
    if (separator != '.' && accepts(third, one, two))
        return used;
    if (accepts(third, two, one))
        return used;
    if (separator == '.' && accepts(third, one, two))
        return used;
    *impossible = no_such_day || (third >= 0 && !ahead);
    return 0;
}

bool any_date_or_time_known(const struct tm &parts)
{
    return parts.tm_year >= 0 || parts.tm_mon >= 0 || parts.tm_mday >= 0 || parts.tm_hour >= 0 ||
           parts.tm_min >= 0 || parts.tm_sec >= 0;
}

// A word of the strict parser; returns its length.
size_t strict_word(const char *text, date_fields *fields)
{
    size_t length = word_length(text);
    struct tm &parts = fields->parts;
    for (int i = 0; i < 12; i++) {
        if (date_match_word(text, month_names[i]) >= 3) {
            parts.tm_mon = i;
            return length;
        }
    }
    for (int i = 0; i < 7; i++) {
        if (date_match_word(text, weekday_names[i]) >= 3) {
            parts.tm_wday = i;
            return length;
        }
    }
    for (const zone_name &zone : zone_names) {
        int matched = date_match_word(text, zone.name);
        if (matched > 2 || (matched > 0 && static_cast<size_t>(matched) == strlen(zone.name))) {
            if (!fields->zone_known) {
                fields->zone = (zone.offset + zone.daylight) * 60;
                fields->zone_known = true;
            }
            return length;
        }
    }
    if (date_match_word(text, after_noon_word) == 2) {
        if (parts.tm_hour >= 0)
            parts.tm_hour = parts.tm_hour % 12 + 12;
    } else if (date_match_word(text, before_noon_word) == 2) {
        if (parts.tm_hour >= 0)
            parts.tm_hour = parts.tm_hour % 12;
    }
    return length;
}

// A number of the strict parser; returns the characters used.
size_t strict_number(const char *text, date_fields *fields, int64_t now)
{
    uint64_t value;
    size_t length = read_number(text, &value);
    struct tm &parts = fields->parts;

    if (value > seconds_threshold && !any_date_or_time_known(parts)) {
        if (value > static_cast<uint64_t>(INT64_MAX) ||
            !compat_utc_time_parts(static_cast<int64_t>(value), &parts))
            parts.tm_year = 0; // no representable time: refused later
        fields->raw_seconds = true;
        return length;
    }

    char separator = text[length];
    if ((separator == '-' || separator == '.' || separator == '/' || separator == ':') &&
        byte_is_digit(static_cast<unsigned char>(text[length + 1]))) {
        bool impossible;
        size_t used = date_match_numbers(text, length, value, &parts, now, &impossible);
        if (used)
            return used;
        // A day that does not exist or a time of day out of range makes
        // the text no date.
        fields->impossible = fields->impossible || impossible;
        if (separator == ':') {
            // The parts of a time of day must not be read again as a
            // shorter time.
            while (byte_is_digit(static_cast<unsigned char>(text[length])) ||
                   (text[length] == ':' && byte_is_digit(static_cast<unsigned char>(text[length + 1]))))
                length++;
            return length;
        }
    }

    if (length == 4) {
        if (value <= 1400 && !fields->zone_known) {
            fields->zone = hhmm_to_minutes(static_cast<int>(value));
            fields->zone_known = true;
        } else if (value >= 1901 && value <= 2099) {
            parts.tm_year = static_cast<int>(value - 1900);
        }
        return length;
    }
    if (length > 2)
        return length;
    int number = static_cast<int>(value);
    if (number >= 1 && number <= 31 && parts.tm_mday < 0)
        parts.tm_mday = number;
    else if (length == 2 && parts.tm_year < 0 && number >= 70)
        parts.tm_year = number;
    else if (length == 2 && parts.tm_year < 0 && number < 10 && parts.tm_mday >= 0)
        parts.tm_year = number + 100;
    else if (number >= 1 && number <= 12 && parts.tm_mon < 0)
        parts.tm_mon = number - 1;
    return length;
}

// A sign followed by digits: the zone as hhmm when at least three digits
// follow, the minutes are at most 59 and the hours fit two digits (the
// date text has room for no more). Returns the characters used, the
// sign and its digits, which are dropped when they are no zone.
size_t strict_numeric_zone(const char *text, date_fields *fields)
{
    uint64_t value;
    size_t length = read_number(text + 1, &value);
    if (length < 3 || value % 100 > 59 || value > largest_text_zone)
        return 1 + length;
    int minutes = static_cast<int>(value / 100 * 60 + value % 100);
    fields->zone = text[0] == '-' ? -minutes : minutes;
    fields->zone_known = true;
    return 1 + length;
}

// The strict parser with a given current time (for refusing dates that lie
// more than ten days ahead).
int parse_strict_at(const char *text, int64_t now, unsigned long *seconds, int *zone)
{
    date_fields fields;
    fields_clear(&fields);
    const char *position = text;
    while (*position && *position != '\n') {
        unsigned char c = static_cast<unsigned char>(*position);
        if (byte_is_alpha(c))
            position += strict_word(position, &fields);
        else if (byte_is_digit(c))
            position += strict_number(position, &fields, now);
        else if ((c == '+' || c == '-') && byte_is_digit(static_cast<unsigned char>(position[1])))
            position += strict_numeric_zone(position, &fields);
        else
            position++;
    }

    int64_t result = date_tm_to_seconds(&fields.parts);
    if (result < 0 || fields.impossible)
        return -1;
    if (!fields.zone_known) {
        if (fields.raw_seconds) {
            fields.zone = local_zone_at(result);
        } else {
            // The fields are a local time: the zone in force at the instant
            // they name, found from the zone at the fields read as UTC.
            int guess = local_zone_at(result);
            fields.zone = local_zone_at(result - guess * 60);
        }
    }
    if (!fields.raw_seconds)
        result -= static_cast<int64_t>(fields.zone) * 60;
    if (result < 0 || static_cast<uint64_t>(result) > static_cast<uint64_t>(~0UL))
        return -1;
    *seconds = static_cast<unsigned long>(result);
    *zone = fields.zone;
    return 0;
}

// The state of one approximate parse.
struct approx_state {
    struct tm work;  // the working time; day, month and year -1 while unknown
    struct tm today; // now, broken down locally
    uint64_t pending; // a number waiting for its unit; 0 for none
    bool understood;
    bool day_written;  // the day of the working date comes from the text
    bool impossible;   // a day that does not exist or a time of day out of range was seen
    bool before_epoch; // a move went back before 1970: the result is its start
};

// The working time at the start of 1970.
void work_from_epoch(approx_state *state)
{
    struct tm start;
    if (win_local_time_parts(0, &start) || compat_utc_time_parts(0, &start))
        state->work = start;
}

// Once the working date is complete: a day written in the text must exist
// in its month. From then on the day counts as worked out.
void check_written_day(approx_state *state)
{
    const struct tm &work = state->work;
    if (state->day_written && work.tm_mday > days_in_month(work.tm_year, work.tm_mon))
        state->impossible = true;
    state->day_written = false;
}

// Fills the unknown date fields from now: a month later in the year than
// now's means last year.
void fill_date_from_now(approx_state *state)
{
    struct tm &work = state->work;
    if (work.tm_mday < 0)
        work.tm_mday = state->today.tm_mday;
    if (work.tm_mon < 0)
        work.tm_mon = state->today.tm_mon;
    if (work.tm_year < 0) {
        work.tm_year = state->today.tm_year;
        if (state->today.tm_mon < work.tm_mon)
            work.tm_year--;
    }
}

// Moves the working time back by the given seconds, but not before 1970;
// the working time becomes the local breakdown of the result.
int64_t date_apply_offset(approx_state *state, int64_t seconds)
{
    fill_date_from_now(state);
    check_written_day(state);
    // The fields may have moved into or out of summer time.
    state->work.tm_isdst = -1;
    int64_t time = compat_local_time_to_seconds(&state->work) - seconds;
    if (time < 0) {
        state->before_epoch = true;
        time = 0;
    }
    struct tm refreshed;
    if (win_local_time_parts(time, &refreshed))
        state->work = refreshed;
    return time;
}

// Files a pending number as the day, the month or the year, whichever is
// unknown and fits.
void date_take_pending_number(approx_state *state)
{
    uint64_t number = state->pending;
    if (!number)
        return;
    state->pending = 0;
    struct tm &work = state->work;
    if (number < 32 && work.tm_mday < 0) {
        work.tm_mday = static_cast<int>(number);
        state->day_written = true;
    } else if (number <= 12 && work.tm_mon < 0) {
        work.tm_mon = static_cast<int>(number - 1);
    } else if (work.tm_year < 0 && year_since_1900(number) >= 0) {
        work.tm_year = year_since_1900(number);
    } else {
        return;
    }
    state->understood = true;
}

void run_special(approx_state *state, special_action action)
{
    struct tm &work = state->work;
    switch (action) {
    case special_action::now:
        break;
    case special_action::day_back:
        date_apply_offset(state, 24 * 60 * 60);
        break;
    case special_action::noon:
    case special_action::evening: {
        int hour = action == special_action::noon ? 12 : 17;
        if (work.tm_hour < hour)
            date_apply_offset(state, 24 * 60 * 60);
        work.tm_hour = hour;
        work.tm_min = work.tm_sec = 0;
        break;
    }
    case special_action::midnight:
        work.tm_hour = work.tm_min = work.tm_sec = 0;
        break;
    case special_action::after_noon:
    case special_action::before_noon:
        if (state->pending) {
            work.tm_hour = static_cast<int>(state->pending % 24);
            work.tm_min = work.tm_sec = 0;
            state->pending = 0;
        }
        work.tm_hour = work.tm_hour % 12 + (action == special_action::after_noon ? 12 : 0);
        break;
    case special_action::epoch:
        work_from_epoch(state);
        break;
    }
}

// A weekday name of the approximate parser: at least three letters of it,
// or the whole name with a plural 's' ("2 fridays ago"). Its number, or -1.
int approx_weekday(const char *text, size_t length)
{
    for (int i = 0; i < 7; i++) {
        if (date_match_word(text, weekday_names[i]) >= 3)
            return i;
    }
    if (length < 2 || (text[length - 1] | 0x20) != 's')
        return -1;
    std::string singular(text, length - 1);
    for (int i = 0; i < 7; i++) {
        if (static_cast<size_t>(date_match_word(singular.c_str(), weekday_names[i])) ==
            strlen(weekday_names[i]))
            return i;
    }
    return -1;
}

// Moves the working date back to a year (since 1900); a year wholly
// before 1970 makes the result the start of 1970.
void move_to_year(approx_state *state, int64_t year)
{
    if (year < 69) {
        state->before_epoch = true;
        work_from_epoch(state);
    } else {
        state->work.tm_year = static_cast<int>(year);
    }
}

// A word of the approximate parser; returns its length.
size_t approx_word(const char *text, approx_state *state)
{
    size_t length = word_length(text);
    struct tm &work = state->work;
    for (int i = 0; i < 12; i++) {
        if (date_match_word(text, month_names[i]) >= 3) {
            work.tm_mon = i;
            state->understood = true;
            return length;
        }
    }
    for (const special_word &special : special_words) {
        if (static_cast<size_t>(date_match_word(text, special.word)) == strlen(special.word)) {
            run_special(state, special.action);
            state->understood = true;
            return length;
        }
    }
    if (!state->pending) {
        for (int i = 0; i < 10; i++) {
            if (static_cast<size_t>(date_match_word(text, number_words[i])) ==
                strlen(number_words[i])) {
                state->pending = static_cast<uint64_t>(i + 1);
                state->understood = true;
                return length;
            }
        }
        if (static_cast<size_t>(date_match_word(text, one_word)) == strlen(one_word)) {
            state->pending = 1;
            state->understood = true;
        }
        return length;
    }

    int64_t count = static_cast<int64_t>(state->pending);
    for (const time_unit &unit : time_units) {
        if (static_cast<size_t>(date_match_word(text, unit.word)) >= strlen(unit.word) - 1) {
            date_apply_offset(state, count * unit.seconds);
            state->pending = 0;
            state->understood = true;
            return length;
        }
    }
    int weekday = approx_weekday(text, length);
    if (weekday >= 0) {
        // Settle the working date first, so that its weekday is right.
        date_apply_offset(state, 0);
        int64_t days = work.tm_wday - weekday;
        days += days > 0 ? 7 * (count - 1) : 7 * count;
        date_apply_offset(state, days * 24 * 60 * 60);
        state->pending = 0;
        state->understood = true;
        return length;
    }
    if (date_match_word(text, months_word) >= 5) {
        fill_date_from_now(state);
        check_written_day(state);
        int64_t month = work.tm_mon - count;
        int64_t years_back = month < 0 ? (11 - month) / 12 : 0;
        work.tm_mon = static_cast<int>(month + years_back * 12);
        move_to_year(state, work.tm_year - years_back);
        state->pending = 0;
        state->understood = true;
    } else if (date_match_word(text, years_word) >= 4) {
        fill_date_from_now(state);
        check_written_day(state);
        move_to_year(state, work.tm_year - count);
        state->pending = 0;
        state->understood = true;
    }
    return length;
}

int64_t date_parse_approx_at(const char *text, int64_t now, int *error)
{
    approx_state state{};
    if (!win_local_time_parts(now, &state.today) && !compat_utc_time_parts(now, &state.today)) {
        memset(&state.today, 0, sizeof(state.today));
        state.today.tm_mday = 1;
        state.today.tm_year = 70;
    }
    state.work = state.today;
    state.work.tm_mday = state.work.tm_mon = state.work.tm_year = -1;

    const char *position = text;
    while (*position && *position != '\n') {
        unsigned char c = static_cast<unsigned char>(*position);
        if (byte_is_digit(c)) {
            date_take_pending_number(&state);
            uint64_t value;
            size_t length = read_number(position, &value);
            char separator = position[length];
            if ((separator == '-' || separator == '.' || separator == '/' || separator == ':') &&
                byte_is_digit(static_cast<unsigned char>(position[length + 1]))) {
                bool impossible;
                size_t used =
                    date_match_numbers(position, length, value, &state.work, now, &impossible);
                if (used) {
                    state.understood = true;
                    state.day_written = state.day_written || separator != ':';
                    position += used;
                    continue;
                }
                state.impossible = state.impossible || impossible;
            }
            if (!(position[0] == '0' && length > 2))
                state.pending = value > largest_count ? largest_count : value;
            position += length;
        } else if (byte_is_alpha(c)) {
            position += approx_word(position, &state);
        } else {
            position++;
        }
    }
    date_take_pending_number(&state);
    int64_t result = date_apply_offset(&state, 0);
    if (error)
        *error = state.understood && !state.impossible ? 0 : 1;
    // A day that does not exist is refused as text not understood is: the
    // time is now.
    if (state.impossible)
        return now < 0 ? 0 : now;
    return result < 0 || state.before_epoch ? 0 : result;
}

unsigned long approx_with_now(const char *text, int64_t now, int *error)
{
    unsigned long seconds;
    int zone;
    if (!parse_strict_at(text, now, &seconds, &zone)) {
        if (error)
            *error = 0;
        return seconds;
    }
    int64_t result = date_parse_approx_at(text, now, error);
    if (static_cast<uint64_t>(result) > static_cast<uint64_t>(~0UL))
        return ~0UL;
    return static_cast<unsigned long>(result);
}

// "N unit" or "N units" (singular for 1).
int format_count(char *buffer, size_t size, unsigned long count, const char *unit)
{
    return snprintf(buffer, size, "%lu %s%s", count, unit, count == 1 ? "" : "s");
}

} // namespace

int64_t date_tm_to_seconds(const struct tm *parts)
{
    if (parts->tm_year < 70 || parts->tm_year > 199 || parts->tm_mon < 0 || parts->tm_mon > 11 ||
        parts->tm_mday < 1 || parts->tm_mday > days_in_month(parts->tm_year, parts->tm_mon) ||
        parts->tm_hour < 0 || parts->tm_min < 0 || parts->tm_sec < 0)
        return -1;
    int year = parts->tm_year;
    int64_t days = static_cast<int64_t>(year - 70) * 365 + days_before_month[parts->tm_mon] +
                   (year - 69) / 4 + (parts->tm_mday - 1);
    if (year % 4 == 0 && parts->tm_mon >= 2)
        days++;
    return parts->tm_sec + static_cast<int64_t>(parts->tm_min) * 60 +
           static_cast<int64_t>(parts->tm_hour) * 3600 + days * 86400;
}

int date_match_word(const char *text, const char *word)
{
    int count = 0;
    while (text[count]) {
        unsigned char a = static_cast<unsigned char>(text[count]);
        unsigned char b = static_cast<unsigned char>(word[count]);
        bool same = a == b || (byte_is_alpha(a) && byte_is_alpha(b) && (a | 0x20) == (b | 0x20));
        if (!same)
            return byte_is_alnum(a) ? 0 : count;
        count++;
    }
    return count;
}

int date_parse_strict(const char *text, unsigned long *seconds, int *zone)
{
    return parse_strict_at(text, current_seconds(), seconds, zone);
}

unsigned long date_parse_approx(const char *text, int *error)
{
    return approx_with_now(text, current_seconds(), error);
}

unsigned long date_parse_approx_relative(const char *text, unsigned long now)
{
    return approx_with_now(text, static_cast<int64_t>(now), nullptr);
}

void date_to_text(unsigned long seconds, int zone, char *buffer, size_t size)
{
    int magnitude = zone < 0 ? -zone : zone;
    snprintf(buffer, size, "%lu %c%02d%02d", seconds, zone < 0 ? '-' : '+', magnitude / 60,
             magnitude % 60);
}

int date_parse_to_text(const char *text, char *buffer, size_t size)
{
    unsigned long seconds;
    int zone;
    if (date_parse_strict(text, &seconds, &zone))
        return -1;
    date_to_text(seconds, zone, buffer, size);
    return 0;
}

void date_now_text(char *buffer, size_t size)
{
    int64_t now = current_seconds();
    date_to_text(static_cast<unsigned long>(now), local_zone_at(now), buffer, size);
}

// The zone does not change how long ago a time was.
const char *date_format_relative(int64_t seconds, int /*zone*/, int64_t now, char *buffer,
                                 size_t size)
{
    if (seconds > now) {
        snprintf(buffer, size, "in the future");
        return buffer;
    }
    unsigned long difference = static_cast<unsigned long>(now - seconds);
    const char *unit;
    unsigned long count;
    unsigned long minutes = (difference + 30) / 60;
    unsigned long hours = (minutes + 30) / 60;
    unsigned long days = (hours + 12) / 24;
    if (difference <= 89) {
        count = difference, unit = "second";
    } else if (minutes <= 89) {
        count = minutes, unit = "minute";
    } else if (hours <= 35) {
        count = hours, unit = "hour";
    } else if (days <= 13) {
        count = days, unit = "day";
    } else if (days <= 69) {
        count = (days + 3) / 7, unit = "week";
    } else if (days <= 364) {
        count = (days + 15) / 30, unit = "month";
    } else if (days <= 1824) {
        unsigned long years = days / 365;
        unsigned long months = (days % 365 + 15) / 30;
        int length = format_count(buffer, size, years, "year");
        if (months && length >= 0 && static_cast<size_t>(length) < size) {
            size_t used = static_cast<size_t>(length);
            length += snprintf(buffer + used, size - used, ", ");
            if (static_cast<size_t>(length) < size)
                length += format_count(buffer + length, size - static_cast<size_t>(length), months,
                                       "month");
        }
        if (length >= 0 && static_cast<size_t>(length) < size)
            snprintf(buffer + length, size - static_cast<size_t>(length), " ago");
        return buffer;
    } else {
        count = (days + 183) / 365, unit = "year";
    }
    int length = format_count(buffer, size, count, unit);
    if (length >= 0 && static_cast<size_t>(length) < size)
        snprintf(buffer + length, size - static_cast<size_t>(length), " ago");
    return buffer;
}

size_t date_read_time(const char *text, const char *end, int64_t *seconds)
{
    size_t length = 0;
    int64_t value = 0;
    for (; text + length < end && byte_is_digit(static_cast<unsigned char>(text[length])); length++) {
        if (value <= date_latest_time)
            value = value * 10 + (text[length] - '0');
    }
    *seconds = length && value <= date_latest_time ? value : date_no_time;
    return length;
}

size_t date_read_zone(const char *text, const char *end, int *zone)
{
    const char *at = text;
    bool negative = at < end && *at == '-';
    if (at < end && (*at == '-' || *at == '+'))
        at++;
    const char *digits = at;
    int value = 0;
    for (; at < end && byte_is_digit(static_cast<unsigned char>(*at)); at++) {
        if (value <= date_largest_zone)
            value = value * 10 + (*at - '0');
    }
    if (at == digits) {
        *zone = 0;
        return 0;
    }
    *zone = value > date_largest_zone ? date_no_zone : negative ? -value : value;
    return static_cast<size_t>(at - text);
}

size_t date_read_stamp(const char *text, const char *end, int64_t *seconds, int *zone)
{
    const char *at = text;
    while (at < end && *at == ' ')
        at++;
    size_t digits = date_read_time(at, end, seconds);
    *zone = 0;
    if (!digits)
        return static_cast<size_t>(at - text);
    at += digits;
    while (at < end && *at == ' ')
        at++;
    at += date_read_zone(at, end, zone);
    return static_cast<size_t>(at - text);
}

const char *date_format(int64_t seconds, int zone, int mode)
{
    static char buffer[200];
    if (seconds < 0 || seconds > date_latest_time || zone < -date_largest_zone ||
        zone > date_largest_zone)
        return nullptr;
    if (mode == date_mode_relative)
        return date_format_relative(seconds, zone, current_seconds(), buffer, sizeof(buffer));
    char sign = zone < 0 ? '-' : '+';
    int magnitude = zone < 0 ? -zone : zone;
    if (mode == date_mode_raw) {
        snprintf(buffer, sizeof(buffer), "%lld %c%04d", static_cast<long long>(seconds), sign,
                 magnitude);
        return buffer;
    }

    int minutes = mode == date_mode_local ? local_zone_at(seconds) : hhmm_to_minutes(zone);
    struct tm parts;
    if (!compat_utc_time_parts(seconds + static_cast<int64_t>(minutes) * 60, &parts))
        return nullptr;
    const char *weekday = weekday_names[parts.tm_wday];
    const char *month = month_names[parts.tm_mon];
    int year = parts.tm_year + 1900;
    switch (mode) {
    case date_mode_short:
        snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d", year, parts.tm_mon + 1, parts.tm_mday);
        break;
    case date_mode_iso:
        snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d %c%04d", year,
                 parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, sign,
                 magnitude);
        break;
    case date_mode_rfc2822:
        snprintf(buffer, sizeof(buffer), "%.3s, %02d %.3s %d %02d:%02d:%02d %c%04d", weekday,
                 parts.tm_mday, month, year, parts.tm_hour, parts.tm_min, parts.tm_sec, sign,
                 magnitude);
        break;
    case date_mode_local:
        snprintf(buffer, sizeof(buffer), "%.3s %.3s %d %02d:%02d:%02d %d", weekday, month,
                 parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, year);
        break;
    default:
        snprintf(buffer, sizeof(buffer), "%.3s %.3s %d %02d:%02d:%02d %d %c%04d", weekday, month,
                 parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, year, sign, magnitude);
        break;
    }
    return buffer;
}

int date_parse_mode_name(const char *word)
{
    static const struct {
        const char *word;
        int mode;
    } mode_words[] = {
        {"relative", date_mode_relative}, {"iso8601", date_mode_iso}, {"iso", date_mode_iso},
        {"rfc2822", date_mode_rfc2822},   {"rfc", date_mode_rfc2822}, {"short", date_mode_short},
        {"local", date_mode_local},       {"default", date_mode_normal}, {"raw", date_mode_raw},
    };
    for (const auto &entry : mode_words) {
        if (!strcmp(word, entry.word))
            return entry.mode;
    }
    fatal_exit("unknown date format %s", word);
}
