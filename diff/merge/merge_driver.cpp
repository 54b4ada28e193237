/*
 * Chooses how the contents of a file are merged at a path and runs that choice on an ancestor,
 * ours and theirs. fmerge_run_driver optionally renormalises the three inputs, then turns the
 * path's attributes into a driver and calls its function; the built-in functions work in memory,
 * while a configured one runs a shell command on temporary files. Configured drivers live in a
 * list filled from the configuration at the first lookup and dropped by fmerge_forget_drivers. The
 * temporary files sit in a fixed table shared with an exit handler and a signal handler, so one
 * external driver can run at a time.
 */
#include "diff/merge/merge_driver.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/signal_cleanup.h"
#include "base/files/temp_file.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "diff/glue/ldiff.h"
#include "diff/merge/text_merge.h"
#include "index/attributes/attributes.h"
#include "index/convert/convert.h"
#include "platform/platform.h"

const char fmerge_binary_name[] = "binary";
const char fmerge_text_name[] = "text";
const char fmerge_union_name[] = "union";
const char fmerge_attribute_name[] = "merge";
const char fmerge_marker_size_attribute[] = "conflict-marker-size";

namespace {

const char section_prefix[] = "merge.";
const char default_driver_key[] = "merge.default";
const char conflict_style_key[] = "merge.conflictstyle";
const char description_word[] = "name";
const char command_word[] = "driver";
const char recursive_word[] = "recursive";
// The temporary files of an external driver, in the temporary directory.
const char temp_pattern[] = ".merge_file_XXXXXX";

// The order matters: fmerge_find_driver picks index 0 for an unset attribute, and index 1 for a
// set one and as its last resort.
file_merge_driver builtin_drivers[] = {
    {fmerge_binary_name, nullptr, fmerge_binary_driver, nullptr, nullptr, nullptr},
    {fmerge_text_name, nullptr, fmerge_text_driver, nullptr, nullptr, nullptr},
    {fmerge_union_name, nullptr, fmerge_union_driver, nullptr, nullptr, nullptr},
};

file_merge_driver *user_drivers = nullptr;
// Points at the link the next driver is stored in: user_drivers while the list is empty, otherwise
// the next field of the last entry. Drivers thus stay in the order the configuration first names
// them.
file_merge_driver **user_drivers_tail = &user_drivers;
char *default_driver_name = nullptr;
bool config_read = false;

attr_name *merge_attr = nullptr;
attr_name *marker_size_attr = nullptr;

void intern_attributes()
{
    // Both names are interned together, so a null merge_attr stands for neither being ready.
    if (!merge_attr) {
        merge_attr = attr_intern(fmerge_attribute_name);
        marker_size_attr = attr_intern(fmerge_marker_size_attribute);
    }
}

// A positive decimal number, or 0.
int parse_marker_size(const char *value)
{
    // The set and unset values are markers recognised by address, so they are ruled out before the
    // text is looked at.
    if (!value || value == attr_value_set || value == attr_value_unset || !*value)
        return 0;
    char *end = nullptr;
    // strtol reports overflow only through errno, which it doesn't clear itself. With the checks
    // below, "12" gives 12, while "12x", "-3" and "2000" give 0.
    errno = 0;
    long size = strtol(value, &end, 10);
    if (*end || errno || size < 1 || size > 1024)
        return 0;
    return static_cast<int>(size);
}

// The temporary files that exist right now; removed at exit and on the
// termination signals when a driver did not get to remove them.
constexpr int temp_slots = 3;
// Static storage lets the signal handler find the names without allocating. A name counts only
// while the flag of its slot in temp_in_use is set.
char temp_names[temp_slots][512];
volatile std::sig_atomic_t temp_in_use[temp_slots];
bool cleanup_registered = false;

void remove_temp_files()
{
    // Clearing the flag after each removal keeps a later pass, such as the one at exit, from
    // deleting the same name again. Failures go unreported here.
    for (int i = 0; i < temp_slots; i++)
        if (temp_in_use[i]) {
            win_remove_file(temp_names[i]);
            temp_in_use[i] = 0;
        }
}

void remove_temp_files_on_signal(int signal_number)
{
    remove_temp_files();
    // Popping this handler before raising the signal again hands the signal to the handling
    // beneath it, instead of coming back here.
    sigstack_pop(signal_number);
    std::raise(signal_number);
}

// Returns a slot without claiming it: the caller must set temp_in_use before asking again, or it
// gets the same slot twice. The handlers are registered once, at the first request.
int free_temp_slot()
{
    if (!cleanup_registered) {
        cleanup_registered = true;
        std::atexit(remove_temp_files);
        sigstack_push_common(remove_temp_files_on_signal);
    }
    for (int i = 0; i < temp_slots; i++)
        if (!temp_in_use[i])
            return i;
    fatal_exit("internal error: too many temporary files of a merge driver");
}

void remove_temp_slot(int slot)
{
    // A driver may already have deleted its file, so a missing one draws no warning. The slot is
    // released even when removal fails.
    if (win_remove_file(temp_names[slot]) && errno != ENOENT)
        report_warning("unable to remove '%s': %s", temp_names[slot], strerror(errno));
    temp_in_use[slot] = 0;
}

// Lets a single pass over the configuration serve both the conflict style and the merge drivers.
int config_on_first_use(const char *key, const char *value, void *data)
{
    if (!strcmp(key, conflict_style_key))
        return ldiff_conflict_style_config(key, value, data);
    return fmerge_config_drivers(key, value, data);
}

// Hands the buffer over instead of copying it. The source is left empty so that its owner, on
// releasing it, doesn't free what the result now holds. Whatever the result pointed to before is
// overwritten, not freed.
void move_into_result(mem_file *result, mem_file *source)
{
    result->data = source->data;
    result->size = source->size;
    source->data = nullptr;
    source->size = 0;
}

// Borrowed texts: they must outlive the expansion of the command line.
struct placeholders {
    const char *ancestor;
    const char *ours;
    const char *theirs;
    const char *marker_size;
};

// Returns how many characters of the placeholder were used, 0 for an unknown letter. File names
// are quoted because the expanded text goes through the shell; the marker size is only a formatted
// number and goes in as it is.
size_t expand_placeholder(text_buf *buffer, const char *placeholder, void *data)
{
    const auto *names = static_cast<const placeholders *>(data);
    switch (*placeholder) {
    case 'O':
        quote_shell_append(buffer, names->ancestor);
        return 1;
    case 'A':
        quote_shell_append(buffer, names->ours);
        return 1;
    case 'B':
        quote_shell_append(buffer, names->theirs);
        return 1;
    case 'L':
        tbuf_append_text(buffer, names->marker_size);
        return 1;
    default:
        return 0;
    }
}

} // namespace

