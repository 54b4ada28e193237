// Identity lines: defaults from the account and the host, the role
// variables, and the cleaned line in its static buffer.
#include "base/ident/ident.h"

#include <cstdio>
#include <cstring>

#include "base/config/settings.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/time/date.h"
#include "platform/platform.h"

const char author_name_variable[] = "VOK_AUTHOR_NAME";
const char author_email_variable[] = "VOK_AUTHOR_EMAIL";
const char author_date_variable[] = "VOK_AUTHOR_DATE";
const char committer_name_variable[] = "VOK_COMMITTER_NAME";
const char committer_email_variable[] = "VOK_COMMITTER_EMAIL";
const char committer_date_variable[] = "VOK_COMMITTER_DATE";
const char email_default_variable[] = "EMAIL";

namespace {

// The domain of a host whose name has none and whose lookup gives none.
const char placeholder_domain[] = "localdomain";

// Doubles as the "not yet shown" flag: ident_build_line sets it to null after printing, so the
// hint appears at most once per process.
const char *ident_hint_pending =
    "\n"
    "*** Please tell me who you are.\n"
    "\n"
    "Run\n"
    "\n"
    "  vok config user.email \"you@example.com\"\n"
    "  vok config user.name \"Your Name\"\n"
    "\n"
    "to set your account's default identity.\n"
    "\n";

// Empty until the first line is built, then kept, which is how lines built seconds apart still
// carry the same default time.
char default_date_text[50];
// Shared by the writers and by the line handed to callers, so building another line overwrites the
// previous one.
char result_line[ident_buf_size];

const user_record *user_record_or_die()
{
    const user_record *user = win_user_record();
    if (!user || !user->user_name)
        fatal_exit("unable to look up the current user in the account database");
    return user;
}

// The full name of the account: up to the first ',', each '&' standing for
// the login name with its first letter upper-cased.
void copy_account_name(char *buffer, size_t size)
{
    const user_record *user = user_record_or_die();
    const char *login = user->user_name;
    size_t login_length = strlen(login);
    size_t length = 0;
    for (const char *p = user->full_name ? user->full_name : ""; *p && *p != ','; p++) {
        // With login "ann", the full name "& Lee,Room 5" becomes "Ann Lee": the '&' expands to
        // "Ann" and the ',' ends the copy.
        if (*p == '&') {
            // Using >= keeps one byte free for the terminator written after the loop.
            if (length + login_length >= size)
                fatal_exit("the full name of your account is too long");
            memcpy(buffer + length, login, login_length);
            // Only ASCII letters are raised, whatever the locale. The login_length test avoids
            // looking at a byte that was not just copied.
            if (login_length && buffer[length] >= 'a' && buffer[length] <= 'z')
                buffer[length] = static_cast<char>(buffer[length] - 'a' + 'A');
            length += login_length;
            continue;
        }
        if (length + 1 >= size)
            fatal_exit("the full name of your account is too long");
        buffer[length++] = *p;
    }
    buffer[length] = '\0';
}

// "login@host", the host with a domain.
void copy_account_email(char *buffer, size_t size)
{
    const user_record *user = user_record_or_die();
    size_t login_length = strlen(user->user_name);
    // The memcpy below has no bound of its own; this limit keeps the login and the '@' within the
    // first 501 bytes and leaves the rest for the host.
    if (login_length > 500)
        fatal_exit("your login name is too long to make an e-mail address of");
    memcpy(buffer, user->user_name, login_length);
    buffer[login_length] = '@';
    char *host = buffer + login_length + 1;
    size_t room = size - login_length - 1;
    // A non-zero result means the host name could not be had; the empty host then also skips the
    // lookup below.
    if (compat_host_name(host, room))
        host[0] = '\0';
    if (strchr(host, '.'))
        return;
    const char *domain = placeholder_domain;
    const host_record *found = host[0] ? win_net_host_by_name(host) : nullptr;
    if (found && found->official_name) {
        const char *dot = strchr(found->official_name, '.');
        if (dot && dot[1])
            domain = dot + 1;
    }
    size_t used = strlen(host);
    if (used + 1 < room) {
        host[used] = '.';
        text_copy_bounded(host + used + 1, domain, room - used - 1);
    }
}

// An address from the variable is marked as given, while one made up from the account is not;
// ident_email_given reports that difference.
void copy_default_email(char *buffer, size_t size)
{
    const char *email = win_env_get(email_default_variable);
    if (email && *email) {
        text_copy_bounded(buffer, email, size);
        ident_given_bits |= ident_email_given_bit;
        return;
    }
    copy_account_email(buffer, size);
}

// Fills only what is still empty, so configured values win and later calls keep what an earlier
// one found.
void setup_defaults()
{
    if (!ident_name_buf[0])
        copy_account_name(ident_name_buf, sizeof(ident_name_buf));
    if (!ident_email_buf[0])
        copy_default_email(ident_email_buf, sizeof(ident_email_buf));
    if (!default_date_text[0])
        date_now_text(default_date_text, sizeof(default_date_text));
}

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 names, do not compare as negative
// and get trimmed as control characters.
bool is_crud(unsigned char c)
{
    return c <= ' ' || c == '"' || c == '\'' || c == ',' || c == '.' || c == ':' || c == ';' ||
           c == '<' || c == '>' || c == '\\';
}

// Whether cleaning leaves nothing of text (ident_copy_clean's rules).
bool cleans_to_nothing(const char *text)
{
    size_t length = strlen(text);
    while (length && is_crud(static_cast<unsigned char>(*text))) {
        text++;
        length--;
    }
    while (length && is_crud(static_cast<unsigned char>(text[length - 1])))
        length--;
    // Anything left after trimming starts with a character that is not crud, so a non-empty rest
    // counts as text; " <> " is trimmed to length 0 and gives true.
    for (size_t i = 0; i < length; i++)
        if (text[i] != '\n' && text[i] != '<' && text[i] != '>')
            return false;
    return true;
}

// The value of a role's variable, null when it is unset.
const char *role_value(const char *variable, int given_bit)
{
    // A variable set to "" is returned as an empty string, not null, so it replaces the default
    // and still sets the given bit.
    const char *value = win_env_get(variable);
    if (value && given_bit)
        ident_given_bits |= given_bit;
    return value;
}

// The role's date variable; one that is set but is no date is fatal.
const char *role_date(const char *variable)
{
    const char *value = win_env_get(variable);
    if (!value || !*value)
        return nullptr;
    // The canonical text is thrown away: the parse here only lets the error name the variable, and
    // ident_build_line parses the returned value again.
    char canonical[50];
    if (date_parse_to_text(value, canonical, sizeof(canonical)))
        fatal_exit("invalid date in %s: '%s'", variable, value);
    return value;
}

} // namespace

