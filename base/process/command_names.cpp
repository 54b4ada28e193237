/*
 * Collects command names by scanning directories for runnable programs with a given prefix, holds
 * them in growable arrays of separately allocated entries, and prints them in columns.
 * help_collect_commands scans, then sorts and removes duplicates, and only then subtracts one list
 * from the other, because these steps rely on name order. An entry belongs to one list at a time:
 * merging moves the pointer, and dropping a name frees the entry.
 */
#include "base/process/command_names.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/env/exec_path.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"

const char cmdname_program_prefix[] = "vok-";

namespace {

// Prefix of every row printed in columns.
const char column_row_prefix[] = "  ";
// The variable that gives the terminal's width.
const char columns_variable[] = "COLUMNS";
constexpr int default_usable_width = 79;

// The sort hands over pointers to array slots, and a slot itself holds a pointer, hence the extra
// step.
const cmdname_entry *entry_at(const void *element)
{
    return *static_cast<const cmdname_entry *const *>(element);
}

void print_dashes(size_t count)
{
    text_buf line;
    tbuf_scope release(line);
    for (size_t i = 0; i < count; i++)
        tbuf_append_byte(&line, '-');
    out_printf("%s\n", line.data);
}

} // namespace

void help_cmdlist_add(cmdname_list *list, const char *name, int length)
{
    // The name lies in the same block as the entry, with one byte for the terminator, so a single
    // free releases both.
    auto *entry = static_cast<cmdname_entry *>(mem_alloc(sizeof(cmdname_entry) + length + 1));
    entry->length = length;
    // name may go on past length, as when "log" is taken from "log.exe", so the terminator is
    // written separately.
    memcpy(entry->name, name, length);
    entry->name[length] = '\0';
    if (list->count + 1 > list->capacity) {
        // An empty list grows to (0 + 16) * 3 / 2 = 24 slots, and a full one of 24 to 60.
        int grown = (list->capacity + 16) * 3 / 2;
        list->capacity = grown > list->count + 1 ? grown : list->count + 1;
        list->entries = static_cast<cmdname_entry **>(
            mem_resize(list->entries, static_cast<size_t>(list->capacity) * sizeof(cmdname_entry *)));
    }
    list->entries[list->count++] = entry;
}

int help_cmdlist_has(const cmdname_list *list, const char *name)
{
    for (int i = 0; i < list->count; i++)
        if (!strcmp(list->entries[i]->name, name))
            return 1;
    return 0;
}

void help_cmdlist_merge_into(cmdname_list *destination, cmdname_list *source)
{
    int needed = destination->count + source->count;
    if (needed > destination->capacity) {
        destination->capacity = needed;
        destination->entries = static_cast<cmdname_entry **>(mem_resize(
            destination->entries, static_cast<size_t>(needed) * sizeof(cmdname_entry *)));
    }
    // The two lists must be different ones: the loop reads source->count while it raises
    // destination->count.
    for (int i = 0; i < source->count; i++)
        destination->entries[destination->count++] = source->entries[i];
    // Only the array goes; its entries now belong to destination.
    free(source->entries);
    *source = cmdname_list{};
}

void help_cmdlist_dedup(cmdname_list *list)
{
    // kept starts at 1 below, so an empty list has to leave here.
    if (!list->count)
        return;
    int kept = 1;
    for (int i = 1; i < list->count; i++) {
        // Each name is compared with the last one kept. For a, a, b the second a is freed, b moves
        // to slot 1 and the count becomes 2.
        if (!strcmp(list->entries[i]->name, list->entries[kept - 1]->name))
            free(list->entries[i]);
        else
            list->entries[kept++] = list->entries[i];
    }
    list->count = kept;
}

void help_cmdlist_subtract(cmdname_list *list, const cmdname_list *exclusions)
{
    int at = 0, kept = 0, other = 0;
    while (at < list->count) {
        int cmp = 1;
        // other only moves forward, past names smaller than the current one, so both lists must be
        // in strcmp order. With add, log, zap minus cat, log: add stops at cat and stays, log
        // matches and goes, and zap runs off the end and stays.
        while (other < exclusions->count &&
               (cmp = strcmp(list->entries[at]->name, exclusions->entries[other]->name)) > 0)
            other++;
        // other stays put on a match, so a repeat of the same name in list is removed as well.
        if (other < exclusions->count && !cmp)
            free(list->entries[at]); // a copy of the name: exclusions keeps its own
        else
            list->entries[kept++] = list->entries[at];
        at++;
    }
    list->count = kept;
}

int help_cmdlist_cmp_name(const void *a, const void *b)
{
    return strcmp(entry_at(a)->name, entry_at(b)->name);
}

int help_cmdlist_cmp_distance(const void *a, const void *b)
{
    int left = entry_at(a)->length, right = entry_at(b)->length;
    // Comparing instead of subtracting cannot overflow; equal values fall back to the name, which
    // fixes their order.
    if (left != right)
        return left < right ? -1 : 1;
    return help_cmdlist_cmp_name(a, b);
}

void help_cmdlist_sort(cmdname_list *list, int (*compare)(const void *, const void *))
{
    if (list->count > 1)
        compat_sort(list->entries, static_cast<size_t>(list->count), sizeof(cmdname_entry *),
                    compare);
}

