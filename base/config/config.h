// Configuration files.
//
// Settings live in sectioned key-value text files: a system-wide file, a
// per-user file and the repository's own file, plus parameters given on the
// command line and handed on to children through an environment variable.
// The reader turns a file into a stream of (key, value) calls on a
// config_fn; cfg_read_all reads every source in order, so that a later
// definition overrides an earlier one. Each part of vok with settings of its
// own passes a config_fn to cfg_read_all; it handles its keys and hands the
// others on to cfg_default_handler, which fills base/config/settings.h. The typed
// parsers read booleans, integers with unit suffixes and paths. The writers
// change one file under its lock and never leave it half-written.
//
// The reader keeps one program-wide state and is not re-entrant: a callback
// must not start another read. Requires quoting, environment setting, the
// exec path, lock files, path buffers and the platform's regular expressions.
#pragma once

#include <cstddef>

// Configuration callback: (key, value or null for a key without '=', data).
// The key is lower-cased except for a subsection. 0 goes on; a negative
// result ends the program with a fatal error. Key and value are valid only
// during the call.
using config_fn = int (*)(const char *key, const char *value, void *data);

// Names of the files and of the environment variables.
extern const char cfg_system_file_name[];   // below the installation prefix
extern const char cfg_user_file_name[];     // inside the home directory
extern const char cfg_repo_file_name[];     // inside the repository directory
extern const char cfg_parameters_variable[];
extern const char cfg_no_system_variable[];
extern const char cfg_no_user_variable[];

// When set, the only file that is read and the file that the writers change.
extern const char *explicit_config_path;

// ---------------------------------------------------------------------------
// Reading.

// 0 after the whole file was read, -1 when it cannot be opened or read. A
// syntax error or a negative callback result is fatal, naming the line and
// the file.
int cfg_parse_file(config_fn callback, const char *file_name, void *data);
// The reading of a file that may be absent: 1 after the whole file was
// read, 0 when there is no such file or it cannot be read. A file that
// exists but cannot be read (a directory, no permission) is reported with a
// warning naming it, once per run.
int cfg_parse_present_file(config_fn callback, const char *file_name, void *data);
// Whether a failed open's error number means that there is no such file.
int cfg_file_error_is_absence(int error);
// Reads text that is already in memory under the given file name. A syntax
// error or a negative callback result is reported as an error (naming the
// line and the file) and gives -1; used by the writers, which must not die
// with the lock held.
int cfg_parse_text(config_fn callback, const char *file_name, const char *text, size_t length,
                   void *data);
// As cfg_parse_text, also calling header_callback for every section header
// with the offsets of its '[' and just past its ']' and its base (section,
// or section '.' subsection, as the keys of its entries begin).
using cfg_header_fn = void (*)(size_t start, size_t end, const char *base, void *data);
int cfg_parse_text_with_headers(config_fn callback, cfg_header_fn header_callback,
                                const char *file_name, const char *text, size_t length,
                                void *data);
// While a callback runs: the offset just past what the reader has consumed
// (for an entry, the end of its line), and the offset of the entry's first
// letter; 0 otherwise.
size_t cfg_reader_offset();
size_t cfg_reader_entry_offset();
// The name of the file being read, or null outside a read.
const char *cfg_reader_file_name();

// explicit_config_path alone when set; otherwise the system file, the
// per-user file and the repository file, those that can be read (each as
// cfg_parse_present_file), then the parameters. The sum of the results, or -1 when no file was found and
// there are no parameters.
int cfg_read_all(config_fn callback, void *data);

// The system file's location, computed once.
const char *cfg_system_file_path();
// The per-user file's location as a new text, or null without a home
// directory.
char *cfg_user_file_path();
// The repository file's location as a new text.
char *cfg_repo_file_path();
// 1 unless the matching switch variable is set to true.
int cfg_system_file_enabled();
int cfg_user_file_enabled();
// A boolean environment switch; default_value when the variable is unset.
int cfg_env_bool(const char *variable, int default_value);

// ---------------------------------------------------------------------------
// Parameters from the command line.

