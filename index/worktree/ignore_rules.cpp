// Ignore rules: parsing rule lines and files, matching a path against one
// list, and the per-directory stack of a dir_scan.

#include "base/locations/path_buffers.h"
#include "index/worktree/dir_scan.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/files/path.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "index/file/staging_index.h"
#include "index/worktree/worktree_ops.h"
#include "objects/store/object_store.h"
#include "platform/fnmatch.h"
#include "platform/platform.h"

// Turns text lines into ignore rules and decides whether a path is excluded. A line becomes a rule
// in a list, a list is searched from its end so that a later rule overrides an earlier one, and a
// scan asks its lists in array order until one decides. Rules borrow their base and mostly their
// text, so buffers are kept until the rules are gone. The per-directory list follows the path
// asked about: frames are pushed for directories entered and popped, with their rules, for
// directories left.
const char ign_per_dir_file_name[] = ".vokignore";
const char ign_repo_exclude_name[] = "info/exclude";

namespace {

bool has_wildcard(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (byte_is_glob_special(static_cast<unsigned char>(text[i])))
            return true;
    return false;
}

// Hands a buffer to the scan, which frees it in ign_release_sources, because rules in its lists
// point into it until then. An empty file yields null, which takes no slot.
void keep_file_text(dir_scan *scan, char *text)
{
    if (!text)
        return;
    mem_grow_array(scan->file_texts, scan->file_text_count + 1, scan->file_text_capacity);
    scan->file_texts[scan->file_text_count++] = text;
}

// The blob staged for path when the index says the file is not expected in
// the working tree: its bytes (a newline added when the last one is
// missing), null with *result 0 for an empty blob, or null with -1.
char *read_from_index(const char *path, size_t *size, int *result)
{
    *result = -1;
    size_t length = strlen(path);
    int position = idx_find_pos(&default_staging_index, path, idx_make_flags(length, 0));
    if (position < 0)
        return nullptr;
    const staged_entry *entry = default_staging_index.entries[position];
    // Without the sparse flag the file is expected on disk, so its absence there means there are
    // no rules and the staged copy must not stand in for it.
    if (!(entry->flags & idx_flag_sparse))
        return nullptr;
    int type = 0;
    unsigned long blob_size = 0;
    void *data = odb_read_object(entry->id, &type, &blob_size, nullptr);
    if (!data)
        return nullptr;
    if (type != obj_type_blob) {
        free(data);
        return nullptr;
    }
    *result = 0;
    if (!blob_size) {
        free(data);
        return nullptr;
    }
    // The spare byte is for the newline the line parser depends on: a blob "*.gen" of 5 bytes
    // comes back as 6.
    char *text = static_cast<char *>(mem_alloc(blob_size + 1));
    memcpy(text, data, blob_size);
    free(data);
    if (text[blob_size - 1] != '\n')
        text[blob_size++] = '\n';
    *size = blob_size;
    return text;
}

} // namespace

// Appends the rule for one terminated, non-comment line. The line and base are stored as pointers,
// so both must outlive the rule. For "!build/" the '!' sets decision 0, the final '/' becomes the
// directory-only flag and the pattern is "build".
void ign_add_rule(const char *line, const char *base, size_t base_length, ignore_list *list)
{
    ignore_rule rule{};
    rule.decision = 1;
    if (*line == '!') {
        rule.decision = 0;
        line++;
    }
    size_t length = strlen(line);
    rule.pattern = line;
    // The shortened pattern needs its own terminator, as strcmp and fnmatch read it later, hence a
    // copy that ign_list_truncate frees.
    if (length && line[length - 1] == '/') {
        length--;
        rule.pattern = mem_dup_bytes(line, length);
        rule.flags |= ign_rule_dir_only | ign_rule_owned;
    }
    rule.pattern_length = length;
    // Tested after the final '/' is gone, so "build/" still matches at any depth while "doc/api/"
    // is tied to its base.
    if (!memchr(rule.pattern, '/', length))
        rule.flags |= ign_rule_no_slash;
    if (!has_wildcard(rule.pattern, length))
        rule.flags |= ign_rule_literal;
    // A leading '*' followed by plain text, as in "*.o", can be matched by comparing endings. The
    // flag is consulted just for patterns without a slash.
    if (length && rule.pattern[0] == '*' && !has_wildcard(rule.pattern + 1, length - 1))
        rule.flags |= ign_rule_ends_with;
    rule.base = base;
    rule.base_length = base_length;
    mem_grow_array(list->rules, list->count + 1, list->capacity);
    list->rules[list->count++] = rule;
}

// Drops rules from the end until count remain, freeing the patterns they own. The array keeps its
// capacity for the next directory's rules.
void ign_list_truncate(ignore_list *list, size_t count)
{
    while (list->count > count) {
        ignore_rule &rule = list->rules[--list->count];
        if (rule.flags & ign_rule_owned)
            free(const_cast<char *>(rule.pattern));
    }
}

