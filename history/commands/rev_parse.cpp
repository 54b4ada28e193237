// The revision-argument command.
#include "history/commands/rev_parse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/repo/setup.h"
#include "base/text/quote.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "base/time/date.h"
#include "objects/commit/commit.h"
#include "objects/store/local_env.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

// Sorts command-line words into revisions, options and file names for scripts, and prints the
// classes whose filter bits are still set. The main loop takes the words from left to right, so a
// setting such as --not or --symbolic affects only the words after it. Printing choices sit in one
// shared output record, and resolved revisions pass through show_rev, which applies the filter,
// the name form and the negation. With --verify, single revisions are kept and counted in the loop
// and printed only after the last word. A separate mode reads an option specification from
// standard input and builds one line for eval in its own buffer.
const char rev_parse_usage[] =
    "vok rev-parse --parseopt [options] -- [<args>...]\n"
    "   or: vok rev-parse --sq-quote [<arg>...]\n"
    "   or: vok rev-parse [options] [<arg>...]\n"
    "\n"
    "Run \"vok rev-parse --parseopt -h\" for more information on the first usage.";

// Filter bits: what the main mode prints.
constexpr unsigned print_revisions = 1;
constexpr unsigned print_non_revisions = 2;
constexpr unsigned print_options = 4;
// A file name needs both this bit and print_non_revisions, so --flags and --revs-only each hide
// file names.
constexpr unsigned print_non_options = 8;

// One name form is active at a time, and the last option that sets one wins. The abbrev_ref flag
// is separate and has no effect while name_as_given is set.
constexpr int name_as_id = 0;
constexpr int name_as_given = 1;
constexpr int name_as_full_ref = 2;

const char end_of_options[] = "--";
const char true_word[] = "true";
const char false_word[] = "false";
const char up_step[] = "../";
// The words cross over because a date bound becomes an age bound: the earliest date allowed
// (--since, --after) is the greatest age, and the latest date (--before, --until) is the smallest
// age.
const char min_date_option[] = "--max-age=";
const char max_date_option[] = "--min-age=";
const char bisect_bad_ref[] = "refs/bisect/bad";
const char bisect_good_prefix[] = "refs/bisect/good";

// Options that no commit walk takes: shown as non-revision options.
const char *const non_revision_options[] = {
    "--bisect-all", "--bisect-vars", "--header", "--timestamp", "--cached", "--stat",
    "--stat=", "--numstat", "--shortstat", "--summary", "--name-only", "--name-status",
    "--raw", "--patch-with-stat", "--patch-with-raw", "--color", "--color=", "--no-color",
    "--color-words", "--binary", "--full-index", "--check", "--exit-code", "--quiet",
    "--ext-diff", "--no-ext-diff", "--text", "--ignore-space-at-eol", "--ignore-space-change",
    "--ignore-all-space", "--no-renames", "--find-copies-harder", "--unified=",
    "--diff-filter=", "--relative", "--relative=", "--src-prefix=", "--dst-prefix=",
    "--no-prefix", "--inter-hunk-context=", "-u", "-p", "-z", "-a", "-b", "-w", "-R", "-M",
    "-C", "-B", "-l", nullptr,
};

// The filter starts with all four bits set and options only clear bits, so a class once switched
// off stays off for the rest of the command line.
struct output_state {
    unsigned filter = print_revisions | print_non_revisions | print_options | print_non_options;
    const char *default_revision = nullptr;
    int name_mode = name_as_id;
    // Zero prints full ids; otherwise this is the shortest length to try, 7 for a bare --short or
    // a value from 4 to 40 out of clamp_abbrev.
    int abbrev = 0;
    bool abbrev_ref = false;
    int abbrev_ref_strict = 0;
    bool shell_quoting = false;
    // Quoted words end in a space rather than a newline, so main_mode needs this to know that a
    // line is still open at the end.
    bool printed_quoted = false;
    bool negation_toggle = false;
    const char *prefix = nullptr;
};

