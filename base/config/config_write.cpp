// The configuration writers: setting, replacing and removing entries, and
// renaming and removing sections.
//
// Each writer takes the lock of the file, reads the whole file and parses it
// with the reader, which tells where every entry and header lies; it then
// writes the new content into the lock file and commits it. Any failure
// after the lock was taken rolls the lock back, so the file is either
// replaced whole or left as it was.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/locations/path_buffers.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"
#include "platform/regex.h"

namespace {

// What the reader accepts (see config_read.cpp).
constexpr size_t max_section_name = 129;
constexpr size_t max_section_and_subsection = 128;
constexpr size_t max_key_length = 255;
constexpr size_t max_value_length = 1022;

// The lock of the configuration file; reused by every write.
lock_record config_lock;

char ascii_lower(char c)
{
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

bool is_blank(char c)
{
    return c != '\n' && byte_is_space(static_cast<unsigned char>(c));
}

char *target_file_path()
{
    if (explicit_config_path)
        return mem_dup_text(explicit_config_path);
    return path_in_repo_dup("%s", cfg_repo_file_name);
}

bool put(int fd, const char *data, size_t length)
{
    return !length || io_write_full(fd, data, length) == static_cast<long>(length);
}

// Appends the base of a key or section name in the reader's form: the
// section (up to the first '.') lower-cased, the subsection as it stands.
// Refuses what the reader could not read back: a section of anything but
// letters, digits and '-', a newline in the subsection, or names longer than
// the reader takes. 1 / 0.
bool append_base(text_buf *out, const char *base, size_t length)
{
    const char *first_dot = static_cast<const char *>(memchr(base, '.', length));
    size_t section_length = first_dot ? static_cast<size_t>(first_dot - base) : length;
    if (!section_length || section_length > max_section_name)
        return false;
    for (size_t i = 0; i < section_length; i++) {
        char c = base[i];
        if (!byte_is_alnum(static_cast<unsigned char>(c)) && c != '-')
            return false;
        tbuf_append_byte(out, ascii_lower(c));
    }
    if (first_dot) {
        if (length > max_section_and_subsection || memchr(base, '\n', length))
            return false;
        tbuf_append(out, first_dot, length - section_length);
    }
    return true;
}

// The normalised copy of key into out; 0, or the result for a bad key.
int normalise_key(const char *key, text_buf *out)
{
    const char *last_dot = strrchr(key, '.');
    if (!last_dot) {
        report_error("key does not contain a section: %s", key);
        return cfg_write_no_section;
    }
    bool good = append_base(out, key, static_cast<size_t>(last_dot - key));
    tbuf_append_byte(out, '.');
    const char *name = last_dot + 1;
    if (!byte_is_alpha(static_cast<unsigned char>(*name)))
        good = false;
    for (const char *p = name; *p; p++) {
        if (!byte_is_alnum(static_cast<unsigned char>(*p)) && *p != '-')
            good = false;
        tbuf_append_byte(out, ascii_lower(*p));
    }
    if (!good || out->length > max_key_length) {
        report_error("invalid key: %s", key);
        return cfg_write_bad_key;
    }
    return 0;
}

// A compiled value pattern, freed with its owner.
struct compiled_pattern {
    regex_t regex;
    bool compiled = false;
    bool inverted = false;
    compiled_pattern() = default;
    compiled_pattern(const compiled_pattern &) = delete;
    compiled_pattern &operator=(const compiled_pattern &) = delete;
    ~compiled_pattern()
    {
        if (compiled)
            regfree(&regex);
    }
};

enum class scan_state { start, section_seen, section_ended, key_seen };

// What the reader found in the file for one cfg_write_entry.
struct entry_scan {
    const char *text;          // the file's content
    const char *key;           // normalised
    size_t base_length;        // of key, without the '.' before the name
    const compiled_pattern *pattern;
    int replace_all;
    bool add_only;             // no entry matches: the value is added
    scan_state state = scan_state::start;
    size_t insertion = 0;      // just past the last entry of key's section
    std::vector<size_t> starts; // where each matching entry's line is cut
    std::vector<size_t> ends;   // just past each matching entry's line
};

bool same_base(const entry_scan &scan, const char *key)
{
    const char *last_dot = strrchr(key, '.');
    return last_dot && static_cast<size_t>(last_dot - key) == scan.base_length &&
           !memcmp(key, scan.key, scan.base_length);
}

bool entry_matches(const entry_scan &scan, const char *key, const char *value)
{
    if (scan.add_only || strcmp(key, scan.key))
        return false;
    if (!scan.pattern->compiled)
        return true;
    // An entry without a value is tested as an empty text.
    bool found = !regexec(&scan.pattern->regex, value ? value : "", 0, nullptr, 0);
    return found != scan.pattern->inverted;
}

// Where the line of the entry that begins at entry_start is cut: before the
// blanks that indent it. When a section header shares the line, the cut
// lies just after the header, which stays.
size_t line_cut(const char *text, size_t entry_start)
{
    size_t cut = entry_start;
    while (cut > 0 && is_blank(text[cut - 1]))
        cut--;
    return cut;
}

int record_entry(const char *key, const char *value, void *data)
{
    entry_scan &scan = *static_cast<entry_scan *>(data);
    size_t end = cfg_reader_offset();
    if (scan.state == scan_state::section_seen && !same_base(scan, key))
        scan.state = scan_state::section_ended;
    if (entry_matches(scan, key, value)) {
        if (scan.starts.size() == 1 && !scan.replace_all)
            report_warning("%s has multiple values", key);
        scan.starts.push_back(line_cut(scan.text, cfg_reader_entry_offset()));
        scan.ends.push_back(end);
        scan.state = scan_state::key_seen;
        return 0;
    }
    if (scan.state != scan_state::key_seen && same_base(scan, key)) {
        scan.state = scan_state::section_seen;
        scan.insertion = end;
    }
    return 0;
}

// Copies text[begin, end) of a text of the given length and ends the part
// with a newline when it lacks one. A value continued by a backslash at the
// end of the file would take in whatever followed, so a part that ends the
// file in a backslash (and maybe a line end) gets an empty line after it.
void put_part(text_buf *out, const char *text, size_t length, size_t begin, size_t end)
{
    if (end <= begin)
        return;
    tbuf_append(out, text + begin, end - begin);
    bool ends_line = text[end - 1] == '\n';
    if (end == length) {
        size_t at = end;
        if (ends_line) {
            at--;
            if (at > begin && text[at - 1] == '\r')
                at--;
        }
        if (at > begin && text[at - 1] == '\\') {
            tbuf_append(out, "\n\n", ends_line ? 1 : 2);
            return;
        }
    }
    if (!ends_line)
        tbuf_append_byte(out, '\n');
}

// The whole of the file at path: 1 read, 0 missing, -1 failed (reported).
int read_whole_file(const char *path, text_buf *content)
{
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0) {
        if (errno == ENOENT)
            return 0;
        return report_error("cannot open %s: %s", path, strerror(errno));
    }
    long got = tbuf_read_fd(content, fd, 0);
    int saved = errno;
    close(fd);
    if (got < 0)
        return report_error("cannot read %s: %s", path, strerror(saved));
    return 1;
}

void append_section_header(text_buf *out, const char *base)
{
    const char *dot = strchr(base, '.');
    tbuf_append_byte(out, '[');
    if (!dot) {
        tbuf_append_text(out, base);
    } else {
        tbuf_append(out, base, static_cast<size_t>(dot - base));
        tbuf_append_text(out, " \"");
        for (const char *p = dot + 1; *p; p++) {
            if (*p == '"' || *p == '\\')
                tbuf_append_byte(out, '\\');
            tbuf_append_byte(out, *p);
        }
        tbuf_append_byte(out, '"');
    }
    tbuf_append_text(out, "]\n");
}

void append_key_line(text_buf *out, const char *key, const char *value)
{
    const char *dot = strrchr(key, '.');
    const char *name = dot ? dot + 1 : key;
    size_t length = strlen(value);
    // Outside quotes the reader drops blanks at the ends, turns every other
    // blank into a space and ends the value at a comment character; tabs
    // and newlines are escaped, any other blank (carriage return, vertical
    // tab, form feed) is kept only inside quotes.
    bool quoted = length && (value[0] == ' ' || value[length - 1] == ' ' ||
                             strpbrk(value, ";#\r\v\f"));
    tbuf_append_byte(out, '\t');
    tbuf_append_text(out, name);
    tbuf_append_text(out, " = ");
    if (quoted)
        tbuf_append_byte(out, '"');
    for (const char *p = value; *p; p++) {
        switch (*p) {
        case '"':
        case '\\':
            tbuf_append_byte(out, '\\');
            tbuf_append_byte(out, *p);
            break;
        case '\t':
            tbuf_append_text(out, "\\t");
            break;
        case '\n':
            tbuf_append_text(out, "\\n");
            break;
        default:
            tbuf_append_byte(out, *p);
        }
    }
    if (quoted)
        tbuf_append_byte(out, '"');
    tbuf_append_byte(out, '\n');
}

// The change itself: out gets the new content of the file, which holds
// content (present 0: there is no file yet).
int write_entry_into(text_buf *out, const text_buf &content, int present, const char *path,
                     const char *key, const char *normal_key, const char *value,
                     const char *pattern_text, int replace_all, bool add_only)
{
    const char *last_dot = strrchr(key, '.');
    mem_owned_text caller_base(mem_dup_bytes(key, static_cast<size_t>(last_dot - key)));
    if (!present) {
        if (!value)
            return cfg_write_nothing_to_do;
        append_section_header(out, caller_base.text);
        append_key_line(out, key, value);
        return cfg_write_done;
    }

    compiled_pattern pattern;
    if (pattern_text) {
        const char *expression = pattern_text;
        if (*expression == '!') {
            pattern.inverted = true;
            expression++;
        }
        if (regcomp(&pattern.regex, expression, REG_EXTENDED)) {
            report_error("invalid pattern: %s", pattern_text);
            return cfg_write_bad_pattern;
        }
        pattern.compiled = true;
    }

    entry_scan scan;
    scan.text = content.data;
    scan.key = normal_key;
    scan.base_length = static_cast<size_t>(strrchr(normal_key, '.') - normal_key);
    scan.pattern = &pattern;
    scan.replace_all = replace_all;
    scan.add_only = add_only;
    if (cfg_parse_text(record_entry, path, content.data, content.length, &scan) < 0)
        return cfg_write_cannot_read;

    if (scan.starts.empty()) {
        // Nothing matched: the new entry goes after the last entry of its
        // section, or at the end of the file.
        if (!value)
            return cfg_write_nothing_to_do;
        if (scan.state == scan_state::start)
            scan.insertion = content.length;
        scan.starts.push_back(scan.insertion);
        scan.ends.push_back(scan.insertion);
    } else if (scan.starts.size() > 1 && !replace_all) {
        return cfg_write_nothing_to_do;
    }

    size_t copy_begin = 0;
    for (size_t i = 0; i < scan.starts.size(); i++) {
        put_part(out, content.data, content.length, copy_begin, scan.starts[i]);
        copy_begin = scan.ends[i];
    }
    if (value) {
        if (scan.state == scan_state::start)
            append_section_header(out, caller_base.text);
        append_key_line(out, key, value);
    }
    tbuf_append(out, content.data + copy_begin, content.length - copy_begin);
    return cfg_write_done;
}

// ---------------------------------------------------------------------------
// Sections.

struct header_place {
    size_t start; // the '['
    size_t end;   // just past the ']'
    bool matches;
};

struct header_scan {
    const char *old_base; // normalised
    std::vector<header_place> places;
};

void record_header(size_t start, size_t end, const char *base, void *data)
{
    header_scan &scan = *static_cast<header_scan *>(data);
    scan.places.push_back({start, end, !strcmp(base, scan.old_base)});
}

int ignore_entry(const char *, const char *, void *)
{
    return 0;
}

// The start of the line that a header begins, when only blanks come before
// it on its line; otherwise the header's own start.
size_t header_line_start(const char *text, size_t start)
{
    size_t at = start;
    while (at > 0 && is_blank(text[at - 1]))
        at--;
    return at == 0 || text[at - 1] == '\n' ? at : start;
}

// Writes the file with the matching sections renamed or removed; the number
// of matching sections, or -1 when a write fails.
int write_sections_locked(int fd, const text_buf &content, const header_scan &scan,
                          const char *new_name)
{
    const char *text = content.data;
    size_t copy_begin = 0;
    bool dropping = false;
    int matched = 0;
    for (const header_place &place : scan.places) {
        if (!place.matches) {
            if (dropping) {
                copy_begin = header_line_start(text, place.start);
                dropping = false;
            }
            continue;
        }
        matched++;
        if (!new_name) {
            if (!dropping && !put(fd, text + copy_begin,
                                  header_line_start(text, place.start) - copy_begin))
                return -1;
            dropping = true;
            continue;
        }
        if (!put(fd, text + copy_begin, place.start - copy_begin) ||
            !cfg_write_section_header(fd, new_name))
            return -1;
        // What followed the header on its line goes on the next line.
        size_t at = place.end;
        while (at < content.length && is_blank(text[at]) && text[at] != '\r')
            at++;
        if (at < content.length && text[at] == '\r' && at + 1 < content.length &&
            text[at + 1] == '\n')
            at++;
        if (at < content.length && text[at] == '\n')
            at++;
        else if (at < content.length && !put(fd, "\t", 1))
            return -1;
        copy_begin = at;
    }
    if (dropping)
        copy_begin = content.length;
    if (!put(fd, text + copy_begin, content.length - copy_begin))
        return -1;
    return matched;
}

} // namespace