size_t ident_copy_clean(size_t position, const char *text)
{
    size_t length = strlen(text);
    while (length && is_crud(static_cast<unsigned char>(*text))) {
        text++;
        length--;
    }
    while (length && is_crud(static_cast<unsigned char>(text[length - 1])))
        length--;
    // The trimming set applies to the ends only; inside the text, commas, dots and quotes stay, so
    // "Doe, John" keeps its comma.
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == '\n' || c == '<' || c == '>')
            continue;
        // Keeps the last byte for the terminator. A position that is already ident_buf_size also
        // ends here, so an earlier overflow is passed on and not written past.
        if (position >= ident_buf_size - 1)
            return ident_buf_size;
        result_line[position++] = c;
    }
    return position;
}

size_t ident_append(size_t position, const char *text)
{
    size_t length = strlen(text);
    // The same overflow rule as in ident_copy_clean: ident_buf_size coming in goes out again, even
    // for an empty text.
    if (position + length >= ident_buf_size)
        return ident_buf_size;
    memcpy(result_line + position, text, length);
    return position + length;
}

const char *ident_build_line(const char *name, const char *email, const char *date_text,
                             int flags)
{
    // Must come before the null checks, which point name and email at the buffers it fills.
    setup_defaults();
    if (!name)
        name = ident_name_buf;
    if (!email)
        email = ident_email_buf;

    // A name that cleaning would leave empty is as empty as "".
    if (cleans_to_nothing(name)) {
        // Compares pointers, not text: the hint is for a name that came from the defaults, since
        // changing the configuration would not help with one the caller passed.
        if ((flags & (ident_flag_warn_empty | ident_flag_strict)) && name == ident_name_buf &&
            ident_hint_pending) {
            con_put_text(ident_hint_pending, stderr);
            ident_hint_pending = nullptr;
        }
        if (flags & ident_flag_strict) {
            // The e-mail as the line would show it, in one pair of brackets.
            size_t end = ident_copy_clean(0, email);
            // An e-mail that overflowed returns ident_buf_size, one past the buffer, so the
            // terminator goes into the last byte and the message shows a cut address.
            result_line[end < ident_buf_size ? end : ident_buf_size - 1] = '\0';
            fatal_exit("empty identity name not allowed (name '%s', e-mail '<%s>')", name,
                       result_line);
        }
        const char *login = user_record_or_die()->user_name;
        // An empty default name is replaced by the login silently; only an explicit name that gets
        // dropped earns the warning.
        if (name != ident_name_buf)
            report_warning("the identity name '%s' is empty once cleaned; using '%s'", name,
                           login);
        name = login;
    }

    char date[50];
    // Works on a copy, so an explicit date replaces the default for this line only.
    text_copy_bounded(date, default_date_text, sizeof(date));
    if (date_text && *date_text && date_parse_to_text(date_text, date, sizeof(date)))
        fatal_exit("invalid date format: %s", date_text);

    size_t position = ident_copy_clean(0, name);
    position = ident_append(position, " <");
    position = ident_copy_clean(position, email);
    if (flags & ident_flag_no_date) {
        position = ident_append(position, ">");
    } else {
        position = ident_append(position, "> ");
        position = ident_copy_clean(position, date);
    }
    // One check covers all the steps above, because an overflow stays at ident_buf_size through
    // each of them.
    if (position >= ident_buf_size)
        fatal_exit("impossibly long identity line: '%.60s...'", name);
    result_line[position] = '\0';
    return result_line;
}

const char *ident_committer_line(int flags)
{
    // The committer's variables mark name and e-mail as given; the author's pass 0 and leave the
    // bits alone.
    const char *name = role_value(committer_name_variable, ident_name_given_bit);
    const char *email = role_value(committer_email_variable, ident_email_given_bit);
    return ident_build_line(name, email, role_date(committer_date_variable), flags);
}

const char *ident_author_line(int flags)
{
    const char *name = role_value(author_name_variable, 0);
    const char *email = role_value(author_email_variable, 0);
    return ident_build_line(name, email, role_date(author_date_variable), flags);
}

const char *ident_name_email(const char *name, const char *email)
{
    return ident_build_line(name, email, nullptr, ident_flag_strict | ident_flag_no_date);
}

int ident_email_given()
{
    // An address from the e-mail default variable sets this bit only when setup_defaults runs, so
    // the answer can change once a first line has been built.
    return (ident_given_bits & ident_email_given_bit) != 0;
}