// Takes one configuration entry. Keys that don't concern a driver return 0, and a known field
// without a value is an error. A repeated field replaces the earlier text.
int fmerge_config_drivers(const char *key, const char *value, void *)
{
    if (!strcmp(key, default_driver_key)) {
        if (value) {
            free(default_driver_name);
            default_driver_name = mem_dup_text(value);
        }
        return 0;
    }
    size_t prefix_length = strlen(section_prefix);
    if (strncmp(key, section_prefix, prefix_length))
        return 0;
    // The name runs up to the last dot, so it may hold dots itself: "merge.my.tool.driver" gives
    // the name "my.tool" and the field "driver". In "merge.conflictstyle" the last dot, at offset
    // 5, lies before the name's start at 6, so the key is ignored.
    const char *last_dot = strrchr(key, '.');
    const char *name = key + prefix_length;
    if (last_dot < name)
        return 0;
    size_t name_length = static_cast<size_t>(last_dot - name);
    file_merge_driver *driver = user_drivers;
    // The name inside the key isn't terminated, hence the length test before the bounded
    // comparison; without it "tool" would match an entry "toolbox".
    for (; driver; driver = driver->next)
        if (strlen(driver->name) == name_length && !strncmp(driver->name, name, name_length))
            break;
    // The entry is made before the field is examined, so a driver can exist with no command.
    // Zeroed memory leaves its unset fields null, which the lookups and the external driver test
    // for.
    if (!driver) {
        driver = static_cast<file_merge_driver *>(mem_alloc_zeroed(1, sizeof(*driver)));
        driver->name = mem_dup_bytes(name, name_length);
        driver->function = fmerge_external_driver;
        *user_drivers_tail = driver;
        user_drivers_tail = &driver->next;
    }
    const char *field = last_dot + 1;
    const char **slot = !strcmp(field, description_word) ? &driver->description
                        : !strcmp(field, command_word)   ? &driver->command_line
                        : !strcmp(field, recursive_word) ? &driver->recursive_driver
                                                         : nullptr;
    if (!slot)
        return 0;
    if (!value)
        return report_error("missing value for '%s'", key);
    free(const_cast<char *>(*slot));
    *slot = mem_dup_text(value);
    return 0;
}

