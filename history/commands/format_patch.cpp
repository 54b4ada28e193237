// Patches as mail files.
#include "history/commands/format_patch.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/path.h"
#include "base/ident/ident.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/name_list.h"
#include "base/text/text_buf.h"
#include "diff/output/diff_emit.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "diff/tree/tree_diff.h"
#include "history/commands/cherry.h"
#include "history/display/log_display.h"
#include "history/format/pretty.h"
#include "history/format/user_format.h"
#include "history/log_output/log_output.h"
#include "history/notes/notes_display.h"
#include "history/patch_id/patch_id.h"
#include "history/shortlog/author_summary.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// Turns the commits of a revision range into mails, each in a file of its own or all on standard
// output. Settings come from the configuration first and the command line second, and then shape
// one walk. The walk is run to its end before a mail is written, because the numbering and the
// cover letter need the full list. For files, descriptor 1 is pointed at one patch file after
// another, so the shared log and diff output code writes there unchanged; this makes the order of
// flushing and switching matter. The settings, the output directory and the saved standard output
// are shared by the functions through file-level variables.
const char *const format_patch_usage[] = {
    "vok format-patch [<options>] [<since> | <revision range>]", nullptr};
const char default_suffix[] = ".patch";
const char default_boundary[] = "vok-mime-boundary";
const char default_subject_prefix[] = "PATCH";
// The cover letter is sent out with these two texts in place, for the user to replace by hand.
const char cover_subject[] = "*** The subject of the series ***";
const char cover_body[] = "*** What the series does, and why ***";

// Holds what the configuration and the options ask for. The command resets it at its start, so
// nothing carries over from an earlier call in the same process.
struct patchmail_settings {
    int numbered = 0;
    int numbered_given = 0;
    // While this is set, numbering is decided by the number of patches: more than one turns it on.
    // An explicit yes or no from the configuration or an option clears it.
    int auto_number = 1;
    int no_numbered = 0;
    int keep_subject = 0;
    int signoff = 0;
    const char *suffix = nullptr;
    const char *boundary = nullptr;
    int attach = 0;
    // 0 is no threading, 1 is shallow and 2 is deep.
    int thread = 0;
    const char *signature = nullptr;
    std::vector<std::string> headers, to, cc;
    const char *output_dir = nullptr;
    int use_stdout = 0;
    int cover_letter = 0;
    int numbered_files = 0;
    // A negative value means not given and becomes 1 later; 0 is accepted as a real start.
    int start_number = -1;
    const char *subject_prefix = nullptr;
    int ignore_if_in_upstream = 0;
    int no_binary = 0;
    int no_stat = 0;
    const char *in_reply_to = nullptr;
    // The three values here keep the raw option text, where null means the option was absent. They
    // are turned into the walk's boundary and the thread style after parsing.
    const char *attach_value = nullptr;
    const char *inline_value = nullptr;
    const char *thread_value = nullptr;
    int attach_given = 0;
    int inline_given = 0;
    int thread_given = 0;
};

patchmail_settings settings;
// The directory that files are opened in, already joined with the prefix, unlike
// settings.output_dir, which is as the user typed it.
std::string output_directory;
// Number of leading bytes left off when a file name is printed, so that the user sees it relative
// to the directory the command was started in.
size_t shown_prefix_length = 0;
// A duplicate of the original standard output, taken before descriptor 1 is redirected; it stays
// -1 when the mails themselves go to standard output.
int real_stdout = -1;
// Quiet only keeps the file names off the terminal; the mails stay whole.
bool quiet_names = false;

// Sorts a header line by its name: "To: x" puts "x" on the recipient list, "Cc: x" on the copy
// list, and other lines are kept whole. This lets recipients from different sources end up in one
// To and one Cc header.
void add_header_line(const char *value)
{
    std::string line = value;
    // Trailing newlines go because the command adds one to each line when it joins the headers; a
    // second one would end the mail header early.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!strncasecmp(line.c_str(), "to: ", 4))
        settings.to.push_back(line.substr(4));
    else if (!strncasecmp(line.c_str(), "cc: ", 4))
        settings.cc.push_back(line.substr(4));
    else
        settings.headers.push_back(line);
}

