// User formats: templates in which '%' introduces a placeholder for a part
// of one commit.
//
// Placeholders: %H %h commit id (full, abbreviated), %T %t tree id, %P %p
// parent ids, %m side mark ('<', '>', '-' for a boundary), %d decorations,
// %gd %gD %gs reference-log selector (short, full name) and message, %N
// notes; %an %ae %ad %aD %ar %ai %at %aN %aE for the author (name, e-mail,
// date in the chosen mode, RFC 2822, relative, ISO, seconds; name and
// e-mail through the author map) and the same after %c for the committer;
// %e encoding, %s subject, %f subject as a file name, %b body, %B raw
// message; %n newline, %xNN a byte, %Cred %Cgreen %Cblue %Creset and
// %C(spec) colours, %w(width,indent1,indent2) re-wrapping. %% is '%'. A
// '+' after '%' puts a newline before a non-empty expansion, a ' ' a blank,
// and a '-' removes the newlines before an empty one. Anything else after
// '%' stays as it is. Requires history/format/pretty.h, the author map
// (history/authors/author_map.h), decorations, the reference-log walk,
// dates, colours and UTF-8 wrapping.
#pragma once

#include <cstddef>

#include "base/text/text_buf.h"
#include "history/format/pretty.h"

// Appends the commit expanded through the template.
void pretty_expand_user_format(const commit_rec *commit, const char *format, text_buf *buffer,
                               const pretty_context *context);
// Appends the part of an identity (name '<' e-mail '>' time zone) that the
// part letter names: the count of template characters consumed (2), or 0
// when the letter is not a part.
size_t pretty_person_part(text_buf *buffer, char part, const char *identity, size_t length,
                          int date_mode);
// 1 when the user format in force holds the notes placeholder.
int pretty_format_needs_notes();
