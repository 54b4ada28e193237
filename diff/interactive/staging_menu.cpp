// The menu: the status list, the commands and their lists of paths.
#include "diff/interactive/staging_menu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/files/lock_file.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "diff/interactive/answer_input.h"
#include "diff/interactive/change_source.h"
#include "diff/interactive/hunk_model.h"
#include "diff/interactive/item_choice.h"
#include "diff/interactive/patch_session.h"
#include "index/entry/entry_stage.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/worktree/dir_scan.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

namespace {

// The id of a tree without entries. It stands in for the head's tree when there is none, so that
// everything in the index shows as added.
const char empty_tree_hex[] = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
const char unchanged_word[] = "unchanged";
const char binary_word[] = "binary";

// The change of one side of a path.
struct side_change {
    // False means that the comparison did not list the path, which differs from a listed change
    // with no lines, such as a mode change, shown as "+0/-0".
    bool changed = false;
    bool binary = false;
    int added = 0, removed = 0;
};

// One line of the lists. staged is the head's tree against the index, unstaged the index against
// the work tree, and a path can have both.
struct path_row {
    std::string path;
    side_change staged, unstaged;
};

// What the commands share for the whole run of the menu. The limits belong to the caller, and
// status gathers the results of the patch sessions.
struct menu {
    const char *const *limits;
    bool colour;
    // Looked up once when the menu starts; the commands compare with this tree from then on.
    content_id head_tree;
    // True when no head tree was found; head_tree then holds the empty tree, and command_revert
    // only removes entries.
    bool unborn;
    int status;
};

// A path that changes its type comes as a removal and an addition: both
// count.
void add_change(side_change *side, const change_file &file)
{
    side->changed = true;
    // Once set, binary stays set: when a binary file is removed and a text file added at the same
    // path, the row says binary.
    side->binary = side->binary || file.binary;
    side->added += file.added;
    side->removed += file.removed;
}

std::string side_text(const side_change &side)
{
    if (!side.changed)
        return unchanged_word;
    if (side.binary)
        return binary_word;
    return "+" + std::to_string(side.added) + "/-" + std::to_string(side.removed);
}

std::vector<path_row> collect_rows(const menu &m)
{
    // The map joins the results of both comparisons into one row for each path and puts the rows
    // in path order, which the numbers of the lists follow.
    std::map<std::string, path_row> rows;
    for (const change_file &file :
         changes_read(changes_patch_text(compared::tree_to_index, m.head_tree, m.limits, false))) {
        path_row &row = rows[file.path];
        row.path = file.path;
        add_change(&row.staged, file);
    }
    content_id none{};
    for (const change_file &file :
         changes_read(changes_patch_text(compared::worktree_to_index, none, m.limits, false))) {
        path_row &row = rows[file.path];
        row.path = file.path;
        add_change(&row.unstaged, file);
    }
    std::vector<path_row> list;
    for (auto &entry : rows)
        list.push_back(std::move(entry.second));
    return list;
}

// The path as lists show it, quoted where it needs to be.
std::string shown_path(const std::string &path)
{
    text_buf shown;
    tbuf_scope scope(shown);
    quote_c_name(path.c_str(), &shown, nullptr, 0);
    return std::string(shown.data, shown.length);
}

std::string row_text(const path_row &row)
{
    // Two sides with ten-digit counts take 23 characters each, 49 with the blanks, so the columns
    // fit. The path has no such bound and is therefore added outside the buffer.
    char text[64];
    snprintf(text, sizeof text, "%12s %12s  ", side_text(row.staged).c_str(),
             side_text(row.unstaged).c_str());
    return text + shown_path(row.path);
}

void print_row_header()
{
    out_printf("    %12s %12s  %s\n", "staged", "unstaged", "path");
}

void show_status(const menu &m)
{
    std::vector<path_row> rows = collect_rows(m);
    if (rows.empty()) {
        out_printf("No changes.\n");
        return;
    }
    print_row_header();
    for (size_t i = 0; i < rows.size(); i++)
        out_printf(" %2zu: %s\n", i + 1, row_text(rows[i]).c_str());
}

void show_choice_help()
{
    out_printf("Choose by number:\n"
           "  3       item 3\n"
           "  2-4     items 2 to 4\n"
           "  5-      item 5 and all after it\n"
           "  1-3,5   several, separated by commas or blanks\n"
           "  *       every item\n"
           "  -2      un-choose item 2 (also -2-4)\n"
           "  (empty) done choosing\n");
}

// Lets the user choose items of the list: the chosen positions.
std::vector<size_t> choose_items(const char *prompt, const std::vector<std::string> &items,
                                 bool with_row_header)
{
    std::vector<bool> marks(items.size(), false);
    // The list is printed again in each round with '*' at the marked items. An empty line and the
    // end of the input both finish the choice with the marks made so far.
    for (;;) {
        if (with_row_header)
            print_row_header();
        for (size_t i = 0; i < items.size(); i++)
            out_printf("%c%2zu: %s\n", marks[i] ? '*' : ' ', i + 1, items[i].c_str());
        std::string line;
        if (!answer_read(prompt, &line) || line.empty())
            break;
        if (line == "?") {
            show_choice_help();
            continue;
        }
        std::string bad_word;
        // A refused line leaves the marks of the earlier rounds standing.
        if (!item_choice_apply(line, &marks, &bad_word))
            answer_notice("Cannot choose '%s': type ? for help.", bad_word.c_str());
    }
    // Positions count from 0 and come in rising order, unlike the numbers shown, which start at 1.
    std::vector<size_t> chosen;
    for (size_t i = 0; i < marks.size(); i++)
        if (marks[i])
            chosen.push_back(i);
    return chosen;
}

// The paths of the rows that have a staged (or an unstaged) change, chosen
// from a list with the prompt; an empty list says so with the text.
std::vector<std::string> choose_paths(const menu &m, bool staged, const char *prompt,
                                      const char *nothing)
{
    // Rows without the wanted kind of change are dropped, so a path can have another number here
    // than in the status list.
    std::vector<path_row> rows;
    for (path_row &row : collect_rows(m))
        if (staged ? row.staged.changed : row.unstaged.changed)
            rows.push_back(std::move(row));
    std::vector<std::string> paths;
    if (rows.empty()) {
        out_printf("%s\n", nothing);
        return paths;
    }
    std::vector<std::string> items;
    for (const path_row &row : rows)
        items.push_back(row_text(row));
    // The items were built in the order of rows, so a chosen position serves as an index into
    // both.
    for (size_t i : choose_items(prompt, items, true))
        paths.push_back(rows[i].path);
    return paths;
}

// Runs change on every path under the index lock and writes the index.
template <typename change_fn>
void change_index(const std::vector<std::string> &paths, const char *done, change_fn change)
{
    // Tested before the lock is taken, so choosing nothing leaves the index alone and prints no
    // count.
    if (paths.empty())
        return;
    static lock_record lock;
    lock_scope rollback(lock);
    int fd = lock_take_index(&lock, 1);
    staging_index *index = &default_staging_index;
    // The index is thrown away and read again once the lock is held. Other programs may have
    // written it while the user was choosing, and writing back the older copy would undo their
    // work.
    idx_discard(index);
    if (idx_load(index) < 0)
        fatal_exit("could not read the index");
    for (const std::string &path : paths)
        change(index, path);
    // The new index is written to the lock's descriptor first and takes effect with the commit, so
    // a path that fails earlier leaves the index file as it was.
    if (idx_write_fd(index, fd) || lock_commit_index(&lock))
        fatal_exit("could not write the new index");
    out_printf("%s %zu path%s\n", done, paths.size(), paths.size() == 1 ? "" : "s");
}

void stage_path(staging_index *index, const std::string &path)
{
    file_status st;
    // A path that cannot be looked up in the work tree is removed from the index, which is how a
    // deletion is staged.
    if (win_stat_nofollow(path.c_str(), &st))
        idx_remove_path(index, path.c_str());
    else if (idx_stage_worktree_file(index, path.c_str(), st, 0) < 0)
        fatal_exit("could not stage '%s'", path.c_str());
}

void command_update(menu &m)
{
    change_index(choose_paths(m, false, "update> ", "Nothing to update."), "updated", stage_path);
}

void command_revert(menu &m)
{
    std::vector<std::string> paths = choose_paths(m, true, "revert> ", "Nothing to revert.");
    change_index(paths, "reverted", [&m](staging_index *index, const std::string &path) {
        content_id id;
        uint32_t mode = 0;
        // The entry goes first and comes back only when the head has the path. A file that was
        // newly added thus just leaves the index, while a changed one gets the head's mode and id
        // again.
        idx_remove_path(index, path.c_str());
        if (m.unborn || tree_find_path_entry(m.head_tree, path.c_str(), &id, &mode))
            return;
        staged_entry *entry = idx_entry_new(mode, id, path.c_str(), 0, 0);
        if (!entry || idx_insert_entry(index, entry, idx_insert_may_add | idx_insert_may_replace) < 0)
            fatal_exit("could not put '%s' back into the index", path.c_str());
    });
}

void command_add_untracked(menu &m)
{
    // Read afresh, as an earlier command or another program may have changed the index since it
    // was last loaded.
    idx_discard(&default_staging_index);
    if (idx_load(&default_staging_index) < 0)
        fatal_exit("could not read the index");
    dir_scan scan;
    ign_add_standard_sources(&scan);
    size_t common = ign_scan_worktree(&scan, m.limits);
    std::vector<std::string> untracked;
    for (size_t i = 0; i < scan.count; i++) {
        const scan_entry *entry = scan.entries[i];
        // Scanned entries are checked against the limits one by one; without limits all of them
        // are kept.
        if (!m.limits || ign_pathlist_best_match(m.limits, entry->path, entry->length, common, nullptr))
            untracked.emplace_back(entry->path, entry->length);
    }
    // The paths were copied into strings above, so the scan and its entries can be released before
    // the user is asked.
    dir_scan_release(&scan);
    if (untracked.empty()) {
        out_printf("No untracked files.\n");
        return;
    }
    std::vector<std::string> items;
    for (const std::string &path : untracked)
        items.push_back(shown_path(path));
    std::vector<std::string> paths;
    for (size_t i : choose_items("add untracked> ", items, false))
        paths.push_back(untracked[i]);
    change_index(paths, "added", stage_path);
}

void command_patch(menu &m)
{
    std::vector<std::string> paths = choose_paths(m, false, "patch> ", "No unstaged changes.");
    if (paths.empty())
        return;
    content_id none{};
    std::vector<change_file> files;
    // The comparison is read again for its hunks and narrowed to the chosen paths by exact name. A
    // path that changed its type gives two files, and both are kept.
    for (change_file &file :
         changes_read(changes_patch_text(compared::worktree_to_index, none, m.limits, false)))
        for (const std::string &path : paths)
            if (file.path == path) {
                files.push_back(std::move(file));
                // The file was moved from, so its path must not be compared again.
                break;
            }
    // A failure in one session stays in the menu's exit status, whatever later sessions return.
    m.status |= patch_session_run(patch_kind::stage, files, m.colour);
}

void command_diff(menu &m)
{
    std::vector<std::string> paths = choose_paths(m, true, "diff> ", "No staged changes.");
    if (paths.empty())
        return;
    std::vector<const char *> limits;
    // These pointers refer to the strings in paths, which must stay alive and unchanged until
    // changes_show is done. The null added below ends the list.
    for (const std::string &path : paths)
        limits.push_back(path.c_str());
    limits.push_back(nullptr);
    changes_show(compared::tree_to_index, m.head_tree, limits.data(), m.colour);
}

void command_help(menu &)
{
    out_printf("status        - list the paths with changes, staged and unstaged\n"
           "update        - stage the work tree's content of chosen paths\n"
           "revert        - set chosen paths of the index back to the head's version\n"
           "add untracked - stage chosen untracked files\n"
           "patch         - choose hunks of chosen paths to stage\n"
           "diff          - show the staged changes of chosen paths\n"
           "quit          - leave the menu\n"
           "help          - show this help\n");
}

void command_status(menu &m)
{
    show_status(m);
}

// A null run means leaving the menu. The flag is set for the commands that can change the index,
// so that the new state is listed after them.
struct menu_command {
    const char *name;
    void (*run)(menu &);
    bool shows_status_after;
};

// The order matters: a command's number is its position plus one, and find_command answers "?"
// with the last row, so help has to stay there. The names all start with different letters, so one
// letter is enough to choose.
const menu_command commands[] = {
    {"status", command_status, false},   {"update", command_update, true},
    {"revert", command_revert, true},    {"add untracked", command_add_untracked, true},
    {"patch", command_patch, true},      {"diff", command_diff, false},
    {"quit", nullptr, false},            {"help", command_help, false},
};
constexpr size_t command_count = sizeof commands / sizeof commands[0];

void show_commands()
{
    out_printf("Commands:\n");
    std::string row;
    for (size_t i = 0; i < command_count; i++) {
        char cell[32];
        snprintf(cell, sizeof cell, "%zu: %-14s", i + 1, commands[i].name);
        row += cell;
        // A row is printed after every fourth cell and after the last one; the eight commands make
        // two rows.
        if (i % 4 == 3 || i + 1 == command_count) {
            // Cuts the padding of the row's last cell.
            row.erase(row.find_last_not_of(' ') + 1);
            out_printf("  %s\n", row.c_str());
            row.clear();
        }
    }
}

// The command an answer names (a number, or a beginning of a name), or null.
const menu_command *find_command(const std::string &answer)
{
    if (answer == "?")
        return &commands[command_count - 1];
    char *end;
    unsigned long number = strtoul(answer.c_str(), &end, 10);
    // The answer counts as a number only when it is read to its end: "3" is revert, while "0" and
    // "9" name nothing.
    if (!*end && end != answer.c_str())
        return number >= 1 && number <= command_count ? &commands[number - 1] : nullptr;
    std::string word;
    for (char c : answer)
        word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const menu_command &command : commands)
        if (!strncmp(command.name, word.c_str(), word.size()))
            return &command;
    return nullptr;
}

} // namespace

int staging_menu_run(const char *const *limits, bool colour)
{
    menu m{limits, colour, {}, false, 0};
    content_id head;
    uint32_t mode = 0;
    // The empty path asks for the tree of the head itself. Either lookup failing leads to the
    // empty tree, so the comparisons below need no special case.
    if (revname_to_id("HEAD", &head) || tree_find_path_entry(head, "", &m.head_tree, &mode)) {
        m.unborn = true;
        hex_to_content_id(empty_tree_hex, m.head_tree.hash);
    }
    show_status(m);
    for (;;) {
        show_commands();
        std::string answer;
        // The end of the input leaves the menu just as quit does, with the status gathered so far.
        if (!answer_read("Command> ", &answer))
            break;
        if (answer.empty())
            continue;
        const menu_command *command = find_command(answer);
        if (!command) {
            answer_notice("Unknown command '%s': type ? for help.", answer.c_str());
            continue;
        }
        if (!command->run)
            break;
        command->run(m);
        if (command->shows_status_after)
            show_status(m);
    }
    return m.status;
}