// Maps the option's text to the number kept in settings.thread. The result -1 marks an unknown
// style, which the command answers with the usage text.
int thread_style(const char *value)
{
    if (!value || !strcmp(value, "shallow"))
        return 1;
    if (!strcmp(value, "deep"))
        return 2;
    return -1;
}

int patchmail_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, "format.numbered")) {
        if (value && !strcasecmp(value, "auto")) {
            settings.auto_number = 1;
            return 0;
        }
        // A plain yes or no settles the matter, so the count of patches no longer plays a part.
        settings.numbered = cfg_parse_bool(key, value);
        settings.auto_number = 0;
        return 0;
    }
    if (!strcmp(key, "format.headers")) {
        if (!value)
            return cfg_error_missing_value(key);
        add_header_line(value);
        return 0;
    }
    if (!strcmp(key, "format.to") || !strcmp(key, "format.cc")) {
        // "format." is seven bytes long, so index 7 is the first letter of the last word, 't' or
        // 'c'.
        if (!value)
            return cfg_error_missing_value(key);
        (key[7] == 't' ? settings.to : settings.cc).push_back(value);
        return 0;
    }
    if (!strcmp(key, "format.suffix"))
        return cfg_take_string(&settings.suffix, key, value);
    if (!strcmp(key, "format.attach")) {
        // The pointer is used long after this callback has returned, hence the copy. A missing or
        // empty value selects the default boundary.
        settings.boundary = value && *value ? strdup(value) : default_boundary;
        settings.attach = 1;
        return 0;
    }
    if (!strcmp(key, "format.thread")) {
        if (value && !strcasecmp(value, "deep")) {
            settings.thread = 2;
            return 0;
        }
        if (value && !strcasecmp(value, "shallow")) {
            settings.thread = 1;
            return 0;
        }
        // Any value other than the two style names is read as a boolean, and true means shallow.
        settings.thread = cfg_parse_bool(key, value) ? 1 : 0;
        return 0;
    }
    if (!strcmp(key, "format.signoff")) {
        settings.signoff = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, "format.signature"))
        return cfg_take_string(&settings.signature, key, value);
    // Taken here and dropped, so that log_config does not see them: colour codes inside a mailed
    // patch would keep it from applying.
    if (!strcmp(key, "diff.color") || !strcmp(key, "color.diff"))
        return 0;
    return log_config(key, value, data);
}

// Joins the base, the current time and the committer's mail address into an identifier, for
// example "cover.1000.vok." followed by the address. The walk keeps a pointer into storage, so the
// string must outlive the mail and must not be changed until the next call sets the pointer again.
void make_message_id(walk_state *walk, const char *base, std::string &storage)
{
    std::string committer = ident_committer_line(ident_flag_no_date);
    size_t open = committer.find('<');
    size_t close = committer.find('>');
    if (open == std::string::npos || close == std::string::npos)
        fatal_exit("the committer identity has no e-mail address");
    char text[512];
    snprintf(text, sizeof text, "%s.%lu.vok.%s", base, static_cast<unsigned long>(time(nullptr)),
             committer.substr(open + 1, close - open - 1).c_str());
    storage = text;
    walk->message_id = storage.c_str();
}

// Points descriptor 1 at a new file for the next mail. It needs the walk's patch number, suffix
// and numbered_files set, and real_stdout saved unless names are quiet. An existing file of the
// same name is overwritten. Returns nonzero after reporting an error.
int open_patch_file(const commit_rec *commit, walk_state *walk)
{
    text_buf name;
    tbuf_scope release(name);
    if (!output_directory.empty()) {
        size_t suffix_length = walk->patch_suffix ? strlen(walk->patch_suffix) : 0;
        if (output_directory.size() >= 195 - suffix_length - 1)
            return report_error("the output directory name is too long");
        tbuf_append(&name, output_directory.data(), output_directory.size());
        if (output_directory.back() != '/')
            tbuf_append_byte(&name, '/');
    }
    // Without a commit the name is built from the number and suffix alone, which is what plain
    // numbered files want.
    logout_patch_file_name(walk->numbered_files ? nullptr : commit, walk->patch_number,
                           walk->patch_suffix, &name);
    if (!quiet_names) {
        std::string shown = name.data + (shown_prefix_length <= name.length ? shown_prefix_length : 0);
        shown += '\n';
        // The name goes straight to the saved descriptor, since descriptor 1 may still be the
        // previous patch file.
        io_write_full(real_stdout, shown.data(), shown.size());
    }
    // Text still buffered belongs to the previous target and must leave before descriptor 1
    // changes, or it would land in the new file.
    out_flush();
    int fd = win_open_path(name.data, O_WRONLY | O_CREAT | O_TRUNC | compat_open_binary, 0666);
    if (fd < 0)
        return report_error("cannot open patch file %s: %s", name.data, strerror(errno));
    compat_dup_to(fd, 1);
    // Descriptor 1 now keeps the file open, so the first descriptor is no longer needed.
    compat_close_descriptor(fd);
    return 0;
}