void help_cmdlist_free(cmdname_list *list)
{
    for (int i = 0; i < list->count; i++)
        free(list->entries[i]);
    free(list->entries);
    *list = cmdname_list{};
}

void help_cmdlist_scan_dir(cmdname_list *list, const char *directory, const char *prefix)
{
    if (!prefix)
        prefix = cmdname_program_prefix;
    dir_stream *dir = win_dir_open(directory);
    if (!dir)
        return;
    size_t prefix_length = strlen(prefix);
    size_t suffix_length = strlen(compat_exe_suffix);
    text_buf path;
    tbuf_scope release(path);
    while (dir_entry *entry = win_dir_next_entry(dir)) {
        const char *name = entry->name;
        if (strncmp(name, prefix, prefix_length))
            continue;
        // One buffer serves all entries, so the previous path must be cleared first.
        tbuf_clear(&path);
        tbuf_printf(&path, "%s/%s", directory, name);
        file_status st;
        if (win_stat_follow(path.data, &st) || (st.mode & file_type_mask) != file_type_regular ||
            !compat_file_looks_runnable(path.data))
            continue;
        size_t length = strlen(name) - prefix_length;
        const char *command = name + prefix_length;
        // With the suffix ".exe", "vok-log.exe" leaves "log.exe", whose length 7 becomes 3. A name
        // that consists of the suffix alone is kept whole.
        if (suffix_length && length > suffix_length &&
            !strcmp(command + length - suffix_length, compat_exe_suffix))
            length -= suffix_length;
        help_cmdlist_add(list, command, static_cast<int>(length));
    }
    win_dir_close(dir);
}

void help_collect_commands(const char *prefix, cmdname_list *exec_list, cmdname_list *path_list)
{
    const char *exec_dir = exec_dir_path();
    if (exec_dir) {
        help_cmdlist_scan_dir(exec_list, exec_dir, prefix);
        help_cmdlist_sort(exec_list, help_cmdlist_cmp_name);
        help_cmdlist_dedup(exec_list);
    }

    const char *search_path = win_env_get(exec_search_path_variable);
    if (search_path) {
        // The loop writes terminators over the separators, so it works on a copy and leaves the
        // environment's text alone.
        char *copy = mem_dup_text(search_path);
        char *entry = copy;
        for (;;) {
            char *end = strchr(entry, compat_path_list_separator);
            if (end)
                *end = '\0';
            // This compares texts only. The exec directory under another spelling is scanned
            // again, and the subtraction at the end removes the names found twice.
            if (!exec_dir || strcmp(entry, exec_dir))
                help_cmdlist_scan_dir(path_list, entry, prefix);
            if (!end)
                break;
            entry = end + 1;
        }
        free(copy);
        // Sorting waits until all directories are scanned, so that equal names from different ones
        // become neighbours for the removal of duplicates.
        help_cmdlist_sort(path_list, help_cmdlist_cmp_name);
        help_cmdlist_dedup(path_list);
    }

    help_cmdlist_subtract(path_list, exec_list);
}

void help_print_columns(const cmdname_list *list, int longest)
{
    int usable = default_usable_width;
    if (const char *columns = win_env_get(columns_variable)) {
        int value = atoi(columns);
        // One column stays free: COLUMNS=80 gives 79, the same as the default.
        if (value > 0)
            usable = value - 1;
    }
    int column_width = longest + 1;
    // With longest = 9 a column takes 10, so 79 / 10 = 7 columns fit; ten names then need (10 + 6)
    // / 7 = 2 rows. A name too wide for the line still gets one column.
    int columns = column_width < usable ? usable / column_width : 1;
    int rows = (list->count + columns - 1) / columns;

    for (int row = 0; row < rows; row++) {
        out_printf("%s", column_row_prefix);
        for (int column = 0; column < columns; column++) {
            // Names run down the columns: with ten names in 2 rows, the first row shows entries 0,
            // 2, 4, 6 and 8.
            int at = column * rows + row;
            if (at >= list->count)
                break;
            // The last name in a row gets no padding, which keeps spaces off the end of the line.
            bool last = column == columns - 1 || at + rows >= list->count;
            out_printf("%-*s", last ? 1 : column_width, list->entries[at]->name);
        }
        out_printf("\n");
    }
}

void help_list_all_commands(const char *title, const cmdname_list *exec_list,
                            const cmdname_list *path_list)
{
    // The width is taken over both lists so that their columns line up.
    int longest = 0;
    for (const cmdname_list *list : {exec_list, path_list})
        for (int i = 0; i < list->count; i++)
            if (list->entries[i]->length > longest)
                longest = list->entries[i]->length;

    if (exec_list->count) {
        const char *exec_dir = exec_dir_path();
        out_printf("%s in '%s'\n", title, exec_dir);
        // The texts measured here must match the header above, or the line of dashes will differ
        // in length.
        print_dashes(strlen(title) + strlen(" in ''") + strlen(exec_dir));
        help_print_columns(exec_list, longest);
        out_printf("\n");
    }
    if (path_list->count) {
        out_printf("%s found elsewhere on the search path\n", title);
        print_dashes(strlen(title) + strlen(" found elsewhere on the search path"));
        help_print_columns(path_list, longest);
        out_printf("\n");
    }
}
