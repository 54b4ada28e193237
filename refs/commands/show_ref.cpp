// The show-ref command: references with their ids, verification of exact
// names, and the filter that passes on only names this repository lacks.
#include "refs/commands/show_ref.h"

#include <cstdio>
#include <cstring>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/name_list.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

// Works in one of three modes chosen by the options. The filter mode collects the existing names
// and passes on input lines that name others; the verify mode reads the exact names given; the
// listing mode visits the references and lets show_one select, check and print them. The modes
// share one settings structure, which the option parser fills before it is read and in which
// show_one counts its matches for the exit status.
const char *const show_ref_usage[] = {
    "vok show-ref [-q] [--head] [-d] [-s[<n>]] [--tags] [--heads] [--] [<pattern>...]",
    "vok show-ref --verify [-q] [-s[<n>]] [--] <full-name>...",
    "vok show-ref --exclude-existing[=<prefix>] < <lines>",
    nullptr,
};

// What a peeled line adds behind the name.
const char peel_suffix[] = "^{}";

// Kept at file level because the option callbacks, the visitor and the print functions use it
// without being passed a pointer.
struct show_settings {
    int dereference = 0;
    int show_head = 0;
    int heads_only = 0;
    int tags_only = 0;
    int verify = 0;
    int quiet = 0;
    int abbrev = 0;        // 0: all 40 digits
    int hash_only = 0;
    int filter = 0;
    const char *filter_pattern = nullptr;
    const char **patterns = nullptr; // null-terminated, or null
    int shown = 0;
};

show_settings settings;

void print_line(const char *name, const content_id &id)
{
    const char *hex = revname_shortest_abbrev(id, settings.abbrev);
    if (settings.hash_only)
        out_printf("%s\n", hex);
    else
        out_printf("%s %s\n", hex, name);
}

void print_peeled(const char *name, const content_id &id)
{
    out_printf("%s %s%s\n", revname_shortest_abbrev(id, settings.abbrev), name, peel_suffix);
}

// Whether name ends with pattern as a whole name or after a '/'.
bool tail_matches(const char *name, const char *pattern)
{
    // "main" matches "refs/heads/main" because '/' stands before the tail; "ain" does not, as 'm'
    // stands there.
    size_t name_length = strlen(name);
    size_t pattern_length = strlen(pattern);
    if (pattern_length > name_length)
        return false;
    const char *tail = name + name_length - pattern_length;
    if (strcmp(tail, pattern))
        return false;
    // Must come before the look at tail[-1], which would lie in front of the text when the pattern
    // is the whole name.
    if (tail == name)
        return true;
    return !settings.verify && tail[-1] == '/';
}

int show_one(const char *name, const content_id &id, unsigned flags, void *)
{
    // With both options set, a name under either prefix passes; with neither, this test is
    // skipped.
    if (settings.heads_only || settings.tags_only) {
        bool wanted = (settings.heads_only && !text_cmp_prefix(name, ref_branch_prefix)) ||
                      (settings.tags_only && !text_cmp_prefix(name, ref_tag_prefix));
        if (!wanted)
            return 0;
    }
    if (settings.patterns) {
        bool matched = false;
        for (const char **pattern = settings.patterns; *pattern && !matched; pattern++)
            matched = tail_matches(name, *pattern);
        if (!matched)
            return 0;
    }
    // Counted before the quiet return, because with -q the status is the whole answer. The object
    // check also comes first, so a reference to an absent object ends the program even when quiet.
    settings.shown++;
    if (!odb_has_object(id))
        fatal_exit("bad ref %s (%s)", name, hex_from_content_id(id));
    if (settings.quiet)
        return 0;
    print_line(name, id);
    if (!settings.dereference)
        return 0;

    content_id peeled;
    // For a packed reference the peeled id is asked from the reference store first, which can save
    // loading the object. A null id means there is nothing to peel and no second line; if the call
    // fails, the object itself is loaded below.
    if ((flags & ref_flag_packed) && !ref_peel_to_id(name, &peeled)) {
        if (!content_id_is_null(peeled))
            print_peeled(name, peeled);
        return 0;
    }
    repo_object *object = obj_load_by_id(id);
    if (!object)
        fatal_exit("bad ref %s (%s)", name, hex_from_content_id(id));
    // A reference that does not lead to a tag has no peeled line.
    if (object->type != obj_type_tag)
        return 0;
    repo_object *target = tag_peel_object(object, name, 0);
    if (!target)
        fatal_exit("cannot peel the tag %s (%s)", name, hex_from_content_id(id));
    print_peeled(name, target->id);
    return 0;
}

int collect_name(const char *name, const content_id &, unsigned, void *data)
{
    // Insertion keeps the list sorted, which the lookups with nlist_has rely on.
    nlist_insert_sorted(static_cast<name_list *>(data), name);
    return 0;
}