output_state out;

// Without --sq each word gets its own line. With it, words are quoted and joined by spaces on one
// line, so that eval reads them as one list.
void print_word(const char *text)
{
    if (!out.shell_quoting) {
        out_line(text);
        return;
    }
    text_buf quoted;
    tbuf_scope release(quoted);
    quote_shell_append(&quoted, text);
    tbuf_append_byte(&quoted, ' ');
    out_write(quoted.data, quoted.length);
    out.printed_quoted = true;
}

// The caret appears when exactly one of the word's own negation and the --not toggle is set. After
// --not, 'a' is printed as '^a' and '^a' as 'a'.
void print_rev_word(bool negated, const char *text)
{
    if (negated == out.negation_toggle) {
        print_word(text);
        return;
    }
    std::string word = "^";
    word += text;
    print_word(word.c_str());
}

void show_rev(bool negated, const content_id &id, const char *name)
{
    if (!(out.filter & print_revisions))
        return;
    // Showing a revision cancels the pending default, so the --default name is used only when no
    // revision came after it. The filter test above comes first, so a filtered revision leaves the
    // default in place.
    out.default_revision = nullptr;
    // Parents and merge bases arrive without a name and are therefore printed as ids, even when a
    // symbolic form was asked for.
    if ((out.name_mode == name_as_id && !out.abbrev_ref) || !name) {
        print_rev_word(negated, out.abbrev ? revname_shortest_abbrev(id, out.abbrev)
                                           : hex_from_content_id(id));
        return;
    }
    if (out.name_mode == name_as_given) {
        print_rev_word(negated, name);
        return;
    }
    content_id found;
    char *full = nullptr;
    // The result is the number of references the name could mean. More than one is reported as an
    // error and prints no word, and zero prints nothing at all, so a raw id given with
    // --symbolic-full-name yields no output.
    int matches = revname_guess_ref(name, strlen(name), &found, &full);
    if (matches > 1) {
        report_error("refname '%s' is ambiguous", name);
    } else if (matches == 1 && full) {
        if (out.abbrev_ref) {
            char *short_name = ref_abbreviate_name(full, out.abbrev_ref_strict);
            print_rev_word(negated, short_name);
            free(short_name);
        } else {
            print_rev_word(negated, full);
        }
    }
    // The full name belongs to this function on each path, including the ambiguous one, and free
    // accepts the null it starts with.
    free(full);
}

// Prints the pending default if there is one and it resolves. The result is 1 only when it
// resolved, which is how --verify tells a usable default from a missing or broken one.
int show_default()
{
    const char *name = out.default_revision;
    // Cleared before the lookup, so one default is tried at most once even though show_file calls
    // this for each file name.
    out.default_revision = nullptr;
    if (!name)
        return 0;
    content_id id;
    if (revname_to_id(name, &id))
        return 0;
    show_rev(false, id, name);
    return 1;
}

// The default revision goes out before the first file name, keeping revisions ahead of paths in
// the output. This happens even when the file name itself is filtered out; the result tells the
// caller whether the name was printed.
int show_file(const char *text)
{
    show_default();
    if ((out.filter & print_non_revisions) && (out.filter & print_non_options)) {
        print_word(text);
        return 1;
    }
    return 0;
}

void print_date_option(const char *option, const char *date_text)
{
    if (!((out.filter & print_revisions) && (out.filter & print_options)))
        return;
    // The option takes 10 characters and an unsigned long at most 20 digits, so the text fits with
    // room to spare.
    char buffer[100];
    snprintf(buffer, sizeof buffer, "%s%lu", option, date_parse_approx(date_text, nullptr));
    print_word(buffer);
}

// References shown as revisions; prefix (when set) is put back in front
// of names that a prefix visit handed over without it.
struct ref_show {
    bool negated;
    const char *prefix;
};

