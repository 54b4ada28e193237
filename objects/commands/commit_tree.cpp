// Commit-object creation.
#include "objects/commands/commit_tree.h"

#include <cstdio>
#include <cstring>

#include "base/config/config.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "refs/revision/revision.h"

namespace {

const char commit_tree_usage[] = "vok commit-tree <tree> [(-p <parent>)...] < <message>";
const char parent_option_word[] = "-p";
const char help_word[] = "-h";

// Compares record addresses, not ids, so two spellings of one commit match only because
// commit_find_or_make gives one record per id.
bool chain_holds(const commit_chain *chain, const commit_rec *commit)
{
    for (; chain; chain = chain->next)
        if (chain->item == commit)
            return true;
    return false;
}

} // namespace

int commit_object_command(int argc, const char **argv, const char *prefix)
{
    cfg_read_all(cfg_default_handler, nullptr);
    if (argc < 2 || !strcmp(argv[1], help_word))
        usage_exit(commit_tree_usage);

    content_id tree;
    if (revname_to_id(argv[1], &tree))
        fatal_exit("not a valid object name: %s", argv[1]);

    commit_chain *parents = nullptr;
    // tail is the link the next parent goes into, so parents keep their command-line order, which
    // is part of the commit.
    commit_chain **tail = &parents;
    for (int i = 2; i < argc; i += 2) {
        // Words come in pairs, so a lone "-p" as the last word (argc 3, i 2, i + 1 = 3) ends in
        // the usage text before argv[i + 1] is read.
        if (strcmp(argv[i], parent_option_word) || i + 1 >= argc)
            usage_exit(commit_tree_usage);
        const char *name = argv[i + 1];
        content_id id;
        if (revname_to_id(name, &id))
            fatal_exit("not a valid object name: %s", name);
        // The type is checked before a record is made, so naming a tree or blob as a parent ends
        // the run here.
        odb_require_type(id, obj_type_commit);
        commit_rec *parent = commit_find_or_make(id);
        if (!parent)
            fatal_exit("%s is not a commit", name);
        if (chain_holds(parents, parent)) {
            report_error("duplicate parent %s ignored", hex_from_content_id(id));
            // tail stays where it is, so the next distinct parent follows the last one kept.
            continue;
        }
        tail = &commit_chain_push(parent, tail)->next;
    }

    text_buf message;
    tbuf_scope release(message);
    if (tbuf_read_fd(&message, 0, 0) < 0)
        fatal_errno_exit("cannot read the commit message from standard input");
    // The message is stored as a NUL-terminated text: a NUL byte would cut
    // off everything after it without a word.
    if (memchr(message.data, '\0', message.length))
        fatal_exit("the commit message holds a NUL byte");

    content_id commit;
    // On failure nothing is printed to standard output, so a caller reading the id gets none, and
    // the exit status is 1.
    if (commit_create_object(message.data, tree, parents, &commit, nullptr))
        return 1;
    out_printf("%s\n", hex_from_content_id(commit));
    out_end_record();
    return 0;
}