// Passes on the lines of standard input whose reference name (the last
// word, without a peel suffix) the repository does not have.
int filter_existing(const char *pattern)
{
    name_list existing;
    // The names are needed after the visit has ended, so the list is marked as owning its texts
    // before the first insertion.
    existing.owns_texts = 1;
    ref_visit_all(collect_name, &existing);
    size_t pattern_length = pattern ? strlen(pattern) : 0;

    text_buf line;
    tbuf_scope line_scope(line);
    while (!tbuf_read_line(&line, stdin, '\n')) {
        size_t length = line.length;
        // "refs/tags/v1^{}" is tested as "refs/tags/v1". The buffer itself is shortened, so the
        // line is also printed without the suffix. A line consisting of the suffix alone is not
        // cut.
        if (length > 3 && !strcmp(line.data + length - 3, peel_suffix))
            length -= 3;
        tbuf_set_length(&line, length);
        const char *name = line.data;
        // Moves name behind each space found, so it ends behind the last one: "12ab refs/tags/v1"
        // gives "refs/tags/v1", and a line without spaces is a name as a whole.
        for (const char *at = line.data; *at; at++)
            if (byte_is_space(static_cast<unsigned char>(*at)))
                name = at + 1;
        // Tested before the name rules, so lines outside the prefix are dropped without a warning.
        if (pattern && strncmp(name, pattern, pattern_length))
            continue;
        if (ref_check_name(name)) {
            report_warning("ref '%s' ignored", name);
            continue;
        }
        if (nlist_has(&existing, name))
            continue;
        out_printf("%s\n", line.data);
    }
    nlist_clear(&existing, 0);
    return 0;
}

int hash_option(const opt_desc *option, const char *argument, int unset)
{
    // A bare --hash comes without an argument and leaves the abbreviation as it is; --hash=8 also
    // passes the 8 on to set the length.
    settings.hash_only = unset ? 0 : 1;
    if (!argument)
        return 0;
    return opt_cb_abbrev_length(option, argument, unset);
}

int filter_option(const opt_desc *, const char *argument, int unset)
{
    settings.filter = unset ? 0 : 1;
    // Null when no prefix was given, which lets every name through the prefix test.
    settings.filter_pattern = argument;
    return 0;
}

} // namespace

int ref_list_command(int argc, const char **argv, const char *prefix)
{
    // Clears the options and the match count of an earlier run.
    settings = show_settings{};
    const opt_desc options[] = {
        opt_entry_bool(0, "tags", &settings.tags_only, "list tags (with --heads: tags and branches)"),
        opt_entry_bool(0, "heads", &settings.heads_only,
                       "list branches (with --tags: tags and branches)"),
        opt_entry_bool(0, "verify", &settings.verify,
                       "check that each full name given is a reference"),
        opt_entry_bool(0, "head", &settings.show_head, "list the head first"),
        opt_entry_bool('d', "dereference", &settings.dereference,
                       "add a line with the object each tag leads to"),
        {opt_type_callback, 's', "hash", &settings.abbrev, "n",
         "print ids only, abbreviated to <n> digits", opt_flag_optional_arg, hash_option, 0},
        opt_entry_bool('q', "quiet", &settings.quiet,
                       "print nothing; the status tells"),
        {opt_type_callback, 0, "exclude-existing", nullptr, "prefix",
         "pass on the lines of standard input naming references not here", opt_flag_optional_arg,
         filter_option, 0},
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, show_ref_usage, 0);

    // Comes first, so in filter mode the remaining words and the other modes are not looked at.
    if (settings.filter)
        return filter_existing(settings.filter_pattern);
    // Without words the patterns stay null, and show_one then skips the pattern test.
    if (argc)
        settings.patterns = argv;

    if (settings.verify) {
        if (!argc)
            fatal_exit("--verify requires a reference");
        for (int i = 0; i < argc; i++) {
            const char *name = argv[i];
            content_id id;
            // The name must be complete: "main" fails the prefix test even if such a branch
            // exists, since no tail matching is done here.
            if (!text_cmp_prefix(name, ref_top_prefix) && !ref_read_id(name, &id)) {
                if (!settings.quiet)
                    print_line(name, id);
                continue;
            }
            // The first bad name ends the run, silently with -q; lines for the good names before
            // it have been printed by then.
            if (settings.quiet)
                return 1;
            fatal_exit("'%s' - not a valid ref", name);
        }
        return 0;
    }

    // The head goes through show_one as well, so the prefix and pattern tests apply to it too.
    if (settings.show_head)
        ref_visit_head(show_one, nullptr);
    ref_visit_all(show_one, nullptr);
    // Finding no match is a failure for the calling script, though no message is printed.
    return settings.shown ? 0 : 1;
}