int show_reference(const char *name, const content_id &id, unsigned, void *data)
{
    auto *show = static_cast<ref_show *>(data);
    // The joined string lives until show_rev returns, which is long enough because the name is
    // printed during that call.
    std::string full = show->prefix ? std::string(show->prefix) + name : std::string(name);
    show_rev(show->negated, id, full.c_str());
    return 0;
}

[[noreturn]] void die_single(bool quiet)
{
    if (quiet)
        exit(1);
    fatal_exit("Needed a single revision");
}

// Decides which class an unhandled option belongs to. A dash followed by a digit, such as '-5', is
// a commit count and so a revision option; a word absent from the table also counts as a revision
// option.
bool is_revision_option(const char *argument)
{
    if (argument[0] == '-' && byte_is_digit(static_cast<unsigned char>(argument[1])))
        return true;
    for (const char *const *word = non_revision_options; *word; word++) {
        size_t length = strlen(*word);
        // A table word ending in '=' matches by prefix, so '--stat=80' is found through '--stat=',
        // while the others must match whole. New table entries that take a value need the trailing
        // '='.
        if ((*word)[length - 1] == '=' ? !strncmp(argument, *word, length)
                                       : !strcmp(argument, *word))
            return false;
    }
    return true;
}

// Returns the text behind the prefix, or null when it does not match. An empty value gives a
// pointer to an empty string, so '--glob=' still counts as a match.
const char *after_prefix(const char *text, const char *prefix)
{
    size_t length = strlen(prefix);
    return strncmp(text, prefix, length) ? nullptr : text + length;
}

// Text without leading digits reads as 0 and becomes 4. For example 2 gives 4, 12 stays 12 and 99
// gives 40, the length of a full id in hex.
int clamp_abbrev(const char *digits)
{
    unsigned long value = strtoul(digits, nullptr, 10);
    return value < 4 ? 4 : value > 40 ? 40 : static_cast<int>(value);
}

void print_repo_dir()
{
    // A value from the environment wins and is printed exactly as it was set, with no change to an
    // absolute path.
    const char *variable = win_env_get(repo_dir_variable);
    if (variable) {
        out_line(variable);
        return;
    }
    if (!out.prefix) {
        out_line(repo_dir_default_name);
        return;
    }
    char cwd[path_max_length + 1];
    if (!win_current_dir(cwd, sizeof cwd))
        fatal_errno_exit("cannot read the current directory");
    size_t length = strlen(cwd);
    // A root directory already ends in a slash, so none is added there; '/src' gets one before the
    // directory name is joined on.
    const char *separator = length == 1 || cwd[length - 1] == '/' ? "" : "/";
    out_printf("%s%s%s\n", cwd, separator, repo_dir_default_name);
}

void print_up_path()
{
    if (repo_cwd_in_work_tree()) {
        // Each slash in the prefix stands for one directory to climb: 'a/b/' prints '../../'. At
        // the top there is no slash, and the result is an empty line.
        for (const char *at = out.prefix ? out.prefix : ""; *at; at++)
            if (*at == '/')
                out_text(up_step);
        out_byte('\n');
        return;
    }
    const char *work_tree = repo_work_tree_path();
    if (work_tree)
        out_line(work_tree);
}

