// Commit formats: how a commit's kept text is rendered for display.
//
// Eight kinds: raw (the header as stored, the message indented), medium
// (merge, author and date lines), short (merge and author lines, the first
// paragraph), full (author and committer), fuller (each with its date),
// oneline (the subject beside the id), email (sender, date and subject
// headers, RFC 2047 encoded where needed) and a user format of
// placeholders (history/format/user_format.h). A format is chosen by its
// name or any prefix of it (the shortest matching name wins), by
// "format:TEMPLATE" or "tformat:TEMPLATE" (the latter ends every entry with
// a terminator), by a text holding '%' (as tformat:), or by an alias from
// the pretty.NAME settings. Messages are re-encoded from the commit's
// encoding line (UTF-8 when it has none) into the output encoding: the
// encoding option, else i18n.logoutputencoding, else i18n.commitencoding,
// else UTF-8; the empty text turns re-encoding off. Requires the commit
// records, revision abbreviations (refs/revision/revision.h), dates, UTF-8
// and character-set conversion (base/text/utf8.h) and the configuration.
#pragma once

#include <cstddef>

#include "base/text/text_buf.h"
#include "objects/records/object_table.h"

struct walk_state;
struct rlwalk_state;

constexpr int pretty_kind_raw = 0;
constexpr int pretty_kind_medium = 1;
constexpr int pretty_kind_short = 2;
constexpr int pretty_kind_full = 3;
constexpr int pretty_kind_fuller = 4;
constexpr int pretty_kind_oneline = 5;
constexpr int pretty_kind_email = 6;
constexpr int pretty_kind_user = 7;

// Per-call choices of rendering; zero it before use.
struct pretty_context {
    int abbrev;                 // digits of abbreviated ids; 0: all 40
    const char *subject;        // subject header lead: the title follows in mail style
    const char *after_subject;  // text after the title line
    int date_mode;
    int need_8bit;              // 1 the mail needs 8-bit headers, 0 not known, -1 never
    bool show_notes;
    const rlwalk_state *reflog_info;
};

// The output encoding chosen by the walk's encoding option: null when
// none was given, the empty text for no re-encoding.
extern const char *pretty_output_encoding;

// The title separators: one character, and the one of the mail kind.
extern const char pretty_title_separator[];
extern const char pretty_mail_title_separator[];

// Chooses the format of the walk: commit_format and use_terminator. An
// unknown name and an alias loop are fatal.
void pretty_parse_format_option(const char *text, walk_state *walk);
// Installs a user format (copied): commit_format becomes the user kind.
void pretty_set_user_format(walk_state *walk, const char *format, bool terminator);
// The user format in force, or null.
const char *pretty_user_format();
// Configuration callback of the format aliases (pretty.NAME keys).
int pretty_config_alias(const char *key, const char *value, void *data);

// Appends the commit rendered in the kind.
void pretty_render_commit(int kind, const commit_rec *commit, text_buf *buffer,
                          const pretty_context *context);
// The commit text in the output encoding as a new text (free()), or null
// when it needs no re-encoding; *encoding (when given) gets the output
// encoding.
char *pretty_reencode_message(const commit_rec *commit, const char **encoding);
// The output encoding in force.
const char *pretty_current_encoding();
// 1 when the text holds a byte of 0x80 or more or the escape byte.
int pretty_needs_8bit(const char *text);

// Appends the lines of the first paragraph at text (trailing white space
// cut), joined by separator; returns the position after the paragraph.
// With a null buffer the paragraph is only skipped.
const char *pretty_join_paragraph(text_buf *buffer, const char *text, const char *separator);
// The title line of the kind from *text (advanced past it).
void pretty_append_title(int kind, const char **text, text_buf *buffer, const char *subject,
                         const char *after_subject, const char *charset, int need_8bit);
// One identity line: identity is the line's text after its keyword.
void pretty_append_identity(const char *label, int kind, text_buf *buffer, const char *identity,
                            int date_mode, const char *charset);
// The message lines from *text, each after indent blanks.
void pretty_append_body(int kind, const char **text, text_buf *buffer, int indent);
// Bytes of a header value as RFC 2047 encoded words in the charset when
// they need it (8-bit or control bytes, or "=?"), else unchanged. A fold
// in the bytes (a newline and a blank) needs no encoding; encoded, it is
// one blank. Encoded words are joined by folding white space; a line that
// holds one, counted from the start of the buffer's last line, is at most
// 76 characters.
void pretty_append_q_encoded(text_buf *buffer, const char *bytes, size_t count,
                             const char *charset);
// A display name for a mail address header: encoded words when it needs
// encoding, a quoted string when it holds a special character, else as it
// stands.
void pretty_append_mail_name(text_buf *buffer, const char *bytes, size_t count,
                             const char *charset);
