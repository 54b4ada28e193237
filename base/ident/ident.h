// Identity lines.
//
// Commits, tags and reference-log entries name a person with an identity
// line: the name, a space, the e-mail address between '<' and '>', and in
// the full form a space and the canonical date text (base/time/date.h). Name and
// e-mail come from explicit values, the role's environment variables (the
// author of a change, the committer performing the operation), the
// configuration (ident_name_buf and ident_email_buf of base/config/settings.h,
// filled by cfg_default_handler) or, as a last resort, the user account and
// the host name. All lines of one run share one default time. A date
// variable or date text that cannot be parsed is fatal; so are a missing user
// account, over-long names and lines, and an empty name where one is
// required. Requires base/time/date.h, base/config/settings.h, base/report/report.h and the
// platform's user record, host name and host lookup.
#pragma once

#include <cstddef>

// The environment variables of the two roles, and the e-mail default.
extern const char author_name_variable[];
extern const char author_email_variable[];
extern const char author_date_variable[];
extern const char committer_name_variable[];
extern const char committer_email_variable[];
extern const char committer_date_variable[];
extern const char email_default_variable[];

// Flags of ident_build_line.
constexpr int ident_flag_warn_empty = 1; // hint when the default name is empty
constexpr int ident_flag_strict = 2;     // an empty name is fatal
constexpr int ident_flag_no_date = 4;    // name and e-mail only

// The identity line of name and email (null: the defaults) with the
// canonical text of date_text (null or empty: the run's default time; a
// text that is no strict date is fatal). Lives in a static 1000-byte buffer
// until the next call.
const char *ident_build_line(const char *name, const char *email, const char *date_text,
                             int flags);
// The committer's line from the committer variables, else the defaults. A
// set name variable marks the name given, a set e-mail variable the e-mail.
const char *ident_committer_line(int flags);
// The author's line from the author variables, else the defaults.
const char *ident_author_line(int flags);
// "name <email>": ident_build_line with ident_flag_strict | ident_flag_no_date.
const char *ident_name_email(const char *name, const char *email);
// Non-zero when the e-mail was given by configuration or the environment
// rather than made up from the account and the host.
int ident_email_given();

// The writers into the result buffer: each returns the new position, or
// ident_buf_size once the line no longer fits. ident_copy_clean drops
// leading and trailing control characters, spaces and the characters
// " ' , . : ; < > \ and copies the rest without newlines, '<' and '>'.
size_t ident_copy_clean(size_t position, const char *text);
size_t ident_append(size_t position, const char *text);