// Pushes the mail's last bytes into its file. Descriptor 1 goes on referring to that file until
// the next open replaces it or the command restores standard output.
void close_patch_file()
{
    out_flush();
}

void print_signature(const walk_state *walk)
{
    // A multipart mail has to end with the closing delimiter, marked by the two trailing dashes;
    // the signature is left out there.
    if (walk->mime_boundary) {
        out_printf("\n--------------vok-part-%s--\n\n", walk->mime_boundary);
        return;
    }
    // The line "-- ", with its trailing blank, is the usual mark by which mail programs recognise
    // a signature.
    if (settings.signature && *settings.signature)
        out_printf("-- \n%s\n\n", settings.signature);
}

// Folds a list into one mail header: the label starts the first line and later lines are indented,
// which mail syntax reads as a continuation. For "To: " with a and b the result is "To: a," and
// then "    b". An empty list gives an empty string, so no bare label is written.
std::string joined_list(const char *label, const std::vector<std::string> &list)
{
    std::string text;
    for (size_t i = 0; i < list.size(); i++) {
        text += i ? "    " : label;
        text += list[i];
        if (i + 1 < list.size())
            text += ',';
        text += '\n';
    }
    return text;
}

// Writes the mail that introduces the series: headers, placeholder subject and body, a summary by
// author, and a diffstat when base is known. The walk's number, total, suffix and extra headers
// must be set beforehand. The commits must still have their texts, so this runs before the loop
// that frees them.
void write_cover_letter(walk_state *walk, commit_rec *head, const std::vector<commit_rec *> &list,
                        commit_rec *base, std::string &id_storage)
{
    if (walk->commit_format != pretty_kind_email)
        fatal_exit("a cover letter needs the mail format");
    if (settings.thread)
        make_message_id(walk, "cover", id_storage);
    std::string committer = ident_committer_line(0);
    std::string fake_text = std::string("tree ") + hex_from_content_id(head->object.id) +
                            "\nauthor " + committer + "\ncommitter " + committer +
                            "\n\ncover letter\n";
    // A stand-in commit for the file name: its text is all there is to it.
    commit_rec fake{};
    fake.object.parsed = 1;
    fake.object.type = obj_type_commit;
    fake.text = const_cast<char *>(fake_text.c_str());
    fake.object.id = head->object.id;
    if (!settings.use_stdout && open_patch_file(settings.numbered_files ? nullptr : &fake, walk))
        fatal_exit("cannot write the cover letter");
    const char *subject = nullptr;
    const char *after_subject = nullptr;
    int need_8bit = 0;
    // This writes the first headers and hands back the subject prefix and the text to put after
    // the subject, both needed for the title below.
    logout_write_mail_headers(walk, head, &subject, &after_subject, &need_8bit);
    // The summary further down is made from these commits, so one of them with non-ASCII text
    // makes the whole letter need 8-bit headers, even though the placeholder text is plain.
    for (commit_rec *commit : list)
        if (commit->text && pretty_needs_8bit(commit->text))
            need_8bit = 1;
    text_buf text;
    tbuf_scope release(text);
    const char *encoding = pretty_current_encoding();
    pretty_append_identity("From", pretty_kind_email, &text, committer.c_str(), 5, encoding);
    std::string message = std::string(cover_subject) + "\n\n" + cover_body + "\n";
    const char *at = message.c_str();
    // The title call advances the cursor past the subject, so that the body call continues where
    // it stopped.
    pretty_append_title(pretty_kind_email, &at, &text, subject, after_subject, encoding,
                        need_8bit);
    pretty_append_body(pretty_kind_email, &at, &text, 0);
    out_write(text.data, text.length);
    out_printf("\n");

    authsum_state summary;
    authsum_init(&summary);
    // Lines wrap at 72 columns, with 2 blanks before the first line of an entry and 4 before its
    // continuations.
    summary.wrap = 1;
    summary.wrap_width = 72;
    summary.indent_first = 2;
    summary.indent_rest = 4;
    for (commit_rec *commit : list)
        authsum_add_commit(&summary, commit);
    authsum_print(&summary);

    // One diff over the whole series needs a single starting point; with no boundary commit or
    // several of them, base is null and the diffstat is left out.
    if (base) {
        // Working on a copy keeps the stat-only format away from the patches that the walk prints
        // afterwards.
        diff_settings stat = walk->diff_options;
        stat.output_format = diff_output_stat | diff_output_summary;
        tdiff_trees(base->object.id, head->object.id, "", &stat);
        diff_queue_postprocess(&stat);
        diff_queue_emit(&stat);
    }
    out_printf("\n");
    print_signature(walk);
    if (!settings.use_stdout)
        close_patch_file();
}

} // namespace

