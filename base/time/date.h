// Dates: parsing, display and the canonical date text.
//
// A time is a count of seconds since 1970-01-01 00:00:00 UTC together with
// the zone of the person who made it. Date texts are parsed strictly (a full
// date and time of day in many orders and spellings: mail-style, ISO-like,
// slashed and dotted forms, a bare count of seconds) or, when that fails,
// approximately, relative to the current time ("3 days ago", "yesterday
// noon", "last friday", "5pm"). Times are shown in seven display modes, one
// of them relative to now, and written as the canonical date text that
// identity lines and reference logs carry: the seconds in decimal, a space,
// and the zone as a sign and four digits. Month, weekday and zone names are
// English. Requires the platform's time services (current time, local and
// UTC calendar conversions, which follow the host's zone settings) and
// base/report/report.h for the one fatal error, an unknown mode word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

// Display modes of date_format.
constexpr int date_mode_normal = 0;   // "Sun Mar 15 12:00:00 2026 +0100"
constexpr int date_mode_relative = 1; // "3 hours ago"
constexpr int date_mode_short = 2;    // "2026-03-15"
constexpr int date_mode_local = 3;    // normal, in the local zone, zone not shown
constexpr int date_mode_iso = 4;      // "2026-03-15 12:00:00 +0100"
constexpr int date_mode_rfc2822 = 5;  // "Sun, 15 Mar 2026 12:00:00 +0100"
constexpr int date_mode_raw = 6;      // "1773572400 +0100"

// Strict parse: 0 with the time in *seconds and its zone in minutes east of
// UTC in *zone; -1 when the text lacks a full date and time of day in
// 1970-2099, or names a day that does not exist (February 30) or a time of
// day out of range. A text without a zone is read in the local zone.
int date_parse_strict(const char *text, unsigned long *seconds, int *zone);
// Strict parse, else the approximate parse relative to the current time.
// *error (when given) is 0 on success and 1 when nothing was understood or
// the text names a day that does not exist or a time of day out of range;
// the result is then the current time. Counts of units back that reach
// before 1970 give 1970-01-01 00:00:00 UTC (0).
unsigned long date_parse_approx(const char *text, int *error);
// The same with a given current time.
unsigned long date_parse_approx_relative(const char *text, unsigned long now);
// Strict parse written as canonical date text: 0, or -1 when the parse fails.
int date_parse_to_text(const char *text, char *buffer, size_t size);
// Canonical date text of seconds and a zone in minutes east of UTC.
void date_to_text(unsigned long seconds, int zone, char *buffer, size_t size);
// Canonical date text of the current time in the local zone.
void date_now_text(char *buffer, size_t size);

// Times and zones as identity lines and reference-log entries carry them
// after the e-mail address ("1700000000 +0100"), read from text that may
// come from anywhere. A time past the last second of 9999 (the last year of
// four digits), or a zone that a sign and four digits cannot hold, is read
// as one of these marks, which every display mode shows as no date.
constexpr int64_t date_no_time = -1;
constexpr int date_no_zone = INT32_MIN;
constexpr int64_t date_latest_time = 253402300799; // 9999-12-31 23:59:59 UTC
constexpr int date_largest_zone = 9999;
// Reads the decimal digits at the start of [text, end): how many there are,
// with their value in *seconds, or date_no_time when there are none or the
// value lies past date_latest_time.
size_t date_read_time(const char *text, const char *end, int64_t *seconds);
// Reads a zone at the start of [text, end): an optional '+' or '-' and
// decimal digits, as signed HHMM in *zone, or date_no_zone when the digits
// exceed date_largest_zone. The characters read, or 0 (and a zone of 0)
// when no digit follows.
size_t date_read_zone(const char *text, const char *end, int *zone);
// Reads what follows the '>' of an identity line at the start of
// [text, end): blanks, the time, blanks and the zone, each as above (no
// zone, 0, without a time). The characters read.
size_t date_read_stamp(const char *text, const char *end, int64_t *seconds, int *zone);

// The time in a display mode, the zone given as signed HHMM (-0130 is
// -130). The text lives in a static 200-byte buffer until the next call;
// null, in every mode, for a time before 1970 or past date_latest_time and
// for a zone beyond date_largest_zone either way (the marks above).
const char *date_format(int64_t seconds, int zone, int mode);
// How long before now the time lies ("5 minutes ago", "1 year, 2 months
// ago"), or that it lies in the future. Returns buffer.
const char *date_format_relative(int64_t seconds, int zone, int64_t now, char *buffer,
                                 size_t size);
// The display mode named by a word; an unknown word is fatal.
int date_parse_mode_name(const char *word);

// A broken-down time read as UTC: seconds, or -1 when the year is outside
// 1970-2099, the day does not exist in its month, or a field of the date or
// time of day is unknown or out of range.
int64_t date_tm_to_seconds(const struct tm *parts);
// How many leading characters of text match word (letters ignoring case):
// the count at the first difference, but 0 when the text goes on there with
// a letter or digit; the text's length when it ends first.
int date_match_word(const char *text, const char *word);