// Frees the configured drivers and the default name, and makes the next lookup read the
// configuration again. Pointers to configured drivers obtained earlier are invalid afterwards.
void fmerge_forget_drivers()
{
    while (user_drivers) {
        file_merge_driver *next = user_drivers->next;
        free(const_cast<char *>(user_drivers->name));
        free(const_cast<char *>(user_drivers->description));
        free(const_cast<char *>(user_drivers->command_line));
        free(const_cast<char *>(user_drivers->recursive_driver));
        free(user_drivers);
        user_drivers = next;
    }
    // The old tail pointed into an entry just freed, so it must go back to the list head before
    // another driver is added.
    user_drivers_tail = &user_drivers;
    free(default_driver_name);
    default_driver_name = nullptr;
    config_read = false;
}

// Resolves an attribute value to a driver and never returns null. A set attribute means text and
// an unset one binary, both by address; null means unspecified and takes the configured default,
// or text without one. A name that matches nothing also ends at text.
const file_merge_driver *fmerge_find_driver(const char *name)
{
    if (!config_read) {
        config_read = true;
        cfg_read_all(config_on_first_use, nullptr);
    }
    if (name == attr_value_set)
        return &builtin_drivers[1];
    if (name == attr_value_unset)
        return &builtin_drivers[0];
    if (!name)
        name = default_driver_name;
    if (!name)
        return &builtin_drivers[1];
    // Configured drivers are searched first, so one named "union" takes the place of the built-in.
    for (const file_merge_driver *driver = user_drivers; driver; driver = driver->next)
        if (!strcmp(driver->name, name))
            return driver;
    for (const file_merge_driver &driver : builtin_drivers)
        if (!strcmp(driver.name, name))
            return &driver;
    return &builtin_drivers[1];
}

// Falls back to the default size when the lookup fails or the attribute holds no usable number.
int fmerge_marker_size(const char *path)
{
    intern_attributes();
    attr_check check{marker_size_attr, nullptr};
    if (!check.attr || attr_lookup_path(path, 1, &check))
        return tmerge_default_marker_size;
    int size = parse_marker_size(check.value);
    return size ? size : tmerge_default_marker_size;
}

// Replaces the contents in place, so file->data must be a heap buffer of its own. When
// conv_renormalize returns 0 the file stays untouched.
void fmerge_renormalise(mem_file *file, const char *path)
{
    text_buf converted;
    tbuf_scope release(converted);
    if (!conv_renormalize(path, file->data ? file->data : "", file->size, &converted))
        return;
    // The old buffer is the input of the conversion and can be freed only after it.
    free(const_cast<char *>(file->data));
    size_t length = 0;
    char *data = tbuf_take_data(&converted, &length);
    // A conversion to nothing may yield a null buffer; an allocated empty text keeps data
    // non-null.
    file->data = data ? data : mem_alloc_text(0);
    file->size = length;
}

