// The check-ref-format command: whether a text is a valid reference name.
#include <cstdio>
#include <cstring>

#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "refs/names/branch_names.h"
#include "refs/names/ref_names.h"
#include "refs/commands/check_ref_format.h"
#include "platform/platform.h"

namespace {

const char name_check_usage[] = "vok check-ref-format [--print] <refname>\n"
                                "   or: vok check-ref-format --branch <branchname-shorthand>";

// The name with every run of '/' made one.
void print_collapsed(const char *name)
{
    text_buf out;
    // Room for the name and the newline; collapsing can only shorten the name.
    tbuf_setup(&out, strlen(name) + 1);
    for (const char *at = name; *at; at++) {
        // Compares with the last byte kept, so the first '/' of a run stays: refs//heads///x
        // becomes refs/heads/x.
        if (*at == '/' && out.length && out.data[out.length - 1] == '/')
            continue;
        tbuf_append_byte(&out, *at);
    }
    tbuf_append_byte(&out, '\n');
    out_text(out.data);
    tbuf_free_data(&out);
}

} // namespace

int ref_name_check_command(int argc, const char **argv, const char *)
{
    // argv[0] is the command itself, so this is the form with one argument. It prints nothing for
    // a name; the result is the answer, 0 for valid and 1 for not.
    if (argc == 2) {
        if (!strcmp(argv[1], "-h"))
            usage_exit(name_check_usage);
        return ref_check_name(argv[1]) == ref_name_valid ? 0 : 1;
    }
    if (argc == 3 && !strcmp(argv[1], "--branch")) {
        // Discovery comes before the shorthand is expanded, and not_found is not read afterwards,
        // so the command goes on either way.
        int not_found = 0;
        repo_discover(&not_found);
        text_buf full;
        tbuf_setup(&full, 0);
        if (tbuf_make_branch_ref(&full, argv[2]) != ref_name_valid)
            fatal_exit("'%s' is not a valid branch name", argv[2]);
        // full starts with the branch prefix, which is skipped: refs/heads/topic prints as topic.
        out_text(full.data + strlen(ref_branch_prefix));
        out_byte('\n');
        tbuf_free_data(&full);
        return 0;
    }
    if (argc == 3 && !strcmp(argv[1], "--print")) {
        // The name is checked as given, before collapsing, and an invalid one prints nothing.
        if (ref_check_name(argv[2]) != ref_name_valid)
            return 1;
        print_collapsed(argv[2]);
        return 0;
    }
    usage_exit(name_check_usage);
}