int patchmail_command(int argc, const char **argv, const char *prefix)
{
    settings = patchmail_settings{};
    quiet_names = false;
    // Set before the configuration is read, so that format.signature can replace it and the option
    // can replace both.
    settings.signature = "vok " VOK_VERSION_TEXT;
    cfg_read_all(patchmail_config, nullptr);
    static walk_state walk;
    walk_init(&walk, prefix);
    walk.commit_format = pretty_kind_email;
    walk.verbose_header = 1;
    walk.diff = 1;
    walk.ignore_merges = 1;
    walk.combine_merges = 0;
    walk.diff_options.flags |= diff_flag_recursive;
    walk.subject_prefix =
        log_configured.subject_prefix ? log_configured.subject_prefix : default_subject_prefix;
    // A boundary from the configuration is applied before the options are parsed; --attach and
    // --inline overwrite it below.
    if (settings.boundary) {
        walk.mime_boundary = settings.boundary;
        walk.attach_as_file = 1;
    }

    const char *header_value = nullptr;
    const char *to_value = nullptr;
    const char *cc_value = nullptr;
    const opt_desc table[] = {
        opt_entry_bool('n', "numbered", &settings.numbered_given, "use [PATCH n/m] even with a single patch"),
        opt_entry_bool('N', "no-numbered", &settings.no_numbered, "use [PATCH] even with multiple patches"),
        opt_entry_bool('k', "keep-subject", &settings.keep_subject, "don't strip or add [PATCH]"),
        opt_entry_bool('s', "signoff", &settings.signoff, "add a sign-off"),
        opt_entry_text(0, "suffix", &settings.suffix, "sfx", "use <sfx> instead of '.patch'"),
        {opt_type_text, 0, "attach", &settings.attach_value, "boundary", "attach the patch",
         opt_flag_optional_arg, nullptr, reinterpret_cast<intptr_t>("")},
        {opt_type_text, 0, "inline", &settings.inline_value, "boundary", "inline the patch",
         opt_flag_optional_arg, nullptr, reinterpret_cast<intptr_t>("")},
        {opt_type_text, 0, "thread", &settings.thread_value, "style",
         "enable message threading, styles: shallow, deep", opt_flag_optional_arg, nullptr,
         reinterpret_cast<intptr_t>("shallow")},
        opt_entry_text(0, "signature", &settings.signature, "signature", "add a signature"),
        opt_entry_text(0, "add-header", &header_value, "header", "add an e-mail header"),
        opt_entry_text(0, "to", &to_value, "email", "add a To: header"),
        opt_entry_text(0, "cc", &cc_value, "email", "add a Cc: header"),
        opt_entry_text('o', "output-directory", &settings.output_dir, "dir",
                       "store resulting files in <dir>"),
        opt_entry_bool(0, "stdout", &settings.use_stdout, "print patches to standard out"),
        opt_entry_bool(0, "cover-letter", &settings.cover_letter, "generate a cover letter"),
        opt_entry_bool(0, "numbered-files", &settings.numbered_files,
                       "use simple number sequence for output file names"),
        opt_entry_integer(0, "start-number", &settings.start_number, "n",
                          "start numbering patches at <n> instead of 1"),
        opt_entry_text(0, "subject-prefix", &settings.subject_prefix, "prefix",
                       "use [<prefix>] instead of [PATCH]"),
        opt_entry_bool(0, "ignore-if-in-upstream", &settings.ignore_if_in_upstream,
                       "don't include a patch matching a commit upstream"),
        opt_entry_bool(0, "no-binary", &settings.no_binary, "don't output binary diffs"),
        opt_entry_bool('p', "no-stat", &settings.no_stat, "show patch format instead of default"),
        opt_entry_text(0, "in-reply-to", &settings.in_reply_to, "message-id",
                       "make first mail a reply to <message-id>"),
        opt_entry_end(),
    };
    // Unknown options and the double dash are left in argv for walk_parse_args, which handles the
    // revisions and diff options. The command name stays too, which is why more than one leftover
    // is an error further down.
    argc = opt_parse_args(argc, argv, prefix, table, format_patch_usage,
                          opt_parse_keep_command | opt_parse_keep_unknown | opt_parse_keep_dashdash);
    if (header_value)
        add_header_line(header_value);
    if (to_value)
        settings.to.push_back(to_value);
    if (cc_value)
        settings.cc.push_back(cc_value);
    if (settings.attach_value) {
        walk.mime_boundary = *settings.attach_value ? settings.attach_value : default_boundary;
        walk.attach_as_file = 1;
    }
    // Handled after --attach, so --inline wins when both are given.
    if (settings.inline_value) {
        walk.mime_boundary = *settings.inline_value ? settings.inline_value : default_boundary;
        walk.attach_as_file = 0;
    }
    if (settings.thread_value) {
        settings.thread = thread_style(settings.thread_value);
        if (settings.thread < 0)
            opt_usage_exit(format_patch_usage, table);
    }
    if (settings.numbered_given) {
        settings.numbered = 1;
        settings.auto_number = 0;
    }
    // Tested after --numbered, so this one wins when both are given.
    if (settings.no_numbered) {
        settings.numbered = 0;
        settings.auto_number = 0;
    }
    if (settings.subject_prefix)
        walk.subject_prefix = settings.subject_prefix;

    std::string signoff;
    if (settings.signoff) {
        signoff = ident_committer_line(ident_flag_no_date);
        size_t close = signoff.find('>');
        if (close == std::string::npos)
            fatal_exit("the committer identity has no e-mail address");
        // Cuts the line right after the closing bracket. The walk points into this string, which
        // therefore has to live until the walk is over.
        signoff.resize(close + 1);
        walk.signoff = signoff.c_str();
    }
    std::string extra;
    for (const std::string &line : settings.headers)
        extra += line + "\n";
    extra += joined_list("To: ", settings.to);
    extra += joined_list("Cc: ", settings.cc);
    // Also a borrowed pointer: extra must not be changed or destroyed while mails are still being
    // written.
    walk.extra_headers = extra.c_str();

    if (settings.start_number < 0)
        settings.start_number = 1;
    // Numbering asked for on the command line conflicts with keeping subjects, but numbering that
    // comes from the configuration simply gives way.
    if (settings.numbered && settings.keep_subject) {
        if (settings.numbered_given)
            fatal_exit("-n and -k are mutually exclusive");
        settings.numbered = 0;
    }
    if (settings.keep_subject && settings.subject_prefix)
        fatal_exit("--subject-prefix and -k are mutually exclusive");

    walk_setup setup{"HEAD", nullptr, nullptr};
    int left = walk_parse_args(argc, argv, &walk, &setup);
    if (left > 1)
        fatal_exit("unrecognized argument: %s", argv[1]);
    diff_settings &diff = walk.diff_options;
    // The diff options take quiet as "no output, stop at the first
    // difference"; here it means only that no file names are printed.
    quiet_names = diff.flags & diff_flag_quiet;
    if (quiet_names) {
        diff.flags &= ~(diff_flag_quiet | diff_flag_exit_code);
        diff.output_format &= ~diff_output_none;
    }
    if (diff.output_format & diff_output_name_only)
        fatal_exit("--name-only does not make sense");
    if (diff.output_format & diff_output_name_status)
        fatal_exit("--name-status does not make sense");
    if (diff.output_format & diff_output_check)
        fatal_exit("--check does not make sense");
    // The patch itself is included in all three cases. With no format chosen, or just the patch, a
    // stat and a summary join it; a format such as stat alone is kept and gains the patch.
    if (settings.no_stat)
        diff.output_format |= diff_output_patch;
    else if (!diff.output_format || diff.output_format == diff_output_patch)
        diff.output_format = diff_output_patch | diff_output_stat | diff_output_summary;
    else
        diff.output_format |= diff_output_patch;
    if (!(diff.flags & diff_flag_text) && !settings.no_binary)
        diff.flags |= diff_flag_binary;
    if (walk.show_notes)
        notes_init_display(walk.notes_options.flags, walk.notes_options.refs);

    if (settings.output_dir && settings.use_stdout)
        fatal_exit("standard output, or directory, which one?");
    if (settings.output_dir) {
        output_directory = settings.output_dir;
        // A relative directory is meant from where the user stands. With prefix "src/" and
        // directory "out", files are opened under "src/out" and shown as "out/" plus the name,
        // since 4 bytes are skipped.
        if (prefix && !path_is_absolute(settings.output_dir)) {
            output_directory = std::string(prefix) + settings.output_dir;
            shown_prefix_length = strlen(prefix);
        }
    } else if (prefix) {
        output_directory = prefix;
        shown_prefix_length = strlen(prefix);
    }
    if (!output_directory.empty() && win_make_dir(output_directory.c_str(), 0777) < 0 &&
        errno != EEXIST)
        fatal_exit("could not create directory '%s': %s", output_directory.c_str(),
                   strerror(errno));

    // A lone revision names the starting point, not the end: it is excluded and HEAD is added, so
    // "topic" acts like "topic..HEAD". A count limit or a request for root diffs turns this off,
    // and the revision then keeps its usual meaning.
    if (walk.pending.count == 1 && walk.max_count < 0 && !walk.root_diff) {
        walk.pending.entries[0].item->marks |= walk_mark_excluded;
        walk_queue_head(&walk);
    }
    // Set only after the test above, which must see the value the arguments left. From here on a
    // commit without parents is diffed too.
    walk.root_diff = 1;

    commit_rec *head = nullptr;
    if (settings.cover_letter) {
        // Searches from the end for the last revision that is not excluded; it supplies the end
        // point of the cover letter's diffstat.
        for (uint32_t i = walk.pending.count; i-- > 0;) {
            repo_object *object = walk.pending.entries[i].item;
            if (!(object->marks & walk_mark_excluded)) {
                head = commit_from_id_peeled(object->id, 1);
                break;
            }
        }
        if (!head)
            return 0;
    }

    static patchid_table ids;
    bool ids_ready = false;
    if (settings.ignore_if_in_upstream) {
        // Both ends are the same commit, so the range is empty and there is nothing to compare or
        // write.
        if (walk.pending.count == 2 &&
            !content_id_compare(walk.pending.entries[0].item->id, walk.pending.entries[1].item->id))
            return 0;
        patchid_collect_upstream(&walk, &ids, prefix);
        ids_ready = true;
    }

    // Must happen before the first patch file is opened, while descriptor 1 is still the original
    // output.
    if (!settings.use_stdout)
        real_stdout = io_dup_or_fail(1);

    // Commit texts have to survive the walk, because the mails are written only after it has
    // finished; the writing loop frees them.
    keep_commit_texts = 1;
    // Asks the walk to return the commits just outside the range as well; they are not mailed and
    // serve only to find base.
    walk.boundary = 1;
    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");
    std::vector<commit_rec *> list;
    int boundaries = 0;
    commit_rec *base = nullptr;
    while (commit_rec *commit = walk_next(&walk)) {
        if (commit->object.marks & walk_mark_boundary) {
            boundaries++;
            // The second boundary clears base again, and it stays null for later ones.
            base = boundaries == 1 ? commit : nullptr;
            continue;
        }
        // A second parent marks a merge, which has no single patch to mail.
        if (commit->parents && commit->parents->next)
            continue;
        if (ids_ready && patchid_find(commit, &ids))
            continue;
        list.push_back(commit);
    }
    // Counted after the skips above, so the total agrees with the mails really written.
    int total = static_cast<int>(list.size());
    if (settings.auto_number && total > 1 && !settings.keep_subject)
        settings.numbered = 1;
    // -1 tells the log output to leave subjects alone. Otherwise the total is the last number
    // used: 3 patches starting at 5 give 5 + 3 - 1 = 7, so they run from 5/7 to 7/7.
    if (settings.keep_subject)
        walk.patch_total = -1;
    else if (settings.numbered)
        walk.patch_total = total + settings.start_number - 1;

    static name_list references;
    // Must be set before the first append, since the texts passed in are temporaries or get
    // overwritten for the next mail.
    references.owns_texts = 1;
    if (settings.in_reply_to || settings.thread || settings.cover_letter) {
        walk.reference_ids = &references;
        if (settings.in_reply_to) {
            std::string id = settings.in_reply_to;
            // Blanks and angle brackets around the identifier are removed, so " <abc> " becomes
            // "abc". For "<>" the start is found at 1 and the end at 0, which the check below
            // reports as empty.
            size_t start = id.find_first_not_of(" \t\n<");
            size_t end = id.find_last_not_of(" \t\n>");
            if (start == std::string::npos || end < start)
                fatal_exit("an empty message identifier was given for --in-reply-to");
            nlist_append(&references, id.substr(start, end - start + 1).c_str());
        }
    }
    // The suffix and this flag go into file names, so they are set before the cover letter opens
    // its file.
    walk.numbered_files = settings.numbered_files;
    walk.patch_suffix = settings.suffix ? settings.suffix : default_suffix;

    std::string message_id;
    std::string previous_id;
    int number = settings.start_number;
    if (settings.cover_letter) {
        // The cover letter takes a number of its own: 3 patches starting at 1 give a cover of 1/4
        // and patches 2/4 to 4/4. The test leaves the -1 for kept subjects as it is.
        if (walk.patch_total > 0)
            walk.patch_total++;
        walk.patch_number = number;
        write_cover_letter(&walk, head, list, base, message_id);
        previous_id = message_id;
        number++;
    }
    // The list is in walk order, newest first, so going backwards writes the mails in the order
    // the patches apply.
    for (size_t i = list.size(); i-- > 0;) {
        commit_rec *commit = list[i];
        walk.patch_number = number++;
        if (settings.thread) {
            if (!previous_id.empty()) {
                // Deep threading adds the id of each mail before the next one, while shallow
                // threading adds one when the list is empty. For mails A, B and C without a cover
                // letter or a given reply id, C refers to A and B when deep, and to A alone when
                // shallow.
                bool add = settings.thread == 2 || !references.count ||
                           (settings.cover_letter && walk.patch_number <= 1);
                if (add)
                    nlist_append(&references, previous_id.c_str());
            }
            // The new id is made after the previous one was added, so a mail does not list itself
            // as a reference.
            make_message_id(&walk, hex_from_content_id(commit->object.id), message_id);
            previous_id = message_id;
        }
        if (!settings.use_stdout && open_patch_file(commit, &walk))
            fatal_exit("cannot write the patch files");
        int shown = logout_show_commit(&walk, commit);
        free(commit->text);
        // Cleared so that nothing later reads or frees the released text through the commit.
        commit->text = nullptr;
        // A mail in its own file is the first entry there, so the walk must forget that others
        // were shown; on one shared stream the mark stays.
        if (!settings.use_stdout)
            walk.entry_shown = 0;
        if (shown)
            print_signature(&walk);
        if (!settings.use_stdout)
            close_patch_file();
    }
    if (real_stdout >= 0) {
        // The flush comes before the switch, or the tail of the last patch would appear on the
        // original standard output.
        out_flush();
        compat_dup_to(real_stdout, 1);
        compat_close_descriptor(real_stdout);
    }
    if (ids_ready)
        patchid_table_release(&ids);
    nlist_clear(&references, 0);
    walk_release(&walk);
    return 0;
}