// One option of the main mode: 1 when handled, 0 to try it as an option
// to print. *index moves past values read.
int take_main_option(int argc, const char **argv, int *index, bool *verify, bool *quiet,
                     int *state)
{
    const char *argument = argv[*index];
    const char *rest;
    // State 2 makes main_mode treat each later word as a file name without checking that it is a
    // path, since the separator has already settled the question.
    if (!strcmp(argument, end_of_options)) {
        if (out.filter & (print_revisions | print_options))
            show_file(argument);
        *state = 2;
        return 1;
    }
    if (!strcmp(argument, "--default")) {
        if (*index + 1 >= argc)
            fatal_exit("--default requires an argument");
        // The index moves onto the value here and the loop in main_mode steps past it, so the
        // value is not read again as a revision.
        out.default_revision = argv[++*index];
        return 1;
    }
    // Each word clears the bit opposite to the class it names: --revs-only removes non-revisions
    // rather than adding revisions. The words can therefore be combined in any order.
    struct filter_word {
        const char *word;
        unsigned cleared;
    } filter_words[] = {
        {"--revs-only", print_non_revisions},
        {"--no-revs", print_revisions},
        {"--flags", print_non_options},
        {"--no-flags", print_options},
    };
    for (const filter_word &entry : filter_words)
        if (!strcmp(argument, entry.word)) {
            out.filter &= ~entry.cleared;
            return 1;
        }
    if (!strcmp(argument, "--verify")) {
        // Dropping these bits leaves only the revision itself to print, so options not handled
        // here are skipped silently under --verify.
        out.filter &= ~(print_non_revisions | print_options);
        *verify = true;
        return 1;
    }
    if (!strcmp(argument, "-q") || !strcmp(argument, "--quiet")) {
        *quiet = true;
        return 1;
    }
    if (!strcmp(argument, "--short") || !strncmp(argument, "--short=", 8)) {
        out.filter &= ~(print_non_revisions | print_options);
        *verify = true;
        // The word '--short' has 7 characters, so index 7 holds either the terminating zero or the
        // '=' in front of the length.
        out.abbrev = argument[7] == '=' ? clamp_abbrev(argument + 8) : 7;
        return 1;
    }
    if (!strcmp(argument, "--sq")) {
        out.shell_quoting = true;
        return 1;
    }
    if (!strcmp(argument, "--not")) {
        // A second --not switches the sense back, so in '--not a --not b' only a is negated.
        out.negation_toggle = !out.negation_toggle;
        return 1;
    }
    if (!strcmp(argument, "--symbolic")) {
        out.name_mode = name_as_given;
        return 1;
    }
    if (!strcmp(argument, "--symbolic-full-name")) {
        out.name_mode = name_as_full_ref;
        return 1;
    }
    if (!strcmp(argument, "--abbrev-ref") || !strncmp(argument, "--abbrev-ref=", 13)) {
        out.abbrev_ref = true;
        out.abbrev_ref_strict = ref_warn_ambiguous;
        // Index 12 is just past '--abbrev-ref'. Without a mode the strictness follows
        // ref_warn_ambiguous; 'strict' and 'loose' override it, and any other mode ends the
        // program.
        if (argument[12] == '=') {
            if (!strcmp(argument + 13, "strict"))
                out.abbrev_ref_strict = 1;
            else if (!strcmp(argument + 13, "loose"))
                out.abbrev_ref_strict = 0;
            else
                fatal_exit("unknown mode for %s", argument);
        }
        return 1;
    }
    ref_show positive{false, nullptr};
    if (!strcmp(argument, "--all")) {
        ref_visit_all(show_reference, &positive);
        return 1;
    }
    if (!strcmp(argument, "--bisect")) {
        // The bad side is shown as a plain revision and the good ones are negated, which describes
        // the commits still to be searched. The prefix given to show_reference is the same one
        // that is visited.
        ref_show bad{false, bisect_bad_ref};
        ref_visit_prefix(bisect_bad_ref, show_reference, &bad);
        ref_show good{true, bisect_good_prefix};
        ref_visit_prefix(bisect_good_prefix, show_reference, &good);
        return 1;
    }
    if (!strcmp(argument, "--branches")) {
        ref_show branches{false, ref_branch_prefix};
        ref_visit_branches(show_reference, &branches);
        return 1;
    }
    if ((rest = after_prefix(argument, "--branches="))) {
        // The glob visits get the record without a prefix, so show_reference uses the names just
        // as they are handed over; setting one here would put it in front of them.
        ref_visit_glob_under(show_reference, rest, ref_branch_prefix, &positive);
        return 1;
    }
    if (!strcmp(argument, "--tags")) {
        ref_show tags{false, ref_tag_prefix};
        ref_visit_tags(show_reference, &tags);
        return 1;
    }
    if ((rest = after_prefix(argument, "--tags="))) {
        ref_visit_glob_under(show_reference, rest, ref_tag_prefix, &positive);
        return 1;
    }
    if ((rest = after_prefix(argument, "--glob="))) {
        ref_visit_glob(show_reference, rest, &positive);
        return 1;
    }
    if (!strcmp(argument, "--remotes")) {
        ref_show remotes{false, ref_remote_prefix};
        ref_visit_remote_tracking(show_reference, &remotes);
        return 1;
    }
    if ((rest = after_prefix(argument, "--remotes="))) {
        ref_visit_glob_under(show_reference, rest, ref_remote_prefix, &positive);
        return 1;
    }
    if (!strcmp(argument, "--show-toplevel")) {
        const char *work_tree = repo_work_tree_path();
        if (work_tree)
            out_line(work_tree);
        return 1;
    }
    if (!strcmp(argument, "--show-prefix")) {
        if (out.prefix)
            out_line(out.prefix);
        return 1;
    }
    if (!strcmp(argument, "--show-cdup")) {
        print_up_path();
        return 1;
    }
    if (!strcmp(argument, "--vok-dir")) {
        print_repo_dir();
        return 1;
    }
    struct question {
        const char *word;
        int (*answer)();
    } questions[] = {
        {"--is-inside-vok-dir", repo_cwd_in_repo_dir},
        {"--is-inside-work-tree", repo_cwd_in_work_tree},
        {"--is-bare-repository", repo_is_bare_mode},
    };
    for (const question &entry : questions)
        if (!strcmp(argument, entry.word)) {
            out_line(entry.answer() ? true_word : false_word);
            return 1;
        }
    if ((rest = after_prefix(argument, "--since=")) || (rest = after_prefix(argument, "--after="))) {
        print_date_option(min_date_option, rest);
        return 1;
    }
    if ((rest = after_prefix(argument, "--before=")) ||
        (rest = after_prefix(argument, "--until="))) {
        print_date_option(max_date_option, rest);
        return 1;
    }
    return 0;
}

