// The replace command.
#include "refs/commands/replace.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/config/config.h"
#include "base/files/path.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "platform/fnmatch.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

// Manages references that share the replacement prefix, are named by the hex id of the replaced
// object and hold the id of its replacement. The command checks which options go together, then
// deletes, lists or creates. Creating resolves both operands as revisions and ends the program at
// the first failure. Deleting uses the operand's text directly as the last part of the name,
// reports a failure and goes on with the next operand.
const char *const replace_usage[] = {
    "vok replace [-f] <object> <replacement>",
    "vok replace -d <object>...",
    "vok replace -l [<pattern>]",
    nullptr,
};

// Matches every name.
const char list_everything[] = "*";

// data is the shell pattern. Without FNM_PATHNAME a '*' also runs across '/'.
int print_matching(const char *name, const content_id &, unsigned, void *data)
{
    if (!fnmatch(static_cast<const char *>(data), name, 0))
        out_printf("%s\n", name);
    return 0;
}

// The full name of the replacement of operand, or an empty text after an
// error: it must fit a path and obey the name rules, so that no operand
// reaches another file than a replacement reference.
std::string full_name_of(const char *operand)
{
    // The operand is not resolved as a revision, so an abbreviated id or a branch name does not
    // lead to the replacement of the object it stands for.
    std::string name = std::string(ref_replace_prefix) + operand;
    if (name.size() > path_max_length) {
        report_error("the replacement name is too long: %.*s...", 50, operand);
        return std::string();
    }
    if (ref_check_name(name.c_str()) != ref_name_valid) {
        report_error("'%s' is not a valid replacement name", operand);
        return std::string();
    }
    return name;
}

int delete_replacements(int argc, const char **argv)
{
    int result = 0;
    for (int i = 0; i < argc; i++) {
        std::string name = full_name_of(argv[i]);
        // The reason has been reported by full_name_of; here just the status is kept.
        if (name.empty()) {
            result = 1;
            continue;
        }
        content_id id;
        // Besides proving that the reference exists, this gets the id that is handed to ref_remove
        // along with the name.
        if (ref_read_id(name.c_str(), &id)) {
            report_error("no replacement reference for '%s'", argv[i]);
            result = 1;
            continue;
        }
        if (ref_remove(name.c_str(), &id, 0)) {
            result = 1;
            continue;
        }
        out_printf("Deleted the replacement of '%s'\n", argv[i]);
    }
    return result;
}

int create_replacement(const char *object_name, const char *replacement_name, int force)
{
    content_id object;
    content_id replacement;
    // Both names are resolved before a lock is taken, so a mistyped operand changes nothing.
    if (revname_to_id(object_name, &object))
        fatal_exit("not a valid object name: %s", object_name);
    if (revname_to_id(replacement_name, &replacement))
        fatal_exit("not a valid object name: %s", replacement_name);
    // The name depends on the replaced object alone, so an object has one replacement at most and
    // a second one meets the existing reference below.
    std::string name = std::string(ref_replace_prefix) + hex_from_content_id(object);
    if (name.size() > path_max_length)
        fatal_exit("the replacement name is too long: %.*s...", 50, name.c_str());
    if (ref_check_name(name.c_str()) != ref_name_valid)
        fatal_exit("'%s' is not a valid ref name.", name.c_str());

    // Ends up as the id the reference holds now, or the null id if there is none, and is then
    // given to the guard.
    content_id previous{};
    if (!ref_read_id(name.c_str(), &previous)) {
        if (!force)
            fatal_exit("the replacement reference %s exists already (-f replaces it)", name.c_str());
    } else {
        // Clears whatever the failed read may have left, so that a missing reference is stated as
        // the null id.
        previous = content_id{};
    }
    // The lock is taken together with the value seen above, so the check for an existing
    // replacement and the write belong to the same state of the reference.
    ref_guard *guard = ref_guard_take_checked(name.c_str(), &previous, 0);
    if (!guard)
        fatal_exit("cannot lock the reference %s", name.c_str());
    if (ref_guard_write(guard, replacement, nullptr) < 0)
        fatal_exit("cannot update the reference %s", name.c_str());
    return 0;
}

} // namespace

int replace_command(int argc, const char **argv, const char *prefix)
{
    int list = 0;
    int remove = 0;
    int force = 0;
    const opt_desc options[] = {
        opt_entry_bool('l', nullptr, &list, "list the replacements"),
        opt_entry_bool('d', nullptr, &remove, "delete replacements"),
        opt_entry_bool('f', nullptr, &force, "replace an existing replacement"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, replace_usage, 0);

    // Contradictory options are refused before anything is read or changed in the references.
    if (list && remove)
        opt_usage_with_message_exit("-l and -d exclude each other", replace_usage, options);
    if (force && (list || remove))
        opt_usage_with_message_exit("-f applies to creating a replacement only", replace_usage, options);

    if (remove) {
        if (argc < 1)
            opt_usage_with_message_exit("-d needs the objects whose replacements go", replace_usage, options);
        return delete_replacements(argc, argv);
    }
    // No operands at all means listing, as with -l.
    if (list || !argc) {
        // -f together with -l has been refused above, so this catches -f given without operands.
        if (force)
            opt_usage_with_message_exit("-f needs an object and its replacement", replace_usage, options);
        if (argc > 1)
            opt_usage_with_message_exit("-l takes one pattern at most", replace_usage,
                                        options);
        // The visitor's data pointer is not const, hence the cast; print_matching just reads the
        // pattern.
        ref_visit_replacements(print_matching,
                               const_cast<char *>(argc ? argv[0] : list_everything));
        return 0;
    }
    // A single operand, or more than two, falls through to the usage message.
    if (argc == 2)
        return create_replacement(argv[0], argv[1], force);
    opt_usage_with_message_exit("give an object and its replacement", replace_usage, options);
}