// Appends "name=value" (shell-quoted) to the parameter variable for this
// process and its children.
void cfg_push_parameter(const char *text);
// Parses one "name=value" word and appends it to the parameter list; the
// section and key name are lower-cased, a subsection is kept. 0 / -1.
int cfg_parse_parameter(const char *text);
// Loads the parameter list from the variable, once per run. 0 / -1.
int cfg_load_parameters();
// Calls the callback for every parameter in order. 0 / -1 (the variable
// could not be parsed); a negative callback result is fatal.
int cfg_feed_parameters(config_fn callback, void *data);
// 1 when the parameter list holds anything.
int cfg_has_parameters();

// ---------------------------------------------------------------------------
// Typed values; key is named in the messages.

// 1, 0, or -1 for a value that is no boolean word. A missing value is 1 and
// an empty one 0.
int cfg_parse_bool_word(const char *key, const char *value);
// A number in base 0 with an optional unit suffix k, m or g. Missing, empty,
// malformed or out-of-range values are fatal.
int cfg_parse_int(const char *key, const char *value);
unsigned long cfg_parse_ulong(const char *key, const char *value);
// The non-fatal form: 1 with *result set, or 0.
int cfg_parse_ulong_text(const char *text, unsigned long *result);
// A boolean word (*is_bool 1), else an integer (*is_bool 0).
int cfg_parse_bool_or_int(const char *key, const char *value, int *is_bool);
// 0 or 1; a non-zero integer counts as true.
int cfg_parse_bool(const char *key, const char *value);
// Stores a new copy of the value in *where, which holds null or a text
// stored there before (as a text setting does, base/config/settings.h); the
// earlier text is freed. A missing value is an error and changes nothing.
// 0 / -1.
int cfg_take_string(const char **where, const char *key, const char *value);
// As cfg_take_string, with a leading '~' expanded to the home directory.
int cfg_take_path(const char **where, const char *key, const char *value);
// Error naming the key; -1.
int cfg_error_missing_value(const char *key);
// Fatal: the key has a bad value (naming the file being read, if any).
[[noreturn]] void cfg_bad_value_exit(const char *key);

// ---------------------------------------------------------------------------
// The default callback for the settings shared by many parts of vok: 0, or
// -1 after an error report. Unknown keys are ignored.
int cfg_default_handler(const char *key, const char *value, void *data);

// ---------------------------------------------------------------------------
// Writing. The file changed is explicit_config_path when set, else the
// repository file; it is rewritten as a whole under its lock.

// Results of cfg_write_entry.
enum cfg_write_result {
    cfg_write_lock_failed = -1,
    cfg_write_done = 0,
    cfg_write_bad_key = 1,
    cfg_write_no_section = 2,
    cfg_write_cannot_read = 3,
    cfg_write_cannot_write = 4,
    cfg_write_nothing_to_do = 5,
    cfg_write_bad_pattern = 6,
};

// Sets (value), replaces or removes (null value) the entries of key whose
// values match the pattern (a leading '!' inverts it; null matches every
// entry). Without replace_all several matching entries are refused (5).
int cfg_write_entry(const char *key, const char *value, const char *value_pattern,
                    int replace_all);
int cfg_write_value(const char *key, const char *value);
// One setting of cfg_write_values.
struct cfg_setting {
    const char *key;
    const char *value;
};
// Sets each key to its value in turn, as cfg_write_value would one after
// another, under one lock and with one rewrite of the file: 0, or the
// result of the first that cannot be set (nothing is written then).
int cfg_write_values(const cfg_setting *settings, size_t count);
// Adds an entry of key with value after the entries of its section, leaving
// every entry already there as it is.
int cfg_write_added(const char *key, const char *value);
// Renames the sections named old_name, or removes them with their entries
// when new_name is null. The number of sections changed, or -1.
int cfg_write_section_rename(const char *old_name, const char *new_name);
// The line formats of the writers; 1 when the whole line was written. The
// header is that of base (a section, or section '.' subsection); the key
// line holds the part of key after its last '.'.
int cfg_write_section_header(int fd, const char *base);
int cfg_write_key_line(int fd, const char *key, const char *value);