// Null means either that the name did not resolve or that no commit came of it; show_parent_form
// treats both as not its kind of argument.
commit_rec *commit_of(const char *name)
{
    content_id id;
    if (revname_to_id(name, &id))
        return nullptr;
    return commit_from_id_peeled(id, 1);
}

// 'a..b' and 'a...b': 1 when both sides resolved and were shown.
int show_range(const char *argument)
{
    // The first pair of dots splits the word, and a third dot makes it symmetric. In 'a...b' the
    // left side is 'a' and the right side starts 3 characters after the dots begin, giving 'b'.
    const char *dots = strstr(argument, "..");
    if (!dots)
        return 0;
    bool symmetric = dots[2] == '.';
    std::string left(argument, static_cast<size_t>(dots - argument));
    std::string right(dots + (symmetric ? 3 : 2));
    // A missing side stands for the current head, so 'a..' runs from a to the head and '..b' from
    // the head to b.
    if (left.empty())
        left = ref_head_name;
    if (right.empty())
        right = ref_head_name;
    content_id left_id, right_id;
    // Both sides must resolve before anything is printed. A path such as '../file' also contains
    // two dots; it fails here with no output and goes on to be tried as a file name.
    if (revname_to_id(left.c_str(), &left_id) || revname_to_id(right.c_str(), &right_id))
        return 0;
    show_rev(false, right_id, right.c_str());
    if (!symmetric) {
        show_rev(true, left_id, left.c_str());
        return 1;
    }
    // The symmetric form shows both ends as wanted and negates their common ancestors, so 'a...b'
    // prints b, a and then '^' with the id of each merge base.
    show_rev(false, left_id, left.c_str());
    commit_rec *a = commit_from_id_peeled(left_id, 1);
    commit_rec *b = commit_from_id_peeled(right_id, 1);
    if (a && b) {
        // The chain of bases belongs to this function and is released after printing; it stays
        // null when there are none.
        commit_chain *bases = commit_common_ancestors_two(a, b, 1);
        for (commit_chain *base = bases; base; base = base->next)
            show_rev(true, base->item->object.id, nullptr);
        commit_chain_release(bases);
    }
    return 1;
}