void ign_list_release(ignore_list *list)
{
    ign_list_truncate(list, 0);
    free(list->rules);
    *list = ignore_list{};
}

// Appends the rules of a file to list and returns 0, or -1 when it cannot be read. The rules point
// into the text passed out through buffer, so the caller frees it after the rules. An empty file
// is a success with a null buffer.
int ign_read_rules_file(const char *path, const char *base, size_t base_length, char **buffer,
                        ignore_list *list, unsigned options)
{
    if (buffer)
        *buffer = nullptr;
    char *text = nullptr;
    size_t size = 0;
    int fd = (options & ign_read_worktree_file)
                 ? wt_open_tree_file(path)
                 : win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd >= 0) {
        file_status st{};
        if (win_stat_descriptor(fd, &st) < 0 || st.size < 0) {
            close(fd);
            return -1;
        }
        // Checked before allocating: 4294967295 bytes are still accepted, one more ends the
        // program.
        if (static_cast<uint64_t>(st.size) > UINT32_MAX)
            fatal_exit("ignore file '%s' is too large", path);
        size = static_cast<size_t>(st.size);
        if (!size) {
            close(fd);
            return 0;
        }
        text = static_cast<char *>(mem_alloc(size + 1));
        long got = io_read_full(fd, text, size);
        close(fd);
        if (got < 0 || static_cast<size_t>(got) != size) {
            free(text);
            return -1;
        }
        // Uses the extra byte allocated above, so the last line is terminated even without a final
        // newline. If the file had one, this merely adds an empty line, which is skipped.
        text[size++] = '\n';
    } else {
        if (!(options & ign_read_index_fallback))
            return -1;
        int result = 0;
        // Null covers two cases that result tells apart: 0 for an empty blob, which counts as
        // read, and -1 for no usable entry.
        text = read_from_index(path, &size, &result);
        if (!text)
            return result;
    }

    char *end = text + size;
    for (char *line = text; line < end;) {
        // Cannot be null, since both sources end the text in a newline.
        char *newline = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        *newline = '\0';
        size_t length = static_cast<size_t>(newline - line);
        // Shortening length here makes a line holding just "\r\n" count as empty below.
        if (length && line[length - 1] == '\r')
            line[--length] = '\0';
        if (length && line[0] != '#')
            ign_add_rule(line, base, base_length, list);
        line = newline + 1;
    }
    if (buffer)
        *buffer = text;
    return 0;
}