// Looks up both attributes at once and always sets *marker_size. If the lookup fails, the name
// stays null and the driver is chosen as for an unspecified attribute.
const file_merge_driver *fmerge_path_driver(const char *path, unsigned flags, int *marker_size)
{
    intern_attributes();
    attr_check checks[2] = {{merge_attr, nullptr}, {marker_size_attr, nullptr}};
    const char *name = nullptr;
    *marker_size = tmerge_default_marker_size;
    if (!attr_lookup_path(path, 2, checks)) {
        name = checks[0].value;
        int size = parse_marker_size(checks[1].value);
        if (size)
            *marker_size = size;
    }
    const file_merge_driver *driver = fmerge_find_driver(name);
    // An inner merge may name a substitute driver. The switch is made once: the substitute's own
    // recursive_driver isn't followed.
    if ((flags & fmerge_inner) && driver->recursive_driver)
        driver = fmerge_find_driver(driver->recursive_driver);
    return driver;
}

// Compares functions, not names, so a configured driver that is called "binary" but runs a command
// doesn't count.
int fmerge_driver_keeps_binary(const file_merge_driver *driver)
{
    return driver->function == fmerge_binary_driver || driver->function == fmerge_text_driver ||
           driver->function == fmerge_union_driver;
}

void fmerge_warn_binary(const file_merge_driver *driver, const char *path, const char *our_label,
                        const char *their_label)
{
    // The union driver works without labels, so both sides appear as empty text in the warning.
    if (driver->function == fmerge_union_driver)
        our_label = their_label = nullptr;
    report_warning("cannot merge binary files: %s (%s vs. %s)", path, our_label ? our_label : "",
                   their_label ? their_label : "");
}

// Renormalising changes the caller's buffers, and a driver may take one of them over, so the
// inputs can't be assumed intact afterwards. The return value is the driver's own.
int fmerge_run_driver(mem_file *result, const char *path, mem_file *ancestor,
                      const char *ancestor_label, mem_file *ours, const char *our_label,
                      mem_file *theirs, const char *their_label, unsigned flags)
{
    if (flags & fmerge_renormalise_flag) {
        fmerge_renormalise(ancestor, path);
        fmerge_renormalise(ours, path);
        fmerge_renormalise(theirs, path);
    }
    int marker_size = tmerge_default_marker_size;
    const file_merge_driver *driver = fmerge_path_driver(path, flags, &marker_size);
    return driver->function(driver, result, path, ancestor, ancestor_label, ours, our_label,
                            theirs, their_label, flags, marker_size);
}

// Picks one whole version, the ancestor in an inner merge and otherwise ours, and moves it out of
// the input, which is left empty. It returns 1 whatever the contents, even if the versions are
// equal.
int fmerge_binary_driver(const file_merge_driver *, mem_file *result, const char *,
                         mem_file *ancestor, const char *, mem_file *ours, const char *,
                         mem_file *, const char *, unsigned flags, int)
{
    move_into_result(result, (flags & fmerge_inner) ? ancestor : ours);
    return 1;
}

int fmerge_text_driver(const file_merge_driver *driver, mem_file *result, const char *path,
                       mem_file *ancestor, const char *ancestor_label, mem_file *ours,
                       const char *our_label, mem_file *theirs, const char *their_label,
                       unsigned flags, int marker_size)
{
    // One binary version is enough to give up the line merge and take a whole version instead.
    if (ldiff_is_binary(ancestor->data, ancestor->size) || ldiff_is_binary(ours->data, ours->size) ||
        ldiff_is_binary(theirs->data, theirs->size)) {
        fmerge_warn_binary(driver, path, our_label, their_label);
        return fmerge_binary_driver(driver, result, path, ancestor, ancestor_label, ours,
                                    our_label, theirs, their_label, flags, marker_size);
    }
    tmerge_params params{};
    params.flags = 0;
    params.marker_size = marker_size > 0 ? marker_size : 0;
    params.level = 2;
    // Shifts the favour bits of the flags down to a plain number for the text merge.
    params.favour = static_cast<int>((flags & fmerge_favour_mask) >> fmerge_favour_shift);
    params.style = conflict_style;
    params.ancestor_label = ancestor_label;
    params.our_label = our_label;
    params.their_label = their_label;
    return tmerge_texts(ancestor, ours, theirs, &params, result);
}