// 'name^!' and 'name^@': 1 when the rest named a commit.
int show_parent_form(const char *argument)
{
    size_t length = strlen(argument);
    // The suffix takes 2 characters and at least one more must name the commit, so '^!' alone is
    // refused. For 'v1^@' the name looked up is 'v1'.
    if (length < 3 || argument[length - 2] != '^' ||
        (argument[length - 1] != '!' && argument[length - 1] != '@'))
        return 0;
    std::string rest(argument, length - 2);
    commit_rec *commit = commit_of(rest.c_str());
    if (!commit)
        return 0;
    bool parents_only = argument[length - 1] == '@';
    if (!parents_only)
        show_rev(false, commit->object.id, rest.c_str());
    // With '!' the commit is shown and its parents negated, which selects that one commit. With
    // '@' the commit is left out and its parents are shown as wanted. A commit without parents
    // adds nothing here.
    for (commit_chain *parent = commit->parents; parent; parent = parent->next)
        show_rev(!parents_only, parent->item->object.id, nullptr);
    return 1;
}

int main_mode(int argc, const char **argv)
{
    out.prefix = repo_discover_strict();
    cfg_read_all(cfg_default_handler, nullptr);

    bool verify = false;
    bool quiet = false;
    // 0 while revisions and options are still accepted, 1 after the first file name, 2 after '--'.
    // It never returns to 0, so each word after a file name is a file name too.
    int state = 0;
    int kept_count = 0;
    content_id kept_id{};
    bool kept_negated = false;
    const char *kept_name = nullptr;

    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        if (state) {
            // The path check runs only for names that were printed and only when no '--' was
            // given.
            if (show_file(argument) && state == 1)
                repo_check_is_path(out.prefix, argument);
            continue;
        }
        // The separate form '-n 5' takes two words and must be caught before the general option
        // code, which would leave the 5 to be looked up as a revision.
        if (!strcmp(argument, "-n")) {
            if (i + 1 >= argc)
                fatal_exit("-n requires an argument");
            if ((out.filter & print_revisions) && (out.filter & print_options)) {
                print_word(argument);
                print_word(argv[i + 1]);
            }
            // The count is skipped even when the filter hides it.
            i++;
            continue;
        }
        if (!strncmp(argument, "-n", 2)) {
            if ((out.filter & print_revisions) && (out.filter & print_options))
                print_word(argument);
            continue;
        }
        if (argument[0] == '-') {
            if (take_main_option(argc, argv, &i, &verify, &quiet, &state))
                continue;
            if (!(out.filter & print_options))
                continue;
            bool revision_option = is_revision_option(argument);
            if (!(out.filter & (revision_option ? print_revisions : print_non_revisions)))
                continue;
            if (verify)
                die_single(quiet);
            print_word(argument);
            continue;
        }
        // The compound forms come before the plain lookup, and both return 0 without printing when
        // they do not apply.
        if (show_range(argument) || show_parent_form(argument))
            continue;
        bool negated = argument[0] == '^';
        const char *name = negated ? argument + 1 : argument;
        content_id id;
        if (!revname_to_id(name, &id)) {
            // Printing waits until the whole command line has been read, because a second revision
            // or a file name must make the command fail with no revision shown. The kept name
            // points into argv and stays valid.
            if (verify) {
                kept_count++;
                kept_id = id;
                kept_negated = negated;
                kept_name = name;
            } else {
                show_rev(negated, id, name);
            }
            continue;
        }
        if (verify)
            die_single(quiet);
        // The first word that is no revision becomes a file name, and state 1 closes the list of
        // revisions behind it.
        if (show_file(argument))
            repo_check_is_path(out.prefix, argument);
        state = 1;
    }

    if (verify) {
        if (kept_count == 1)
            show_rev(kept_negated, kept_id, kept_name);
        else if (kept_count == 0 && out.default_revision) {
            if (!show_default())
                die_single(quiet);
        } else
            die_single(quiet);
    } else {
        show_default();
    }
    if (out.printed_quoted)
        out_byte('\n');
    return 0;
}