int cfg_write_section_header(int fd, const char *base)
{
    text_buf line;
    tbuf_scope release(line);
    append_section_header(&line, base);
    return put(fd, line.data, line.length);
}

int cfg_write_key_line(int fd, const char *key, const char *value)
{
    text_buf line;
    tbuf_scope release(line);
    append_key_line(&line, key, value);
    return put(fd, line.data, line.length);
}

namespace {

// Sets the settings in turn, each with the pattern and flags, under one
// lock and with one rewrite of the file.
int write_entries(const cfg_setting *settings, size_t count, const char *value_pattern,
                  int replace_all, bool add_only)
{
    std::vector<std::string> normal_keys;
    for (size_t i = 0; i < count; i++) {
        text_buf normal_key;
        tbuf_scope release(normal_key);
        int bad = normalise_key(settings[i].key, &normal_key);
        if (bad)
            return bad;
        if (settings[i].value && strlen(settings[i].value) > max_value_length) {
            report_error("value too long for %s", settings[i].key);
            return cfg_write_bad_key;
        }
        normal_keys.emplace_back(normal_key.data, normal_key.length);
    }

    mem_owned_text path(target_file_path());
    int fd = lock_take(&config_lock, path.text, 0);
    if (fd < 0) {
        lock_fail_error(path.text, errno);
        return cfg_write_lock_failed;
    }
    lock_scope rollback(config_lock);
    text_buf content, changed;
    tbuf_scope release_content(content), release_changed(changed);
    int present = read_whole_file(path.text, &content);
    if (present < 0)
        return cfg_write_cannot_read;
    for (size_t i = 0; i < count; i++) {
        tbuf_clear(&changed);
        int result = write_entry_into(&changed, content, present, path.text, settings[i].key,
                                      normal_keys[i].c_str(), settings[i].value, value_pattern,
                                      replace_all, add_only);
        if (result != cfg_write_done)
            return result;
        std::swap(content, changed);
        present = 1;
    }
    if (!put(fd, content.data, content.length)) {
        report_error("cannot write %s", config_lock.name);
        return cfg_write_cannot_write;
    }
    if (lock_commit(&config_lock) < 0) {
        report_error("cannot commit %s: %s", config_lock.name, strerror(errno));
        return cfg_write_cannot_write;
    }
    return cfg_write_done;
}

int write_entry(const char *key, const char *value, const char *value_pattern, int replace_all,
                bool add_only)
{
    const cfg_setting setting{key, value};
    return write_entries(&setting, 1, value_pattern, replace_all, add_only);
}

} // namespace

