// Lines that tell where the head now stands.
#include "index/switch/head_report.h"

#include <cstdlib>

#include "base/output/output.h"
#include "objects/commit/commit.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

// An object that cannot be read is not an error here: length stays 0 and the line ends after the
// abbreviated id, without a trailing space.
void head_report_commit(FILE *stream, const char *text, const content_id &id)
{
    int type = 0;
    unsigned long size = 0;
    char *body = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
    const char *subject = nullptr;
    int length = 0;
    if (body)
        length = commit_first_body_line(body, &subject);
    // The precision bounds the subject, which points into body and runs on into the rest of the
    // message.
    out_fprintf(stream, "%s %s%s%.*s\n", text, revname_shortest_abbrev(id, 7),
                     length ? " " : "", length, length ? subject : "");
    free(body);
}