// ---------------------------------------------------------------------------
// The option-specification mode.

text_buf parsed_words;

// Called by the option parser for each option found. The short letter is preferred, so with
// 'q,quiet' both -q and --quiet come out as ' -q' and the script has one spelling to test. A
// negated option uses its long name, since the --no- form needs one.
int echo_option(const opt_desc *option, const char *argument, int unset)
{
    if (unset)
        tbuf_printf(&parsed_words, " --no-%s", option->long_name);
    else if (option->short_letter)
        tbuf_printf(&parsed_words, " -%c", option->short_letter);
    else
        tbuf_printf(&parsed_words, " --%s", option->long_name);
    if (argument) {
        tbuf_append_byte(&parsed_words, ' ');
        // The value is quoted as a word of its own, so blanks or quotes in it do not split it when
        // the line is evaluated.
        quote_shell_append(&parsed_words, argument);
    }
    return 0;
}

const char *const parseopt_usage[] = {
    "vok rev-parse --parseopt [options] -- [<args>...]",
    nullptr,
};

int option_spec_mode(int argc, const char **argv, const char *prefix)
{
    int keep_dashdash = 0;
    int stop_at_non_option = 0;
    const opt_desc own_options[] = {
        opt_entry_bool(0, "keep-dashdash", &keep_dashdash, "keep the `--` passed as an arg"),
        opt_entry_bool(0, "stop-at-non-option", &stop_at_non_option,
                       "stop parsing after the first non-option argument"),
        opt_entry_end(),
    };
    tbuf_setup(&parsed_words, 0);
    tbuf_append_text(&parsed_words, "set --");
    // This first parse handles only the options in front of '--' and keeps that word, so words[0]
    // must be '--' afterwards. In the second parse it takes the place of the command name, with
    // the script's own arguments behind it.
    int left = opt_parse_args(argc - 1, argv + 1, prefix, own_options, parseopt_usage,
                              opt_parse_keep_dashdash);
    const char **words = argv + 1;
    if (left < 1 || strcmp(words[0], end_of_options))
        opt_usage_exit(parseopt_usage, own_options);

    // The usage lines, up to a line that is the end-of-options word.
    std::vector<char *> usage;
    text_buf line;
    tbuf_scope release(line);
    for (;;) {
        if (tbuf_read_line(&line, stdin, '\n'))
            fatal_exit("premature end of input");
        if (!strcmp(line.data, end_of_options))
            break;
        usage.push_back(mem_dup_text(line.data));
    }
    if (usage.empty())
        fatal_exit("no usage string given before the `--' separator");
    // The parser finds the end of the usage lines by this null; the later loop may pass it to
    // free, which ignores it.
    usage.push_back(nullptr);

    std::vector<opt_desc> table;
    std::vector<char *> option_texts; // the table's names and help texts
    while (!tbuf_read_line(&line, stdin, '\n')) {
        if (!line.length)
            continue;
        // Table entries point into this copy, not into the line buffer, which the next read
        // overwrites. The copies must outlive the second parse, where echo_option still reads the
        // names.
        char *text = mem_dup_text(line.data);
        option_texts.push_back(text);
        char *blank = strchr(text, ' ');
        // A line with no blank, or one that starts with a blank, has no option part and becomes a
        // group heading.
        if (!blank || blank == text) {
            char *heading = text;
            while (byte_is_space(static_cast<unsigned char>(*heading)))
                heading++;
            table.push_back(opt_entry_group(heading));
            continue;
        }
        *blank = '\0';
        char *help = blank + 1;
        while (byte_is_space(static_cast<unsigned char>(*help)))
            help++;
        opt_desc option{opt_type_callback, 0, nullptr, nullptr, nullptr, help,
                        opt_flag_no_arg, echo_option, 0};
        // Marks are stripped from the end one at a time, so several can be combined: 'f,file=!'
        // first loses '!', then '=', and leaves 'f,file' with a required value and no negated
        // form.
        for (size_t length = strlen(text); length && strchr("*!=?", text[length - 1]); length--) {
            switch (text[length - 1]) {
            case '*':
                option.flags |= opt_flag_hidden;
                break;
            case '!':
                option.flags |= opt_flag_no_negate;
                break;
            case '=':
                option.flags &= ~opt_flag_no_arg;
                break;
            case '?':
                option.flags &= ~opt_flag_no_arg;
                option.flags |= opt_flag_optional_arg;
                break;
            }
            text[length - 1] = '\0';
        }
        // Three shapes remain: 'q' is a short letter only, 'q,quiet' is both, with the long name
        // starting 2 characters in, and 'quiet' is a long name only.
        if (text[0] && !text[1]) {
            option.short_letter = static_cast<unsigned char>(text[0]);
        } else if (text[0] && text[1] == ',') {
            option.short_letter = static_cast<unsigned char>(text[0]);
            option.long_name = text + 2;
        } else {
            option.long_name = text;
        }
        table.push_back(option);
    }
    table.push_back(opt_entry_end());

    int flags = opt_parse_shell_usage;
    if (keep_dashdash)
        flags |= opt_parse_keep_dashdash;
    if (stop_at_non_option)
        flags |= opt_parse_stop_at_word;
    opt_parse_args(left, words, prefix, table.data(), usage.data(), flags);
    // The second '--' separates the echoed options from the remaining words: with an option 'q',
    // the arguments '-q foo' give 'set -- -q -- ' followed by the quoted foo.
    tbuf_append_text(&parsed_words, " --");
    quote_shell_argv_append(&parsed_words, words, 0);
    out_line(parsed_words.data);
    tbuf_free_data(&parsed_words);
    for (char *text : usage)
        free(text);
    for (char *text : option_texts)
        free(text);
    return 0;
}

void print_local_env_names()
{
    for (const char *const *name = local_env_names; *name; name++)
        out_line(*name);
}

} // namespace

// The first word picks the mode. Option parsing, quoting and the variable list return before
// main_mode looks for a repository, so main_mode's discovery is not a condition for using them.
int rev_args_command(int argc, const char **argv, const char *prefix)
{
    if (argc == 1) {
        repo_discover_strict();
        cfg_read_all(cfg_default_handler, nullptr);
        show_default();
        return 0;
    }
    if (!strcmp(argv[1], "--parseopt"))
        return option_spec_mode(argc, argv, prefix);
    if (!strcmp(argv[1], "--sq-quote")) {
        text_buf quoted;
        tbuf_scope release(quoted);
        quote_shell_argv_append(&quoted, argv + 2, 0);
        out_line(quoted.data);
        return 0;
    }
    // Recognised only as the sole argument; with others after it, the word goes to main_mode like
    // any unknown option.
    if (argc == 2 && !strcmp(argv[1], "--local-env-vars")) {
        print_local_env_names();
        return 0;
    }
    if (!strcmp(argv[1], "-h"))
        usage_exit(rev_parse_usage);
    return main_mode(argc, argv);
}