// Returns the decision of the last rule that matches, 1 for exclude and 0 for a negated rule, or
// -1 when none does, so that the caller can go on to its next list.
int ign_match_list(const char *path, size_t length, const char *base_name, int *kind,
                   const ignore_list *list)
{
    for (size_t i = list->count; i-- > 0;) {
        const ignore_rule &rule = list->rules[i];
        const char *pattern = rule.pattern;
        size_t pattern_length = rule.pattern_length;

        if (rule.flags & ign_rule_dir_only) {
            if (!kind) {
                // Nothing tells whether the path is a directory: the rule
                // applies to the path it names and to what lies below it.
                if (length >= pattern_length && !memcmp(path, pattern, pattern_length) &&
                    (length == pattern_length || path[pattern_length] == '/'))
                    return rule.decision;
                continue;
            }
            // The kind is looked up when a directory-only rule first needs it and stored for the
            // caller, so later rules and lists do not repeat the lookup.
            if (*kind == wt_kind_none)
                *kind = wt_path_kind(nullptr, path, length);
            if (*kind != wt_kind_directory)
                continue;
        }

        // The rule's base is not compared here. That works for per-directory rules because
        // follow_directory leaves just those of the path's own parent directories in the list.
        if (rule.flags & ign_rule_no_slash) {
            if (rule.flags & ign_rule_literal) {
                if (!strcmp(pattern, base_name))
                    return rule.decision;
            } else if (rule.flags & ign_rule_ends_with) {
                // For "*.o" the tail is 2 bytes, so "a/b/x.o" is compared from offset 5. The tail
                // holds no slash, so comparing against the whole path cannot match across a
                // directory.
                size_t tail = pattern_length - 1;
                if (length >= tail && !memcmp(path + length - tail, pattern + 1, tail))
                    return rule.decision;
            } else if (!fnmatch(pattern, base_name, 0)) {
                return rule.decision;
            }
            continue;
        }

        // The leading '/' has done its work by keeping the rule out of the branch above; the rest
        // is relative to the base.
        if (*pattern == '/') {
            pattern++;
            pattern_length--;
        }
        if (length < rule.base_length ||
            (rule.base_length && memcmp(path, rule.base, rule.base_length)))
            continue;
        // With base "sub/" the path "sub/x/a.c" leaves "x/a.c" to compare, while "subd/e" has
        // already failed the prefix test.
        const char *rest = path + rule.base_length;
        if (rule.flags & ign_rule_literal) {
            if (length - rule.base_length == pattern_length && !memcmp(rest, pattern, pattern_length))
                return rule.decision;
        } else if (!fnmatch(pattern, rest, FNM_PATHNAME)) {
            return rule.decision;
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------
// The rule lists of a scan.

void ign_add_rules_from_file(dir_scan *scan, const char *path)
{
    char *text = nullptr;
    if (ign_read_rules_file(path, "", 0, &text, &scan->lists[ign_list_other_files], 0) < 0)
        fatal_exit("cannot use %s as an exclude file", path);
    keep_file_text(scan, text);
}

void ign_add_standard_sources(dir_scan *scan)
{
    scan->per_dir_file_name = ign_per_dir_file_name;
    char exclude_path[path_max_length + 1];
    path_in_repo_into(exclude_path, sizeof(exclude_path), "%s", ign_repo_exclude_name);
    char *text = nullptr;
    // A failed read is skipped here, unlike in ign_add_rules_from_file. The user's file is read
    // second into the same list, so its rules override these.
    if (!ign_read_rules_file(exclude_path, "", 0, &text, &scan->lists[ign_list_other_files], 0))
        keep_file_text(scan, text);
    if (user_excludes_path &&
        !ign_read_rules_file(user_excludes_path, "", 0, &text,
                             &scan->lists[ign_list_other_files], 0))
        keep_file_text(scan, text);
}

namespace {

void pop_frame(dir_scan *scan)
{
    ign_dir_frame *frame = scan->stack;
    // Rules go first, as they point into the text and base freed below.
    ign_list_truncate(&scan->lists[ign_list_per_directory], frame->rules_before);
    scan->stack = frame->next;
    free(frame->file_text);
    free(frame->base);
    free(frame);
}

void push_frame(dir_scan *scan, const char *path, size_t base_length)
{
    ign_dir_frame *frame = static_cast<ign_dir_frame *>(mem_alloc(sizeof(ign_dir_frame)));
    frame->next = scan->stack;
    frame->base = mem_dup_bytes(path, base_length);
    frame->base_length = base_length;
    ignore_list *list = &scan->lists[ign_list_per_directory];
    // Must be taken before the file is read, since pop_frame cuts the list back to it.
    frame->rules_before = list->count;
    frame->file_text = nullptr;
    std::string file_path(path, base_length);
    file_path += scan->per_dir_file_name;
    // The result is ignored: a directory without rules still gets a frame, so its file is not
    // looked for again while the frame stays.
    ign_read_rules_file(file_path.c_str(), frame->base, base_length, &frame->file_text, list,
                        ign_read_index_fallback | ign_read_worktree_file);
    scan->stack = frame;
}

// Brings the stack to the directories leading to path's directory
// (dir_length bytes, ending in '/' unless 0).
void follow_directory(dir_scan *scan, const char *path, size_t dir_length)
{
    // Going from "sub/deeper/" to "sub2/", the first frame is too long and "sub/" differs in its
    // fourth byte, so both are popped. The root frame has length 0 and stays.
    while (scan->stack && (scan->stack->base_length > dir_length ||
                           memcmp(scan->stack->base, path, scan->stack->base_length)))
        pop_frame(scan);
    size_t current = 0;
    if (scan->stack)
        current = scan->stack->base_length;
    else
        push_frame(scan, path, 0);
    while (current < dir_length) {
        const char *slash =
            static_cast<const char *>(memchr(path + current, '/', dir_length - current));
        // For "sub/deeper/" this steps to 4 and then 11, pushing parents first so that deeper
        // rules land later in the list and win.
        current = static_cast<size_t>(slash - path) + 1;
        push_frame(scan, path, current);
    }
}

} // namespace

int ign_path_is_excluded(dir_scan *scan, const char *path, int *kind)
{
    size_t length = strlen(path);
    const char *slash = strrchr(path, '/');
    const char *base_name = slash ? slash + 1 : path;
    size_t dir_length = static_cast<size_t>(base_name - path);
    // At any depth, so that the rules of the directory looked at last never
    // stay in force for another one.
    if (scan->per_dir_file_name)
        follow_directory(scan, path, dir_length);
    for (const ignore_list &list : scan->lists) {
        int decision = ign_match_list(path, length, base_name, kind, &list);
        if (decision >= 0)
            return decision;
    }
    // No match and a negated match both give 0.
    return 0;
}

void ign_release_sources(dir_scan *scan)
{
    while (scan->stack)
        pop_frame(scan);
    // Lists are released before the texts their rules point into.
    for (ignore_list &list : scan->lists)
        ign_list_release(&list);
    for (size_t i = 0; i < scan->file_text_count; i++)
        free(scan->file_texts[i]);
    free(scan->file_texts);
    scan->file_texts = nullptr;
    scan->file_text_count = scan->file_text_capacity = 0;
    scan->per_dir_file_name = nullptr;
}
