// Showing named objects.
#include "history/commands/show.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/output/output.h"
#include "base/report/report.h"
#include "diff/settings/diff_settings.h"
#include "history/commands/log_start.h"
#include "history/display/log_display.h"
#include "history/walk/walk.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

// Prints each named object in the form that suits its type: commits through the log code, trees as
// a list of names, blobs as content, and tags as a header and message followed by what they point
// at. The shared log setup parses the arguments and collects the objects, which are then taken out
// of the walk and handled one by one in the order given. The walk is reused throughout for its
// settings and for the flag that puts blank lines between entries. The first failure ends the
// command.
const char show_usage[] = "vok show [<options>] <object>...";
// The three fields are the colour start, the name and the colour reset, in that order; callers
// must pass them the same way.
const char tree_header_format[] = "%stree %s%s\n\n";
const char tag_header_format[] = "%stag %s%s\n";

// A merge is shown as a dense combined diff unless the arguments chose how
// merges are shown; the patch is the default output.
void show_tweak_defaults(walk_state *walk, walk_setup *)
{
    if (walk->ignore_merges) {
        walk->ignore_merges = 0;
        // Following only first parents, or a combined form already chosen, is kept as it is; only
        // the merge display with no such choice becomes dense.
        if (!walk->first_parent_only && !walk->combine_merges) {
            walk->combine_merges = 1;
            walk->dense_combined = 1;
        }
    }
    if (!walk->diff_options.output_format)
        walk->diff_options.output_format = diff_output_patch;
}

const char *commit_colour(const walk_state *walk, int slot)
{
    return diff_slot_escape(walk->diff_options.flags & diff_flag_colour, slot);
}

// The flag lives in the walk and is set after each entry, so the first entry has no blank line
// above it and the last has none below.
void blank_line_between(walk_state *walk)
{
    if (walk->entry_shown)
        out_byte('\n');
}

// Lists one level only: a subdirectory appears as its name with a slash and is not entered. The
// buffer from the reader is owned here and must stay until the last item is printed.
int show_tree(walk_state *walk, repo_object *object, const char *name)
{
    blank_line_between(walk);
    out_printf(tree_header_format, commit_colour(walk, diff_slot_commit), name,
           commit_colour(walk, diff_slot_reset));
    tree_reader reader;
    void *buffer = treerd_init_from_id(&reader, &object->id);
    tree_item item;
    while (treerd_next(&reader, &item))
        out_printf("%s%s\n", item.path, tree_mode_is_dir(item.mode) ? "/" : "");
    free(buffer);
    walk->entry_shown = 1;
    out_end_record();
    return 0;
}

} // namespace

int show_command(int argc, const char **argv, const char *prefix)
{
    static walk_state walk;
    log_command_start(&walk, prefix);
    walk.diff = 1;
    walk.always_show_entry = 1;
    // Named commits are shown by themselves, without going on to their ancestors.
    walk.no_walk = 1;
    // HEAD is the object to show when the arguments name none.
    walk_setup setup{"HEAD", show_tweak_defaults, nullptr};
    log_setup(argc, argv, &walk, &setup, show_usage);

    // The list is moved out because the walk's own pending list is emptied and refilled for each
    // commit below. This function now owns the entries and frees them at the end.
    object_vector pending = walk.pending;
    walk.pending = object_vector{};
    int result = 0;
    for (uint32_t i = 0; i < pending.count && !result; i++) {
        repo_object *object = pending.entries[i].item;
        const char *name = pending.entries[i].name;
        std::string target_name;
        for (;;) {
            // An object known only by its id has no type or content yet, and the choice below
            // depends on the type, so it is loaded first.
            if (!object->type || !object->parsed) {
                repo_object *loaded = obj_load_by_id(object->id);
                if (!loaded) {
                    result = report_error("could not read object %s",
                                          hex_from_content_id(object->id));
                    break;
                }
                object = loaded;
            }
            if (object->type == obj_type_commit) {
                // Each commit gets a walk of its own holding just that one object, which keeps
                // commits, trees and blobs in the order they were named.
                walk.pending.count = 0;
                walk_queue_object(&walk, object, name);
                result = log_run_walk(&walk);
            } else if (object->type == obj_type_tree) {
                result = show_tree(&walk, object, name);
            } else if (object->type == obj_type_blob) {
                result = show_blob_or_tag(object->id, false, &walk);
            } else if (object->type == obj_type_tag) {
                auto *tag = reinterpret_cast<tag_rec *>(object);
                blank_line_between(&walk);
                out_printf(tag_header_format, commit_colour(&walk, diff_slot_commit),
                       tag->name ? tag->name : name, commit_colour(&walk, diff_slot_reset));
                if (show_blob_or_tag(object->id, true, &walk)) {
                    result = -1;
                    break;
                }
                walk.entry_shown = 1;
                // The tag must be loaded before its target can be followed, and a tag without a
                // target is an error rather than the end of the chain.
                if (tag_load(tag) < 0 || !tag->tagged) {
                    result = report_error("could not read the object tag %s points at",
                                          hex_from_content_id(object->id));
                    break;
                }
                object = tag->tagged;
                // The target has no name from the command line, so its id serves as one. The
                // string is declared outside the inner loop so that name stays valid on the next
                // round.
                target_name = hex_from_content_id(object->id);
                name = target_name.c_str();
                // Goes round again with the target, so a tag of a tag of a commit prints two tag
                // headers and then the commit. Each other type leaves the loop at the break below.
                continue;
            } else {
                result = report_error("unknown type: %d", object->type);
            }
            break;
        }
    }
    free(pending.entries);
    walk_release(&walk);
    return result;
}