int cfg_write_entry(const char *key, const char *value, const char *value_pattern,
                    int replace_all)
{
    return write_entry(key, value, value_pattern, replace_all, false);
}

int cfg_write_added(const char *key, const char *value)
{
    return write_entry(key, value, nullptr, 0, true);
}

int cfg_write_value(const char *key, const char *value)
{
    return cfg_write_entry(key, value, nullptr, 0);
}

int cfg_write_values(const cfg_setting *settings, size_t count)
{
    return write_entries(settings, count, nullptr, 0, false);
}

int cfg_write_section_rename(const char *old_name, const char *new_name)
{
    // A name that no header can have matches nothing.
    text_buf old_base;
    tbuf_scope release_old(old_base);
    if (!append_base(&old_base, old_name, strlen(old_name)))
        return 0;
    if (new_name) {
        text_buf checked;
        tbuf_scope release_checked(checked);
        if (!append_base(&checked, new_name, strlen(new_name)))
            return report_error("invalid section name: %s", new_name);
    }

    mem_owned_text path(target_file_path());
    int fd = lock_take(&config_lock, path.text, 0);
    if (fd < 0)
        return lock_fail_error(path.text, errno);
    lock_scope rollback(config_lock);

    text_buf content;
    tbuf_scope release_content(content);
    int present = read_whole_file(path.text, &content);
    if (present <= 0)
        return present;

    header_scan scan;
    scan.old_base = old_base.data;
    if (cfg_parse_text_with_headers(ignore_entry, record_header, path.text, content.data,
                                    content.length, &scan) < 0)
        return -1;
    int matched = write_sections_locked(fd, content, scan, new_name);
    if (matched < 0) {
        report_error("cannot write %s", config_lock.name);
        return -1;
    }
    if (!matched)
        return 0;
    if (lock_commit(&config_lock) < 0) {
        report_error("cannot commit %s: %s", config_lock.name, strerror(errno));
        return -1;
    }
    return matched;
}
