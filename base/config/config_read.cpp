// The configuration reader and the order in which the sources are read.
//
// File format: an optional UTF-8 byte-order mark; '#' or ';' start a comment
// to the end of the line; "[section]" or [section "subsection"] starts a
// section, and an entry may follow the header on its line; an entry is a key
// name, optionally followed by '=' and a value. Section and key names are
// lower-cased, subsections are kept as written. In a value, blanks outside
// double quotes shrink to one space each and trailing blanks are dropped,
// double quotes group, backslash escapes \" \\ \n \t \b, and a backslash at
// the end of a line continues the value on the next line. A NUL byte is
// allowed only in comments.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/env/exec_path.h"
#include "base/locations/path_buffers.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"

const char cfg_system_file_name[] = "etc/vokconfig";
const char cfg_user_file_name[] = ".vokconfig";
const char cfg_repo_file_name[] = "config";
const char cfg_no_system_variable[] = "VOK_CONFIG_NOSYSTEM";
const char cfg_no_user_variable[] = "VOK_CONFIG_NOGLOBAL";

const char *explicit_config_path;

namespace {

// The longest section name of a header, and the longest section and
// subsection together.
constexpr size_t max_section_name = 129;
constexpr size_t max_section_and_subsection = 128;
// Key and value buffers; the terminator takes one byte of each, and a value
// keeps one byte more in reserve.
constexpr size_t key_buffer_size = 256;
constexpr size_t value_buffer_size = 1024;
constexpr size_t max_value_length = value_buffer_size - 2;

// The one program-wide reader.
struct reader_state {
    const char *text = nullptr; // null outside a read
    size_t length = 0;
    size_t position = 0;
    const char *file_name = nullptr;
    int line_number = 0;
    int char_line = 0;          // line of the character read last
    int at_end = 0;
    size_t base_length = 0;     // "section." or "section.subsection." in key
    size_t entry_start = 0;     // offset of the current entry's first letter
    cfg_header_fn header_callback = nullptr;
    char key[key_buffer_size];
    char value[value_buffer_size];
};

reader_state reader;

char ascii_lower(int c)
{
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// The next character: CR LF becomes one newline, a lone CR stays; the end
// of the text gives a newline with the end flag set.
int cfg_next_char()
{
    reader.char_line = reader.line_number;
    if (reader.position >= reader.length) {
        reader.at_end = 1;
        return '\n';
    }
    int c = static_cast<unsigned char>(reader.text[reader.position++]);
    if (c == '\r' && reader.position < reader.length && reader.text[reader.position] == '\n') {
        reader.position++;
        c = '\n';
    }
    if (c == '\n')
        reader.line_number++;
    return c;
}

// After the blank that follows the section name: [section "subsection"].
// The new length of the base, or -1.
long read_subsection(size_t length, int c)
{
    while (byte_is_space(static_cast<unsigned char>(c))) {
        if (c == '\n')
            return -1;
        c = cfg_next_char();
    }
    if (c != '"')
        return -1;
    reader.key[length++] = '.';
    for (;;) {
        c = cfg_next_char();
        if (c == '\n')
            return -1;
        if (c == '"')
            break;
        if (c == '\\') {
            c = cfg_next_char();
            if (c == '\n')
                return -1;
        }
        // A NUL would cut the key short.
        if (!c || length >= max_section_and_subsection)
            return -1;
        reader.key[length++] = static_cast<char>(c);
    }
    if (cfg_next_char() != ']')
        return -1;
    return static_cast<long>(length);
}

// After '[': reads the header into the key buffer as the new base. 0 / -1.
int read_section_header()
{
    size_t length = 0;
    for (;;) {
        int c = cfg_next_char();
        if (reader.at_end)
            return -1;
        if (c == ']')
            break;
        if (byte_is_space(static_cast<unsigned char>(c))) {
            if (!length)
                return -1;
            long extended = read_subsection(length, c);
            if (extended < 0)
                return -1;
            length = static_cast<size_t>(extended);
            break;
        }
        if (!byte_is_alnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            return -1;
        if (length >= max_section_name)
            return -1;
        reader.key[length++] = ascii_lower(c);
    }
    if (!length)
        return -1;
    reader.key[length++] = '.';
    reader.base_length = length;
    return 0;
}

// After '=': the value up to the end of its line, or null on a syntax error.
const char *read_value()
{
    size_t length = 0;
    size_t blanks = 0; // blanks seen after stored characters, not yet stored
    int quoted = 0;
    int in_comment = 0;
    for (;;) {
        int c = cfg_next_char();
        if (c == '\n') {
            if (quoted)
                return nullptr;
            reader.value[length] = '\0';
            return reader.value;
        }
        if (in_comment)
            continue;
        if (!quoted && byte_is_space(static_cast<unsigned char>(c))) {
            if (length)
                blanks++;
            continue;
        }
        if (!quoted && (c == ';' || c == '#')) {
            in_comment = 1;
            continue;
        }
        // Blanks are kept once anything else follows them, a quote or an
        // escape included.
        if (length + blanks > max_value_length)
            return nullptr;
        memset(reader.value + length, ' ', blanks);
        length += blanks;
        blanks = 0;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        if (c == '\\') {
            c = cfg_next_char();
            switch (c) {
            case '\n':
                continue;
            case 't':
                c = '\t';
                break;
            case 'b':
                c = '\b';
                break;
            case 'n':
                c = '\n';
                break;
            case '\\':
            case '"':
                break;
            default:
                return nullptr;
            }
        }
        if (!c || length + 1 > max_value_length)
            return nullptr;
        reader.value[length++] = static_cast<char>(c);
    }
}

// The first letter of a key name was read: reads the rest of the entry and
// calls the callback. 0, -1 on a syntax error, or the callback's negative
// result.
int read_entry(int c, config_fn callback, void *data)
{
    reader.entry_start = reader.position - 1;
    size_t length = reader.base_length;
    reader.key[length++] = ascii_lower(c);
    for (;;) {
        c = cfg_next_char();
        if (reader.at_end)
            break;
        if (!byte_is_alnum(static_cast<unsigned char>(c)) && c != '-')
            break;
        if (length >= key_buffer_size - 1)
            return -1;
        reader.key[length++] = ascii_lower(c);
    }
    reader.key[length] = '\0';
    while (c == ' ' || c == '\t')
        c = cfg_next_char();
    const char *value = nullptr;
    if (c != '\n') {
        if (c != '=')
            return -1;
        value = read_value();
        if (!value)
            return -1;
    }
    int result = callback(reader.key, value, data);
    return result < 0 ? result : 0;
}

int read_all_entries(config_fn callback, void *data)
{
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(reader.text);
    if (reader.length && bytes[0] == 0xef) {
        if (reader.length < 3 || bytes[1] != 0xbb || bytes[2] != 0xbf)
            return -1;
        reader.position = 3;
    }
    int in_comment = 0;
    for (;;) {
        int c = cfg_next_char();
        if (c == '\n') {
            if (reader.at_end)
                return 0;
            in_comment = 0;
            continue;
        }
        if (in_comment || byte_is_space(static_cast<unsigned char>(c)))
            continue;
        if (c == '#' || c == ';') {
            in_comment = 1;
            continue;
        }
        if (c == '[') {
            size_t start = reader.position - 1;
            if (read_section_header() < 0)
                return -1;
            if (reader.header_callback) {
                char base[key_buffer_size];
                memcpy(base, reader.key, reader.base_length - 1);
                base[reader.base_length - 1] = '\0';
                reader.header_callback(start, reader.position, base, data);
            }
            continue;
        }
        if (!byte_is_alpha(static_cast<unsigned char>(c)))
            return -1;
        if (read_entry(c, callback, data) < 0)
            return -1;
    }
}

// Reads the text; 0, or the number of the line where reading stopped. The
// reader is idle again afterwards, whatever happened.
int run_reader(config_fn callback, cfg_header_fn header_callback, const char *file_name,
               const char *text, size_t length, void *data)
{
    if (reader.text)
        fatal_exit("configuration reader started again from its own callback");
    reader.text = text;
    reader.length = length;
    reader.position = 0;
    reader.file_name = file_name;
    reader.line_number = 1;
    reader.char_line = 1;
    reader.at_end = 0;
    reader.base_length = 0;
    reader.entry_start = 0;
    reader.header_callback = header_callback;
    int failed = read_all_entries(callback, data);
    int line = reader.char_line;
    reader.text = nullptr;
    reader.file_name = nullptr;
    reader.position = 0;
    reader.header_callback = nullptr;
    return failed ? line : 0;
}

const char bad_line_format[] = "bad configuration line %d in %s";

} // namespace

int cfg_parse_text(config_fn callback, const char *file_name, const char *text, size_t length,
                   void *data)
{
    return cfg_parse_text_with_headers(callback, nullptr, file_name, text, length, data);
}

int cfg_parse_text_with_headers(config_fn callback, cfg_header_fn header_callback,
                                const char *file_name, const char *text, size_t length,
                                void *data)
{
    int line = run_reader(callback, header_callback, file_name, text, length, data);
    if (line)
        return report_error(bad_line_format, line, file_name);
    return 0;
}

int cfg_parse_file(config_fn callback, const char *file_name, void *data)
{
    // No object with a destructor lives in this frame when the fatal report
    // is made, so a fatal routine may leave by a long jump.
    text_buf content;
    if (tbuf_read_path(&content, file_name, 0) < 0)
        return -1;
    int line = run_reader(callback, nullptr, file_name, content.data, content.length, data);
    tbuf_free_data(&content);
    if (line)
        fatal_exit(bad_line_format, line, file_name);
    return 0;
}

size_t cfg_reader_offset()
{
    return reader.text ? reader.position : 0;
}

size_t cfg_reader_entry_offset()
{
    return reader.text ? reader.entry_start : 0;
}

const char *cfg_reader_file_name()
{
    return reader.text ? reader.file_name : nullptr;
}

// ---------------------------------------------------------------------------
// The sources.

int cfg_env_bool(const char *variable, int default_value)
{
    const char *value = win_env_get(variable);
    return value ? cfg_parse_bool(variable, value) : default_value;
}

int cfg_system_file_enabled()
{
    return !cfg_env_bool(cfg_no_system_variable, 0);
}

int cfg_user_file_enabled()
{
    return !cfg_env_bool(cfg_no_user_variable, 0);
}

const char *cfg_system_file_path()
{
    static char *path;
    if (!path)
        path = exec_resolve_builtin_path(cfg_system_file_name);
    return path;
}

static char *join_path(const char *directory, const char *name)
{
    text_buf path;
    tbuf_append_text(&path, directory);
    if (path.length && path.data[path.length - 1] != '/')
        tbuf_append_byte(&path, '/');
    tbuf_append_text(&path, name);
    return tbuf_take_data(&path, nullptr);
}

char *cfg_user_file_path()
{
    const char *home = win_home_dir();
    return home ? join_path(home, cfg_user_file_name) : nullptr;
}

char *cfg_repo_file_path()
{
    return path_in_repo_dup("%s", cfg_repo_file_name);
}

int cfg_file_error_is_absence(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

int cfg_parse_present_file(config_fn callback, const char *file_name, void *data)
{
    // The files already reported in this run: one warning each is enough.
    static std::vector<std::string> reported;
    if (cfg_parse_file(callback, file_name, data) == 0)
        return 1;
    int error = errno;
    if (!cfg_file_error_is_absence(error) &&
        std::find(reported.begin(), reported.end(), file_name) == reported.end()) {
        reported.emplace_back(file_name);
        report_warning("cannot read the configuration file %s: %s", file_name, strerror(error));
    }
    errno = error;
    return 0;
}

// Reads one file when it can be read; *found counts the files read.
static int read_if_present(config_fn callback, const char *path, void *data, int *found)
{
    if (cfg_parse_present_file(callback, path, data))
        (*found)++;
    return 0;
}

int cfg_read_all(config_fn callback, void *data)
{
    if (explicit_config_path)
        return cfg_parse_file(callback, explicit_config_path, data);

    int found = 0;
    int total = 0;
    if (cfg_system_file_enabled())
        total += read_if_present(callback, cfg_system_file_path(), data, &found);
    if (cfg_user_file_enabled()) {
        char *user_file = cfg_user_file_path();
        if (user_file)
            total += read_if_present(callback, user_file, data, &found);
        free(user_file);
    }
    char *repo_file = cfg_repo_file_path();
    total += read_if_present(callback, repo_file, data, &found);
    free(repo_file);

    int parameters = cfg_load_parameters();
    if (!parameters)
        parameters = cfg_feed_parameters(callback, data);
    if (!found && !cfg_has_parameters())
        return -1;
    return total + parameters;
}