// Runs the text merge without labels and with all the favour bits set, which overrides a favour
// already in the flags. The driver is passed on so that the warning about binary files can still
// tell it was union.
int fmerge_union_driver(const file_merge_driver *driver, mem_file *result, const char *path,
                        mem_file *ancestor, const char *, mem_file *ours, const char *,
                        mem_file *theirs, const char *, unsigned flags, int marker_size)
{
    return fmerge_text_driver(driver, result, path, ancestor, nullptr, ours, nullptr, theirs,
                              nullptr, flags | fmerge_favour_mask, marker_size);
}

// Writes the contents to a new file and puts its name in the caller's buffer. It returns only on
// success; a failure ends the program.
void fmerge_temp_file_from(const mem_file *file, char *name, size_t capacity)
{
    int fd = temp_make_in_tmpdir_suffixed(name, capacity, temp_pattern, 0);
    if (fd < 0)
        fatal_errno_exit("unable to create a temporary file for the merge");
    if (io_write_full(fd, file->data, file->size) < 0) {
        // Closing and removing can change errno, so the cause of the failed write is kept for the
        // message.
        int error = errno;
        compat_close_descriptor(fd);
        win_remove_file(name);
        errno = error;
        fatal_errno_exit("unable to write the temporary file '%s'", name);
    }
    // Some write errors surface only at close, so a failed close counts as a failed write.
    if (compat_close_descriptor(fd)) {
        int error = errno;
        win_remove_file(name);
        errno = error;
        fatal_errno_exit("unable to write the temporary file '%s'", name);
    }
}

// Runs the configured command on copies of the three versions, leaving the inputs alone. The
// result is read back from the file that held ours. A negative status leaves the result empty;
// otherwise the caller owns its data, also when a positive status comes back.
int fmerge_external_driver(const file_merge_driver *driver, mem_file *result, const char *path,
                           mem_file *ancestor, const char *, mem_file *ours, const char *,
                           mem_file *theirs, const char *, unsigned, int marker_size)
{
    if (!driver->command_line)
        fatal_exit("merge driver '%s' has no command to run (merge.%s.%s)", driver->name,
                   driver->name, command_word);
    result->data = nullptr;
    result->size = 0;

    int slots[3];
    mem_file *inputs[3] = {ancestor, ours, theirs};
    for (int i = 0; i < 3; i++) {
        slots[i] = free_temp_slot();
        // Wipes the name left by an earlier run, which a signal arriving between the claim and the
        // creation would otherwise have removed again.
        temp_names[slots[i]][0] = '\0';
        // Claimed before the file exists: a signal from here on removes it.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        temp_in_use[slots[i]] = 1;
        fmerge_temp_file_from(inputs[i], temp_names[slots[i]], sizeof(temp_names[slots[i]]));
    }
    char size_text[16];
    snprintf(size_text, sizeof(size_text), "%d", marker_size);
    placeholders names{temp_names[slots[0]], temp_names[slots[1]], temp_names[slots[2]],
                       size_text};
    text_buf command;
    tbuf_scope release(command);
    tbuf_expand_template(&command, driver->command_line, expand_placeholder, &names);

    const char *argv[] = {command.data, nullptr};
    int status = proc_run_argv(argv, run_use_shell);

    mem_file merged{nullptr, 0};
    // Read for a positive status too, so the output of a command that exits non-zero still reaches
    // the caller. This must come before the slots are removed below.
    if (status >= 0 && ldiff_read_file(&merged, temp_names[slots[1]]) < 0)
        status = report_error("merge driver '%s' left no result for '%s'", driver->name, path);
    if (status >= 0) {
        result->data = merged.data;
        result->size = merged.size;
    }
    for (int slot : slots)
        remove_temp_slot(slot);
    return status;
}

// Leaves the result empty, so that a second call has nothing to free.
void fmerge_free_result(mem_file *result)
{
    free(const_cast<char *>(result->data));
    result->data = nullptr;
    result->size = 0;
}
