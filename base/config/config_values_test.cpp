/*
 * Checks how configuration text becomes program settings. The first tests call the value parsers
 * directly with tables of input; the later ones hand key and value pairs to cfg_default_handler,
 * or let cfg_parse_file read them from temporary files, and then look at the global each key
 * controls. Those globals are shared by the whole process, so tests restore or reset what they
 * change. Two kinds of failure are kept apart: a returned -1 with an error on stderr, which is
 * captured and compared, and a fatal exit with status 128, which gtest runs in a child process so
 * that the test itself goes on.
 */
#include "base/config/advice.h"
#include "base/config/config.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/config/settings_test_support.h"
#include "base/testing/scoped_env.h"
#include "base/text/quote.h"
#include "platform/platform.h"

namespace {

using test_support::scoped_env;

// The result has three states: 1 and 0 for a recognised word, -1 for anything else. Words match
// whole and in any letter case, and blanks are not trimmed. A null value, meaning a key that has
// no value, counts as true, while an empty text counts as false. "1" gives -1 because numbers are
// not words; cfg_parse_bool_or_int handles those.
TEST(ConfigValues, BooleanWords)
{
    struct {
        const char *value;
        int expected;
    } cases[] = {
        {nullptr, 1}, {"", 0},    {"true", 1},  {"YES", 1}, {"On", 1},   {"false", 0},
        {"No", 0},    {"OFF", 0}, {"1", -1},    {"tru", -1}, {"yess", -1}, {" true", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cfg_parse_bool_word("k", c.value), c.expected) << (c.value ? c.value : "(none)");
}

// The prefix selects the base, so "0x10" is 16 and "010" is 8. A suffix k, m or g in either case
// then multiplies by 2^10, 2^20 or 2^30. The limits are reached exactly: "-2g" is -2 * 2^30, which
// is INT_MIN, and "2047m" is 2146435072, still 1048575 below INT_MAX.
TEST(ConfigValues, IntegersWithUnitSuffixes)
{
    struct {
        const char *value;
        int expected;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"+3", 3},
        {" 12", 12},
        {"0x10", 16},
        {"010", 8},
        {"1k", 1024},
        {"2K", 2048},
        {"3m", 3 << 20},
        {"1G", 1 << 30},
        {"2047m", 2047 << 20},
        {"-2g", INT_MIN},
        {"2147483647", INT_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cfg_parse_int("k", c.value), c.expected) << c.value;
}

// gtest runs suites whose names end in DeathTest before the others, so a new fatal case belongs in
// such a suite.
TEST(ConfigValuesDeathTest, MalformedAndOutOfRangeIntegersAreFatal)
{
    // "2g" and "4g" pass the range of an int once multiplied out; they are
    // refused rather than wrapped.
    const char *values[] = {"", "1x", "1kb", "k", "0x", " ", "1 k", "2g", "4g", "2048m",
                            "2147483648", "-2147483649", "99999999999999999999",
                            "9223372036854775807k"};
    // The values cover a missing number, a bad or doubled suffix, a blank before the suffix, and
    // overflow. "2048m" is 2^31, one more than INT_MAX. "9223372036854775807k" fits 64 bits until
    // the suffix is applied, so checking the digits alone would not catch it. The anchored pattern
    // also requires that nothing follows the key, since no file is being read.
    for (const char *value : values)
        EXPECT_EXIT(cfg_parse_int("sec.key", value), testing::ExitedWithCode(128),
                    "^fatal: bad configuration value for 'sec.key'\n$")
            << "'" << value << "'";
    // A boolean reads a null value as true, but a number has no such reading, so it is refused
    // like malformed text.
    EXPECT_EXIT(cfg_parse_int("sec.key", nullptr), testing::ExitedWithCode(128),
                "bad configuration value for 'sec.key'");
}

TEST(ConfigValues, UnsignedIntegers)
{
    // 3g is 3221225472, which is beyond an int but within an unsigned long.
    EXPECT_EQ(cfg_parse_ulong("k", "3g"), 3ul << 30);
    // Hexadecimal digits end at the K, which is then taken as the suffix: 1 * 1024.
    EXPECT_EQ(cfg_parse_ulong("k", "0x1K"), 1024ul);
    EXPECT_EQ(cfg_parse_ulong("k", "4294967295"), 4294967295ul);

    // The non-fatal form: 0 for anything it cannot read, the result untouched.
    const char *bad[] = {nullptr, "", "x", "-1", " -1", "1q", "17179869184g"};
    // " -1" is in the list because the C library's strtoul skips blanks and accepts a minus sign,
    // turning -1 into a huge number; the sign has to be found even behind a blank. "17179869184g"
    // is 2^34 * 2^30 = 2^64, one more than a 64-bit unsigned long can hold.
    for (const char *text : bad) {
        // 99 is a marker that no input in the list could produce, so any write to the result on
        // failure is noticed.
        unsigned long result = 99;
        EXPECT_EQ(cfg_parse_ulong_text(text, &result), 0) << (text ? text : "(none)");
        EXPECT_EQ(result, 99ul);
    }
    unsigned long result = 0;
    EXPECT_EQ(cfg_parse_ulong_text("5m", &result), 1);
    EXPECT_EQ(result, 5ul << 20);
}

// These inputs make the non-fatal form return 0; here the same refusal ends the process and the
// message carries the key.
TEST(ConfigValuesDeathTest, UnsignedIntegersOutOfRangeAreFatal)
{
    // 2^64 passes any unsigned long; a minus sign never belongs to one.
    for (const char *value : {"17179869184g", "-1", "", "12t"})
        EXPECT_EXIT(cfg_parse_ulong("pack.limit", value), testing::ExitedWithCode(128),
                    "^fatal: bad configuration value for 'pack.limit'\n$")
            << value;
}

// is_bool tells how the value was read, which the number alone cannot: "off" and "0" both give 0,
// but only "off" sets the flag. Null and empty text count as booleans. cfg_parse_bool reduces the
// same input to 0 or 1, so "-3" and "1k" are both true.
TEST(ConfigValues, BooleansOrIntegers)
{
    struct {
        const char *value;
        int expected;
        int is_bool;
        int as_bool;
    } cases[] = {
        {"yes", 1, 1, 1}, {nullptr, 1, 1, 1}, {"", 0, 1, 0}, {"off", 0, 1, 0},
        {"5", 5, 0, 1},   {"0", 0, 0, 0},     {"-3", -3, 0, 1}, {"1k", 1024, 0, 1},
    };
    for (const auto &c : cases) {
        // Starting at -1 makes a flag that was never written fail against either expected value.
        int is_bool = -1;
        EXPECT_EQ(cfg_parse_bool_or_int("k", c.value, &is_bool), c.expected);
        EXPECT_EQ(is_bool, c.is_bool);
        EXPECT_EQ(cfg_parse_bool("k", c.value), c.as_bool);
    }
}

TEST(ConfigValuesDeathTest, ABadBooleanNamesTheFileBeingRead)
{
    // With no file being read the message stops after the key; the second half of the test expects
    // " in " and the file name as well.
    EXPECT_EXIT(cfg_parse_bool("core.bare", "maybe"), testing::ExitedWithCode(128),
                "^fatal: bad configuration value for 'core.bare'\n$");
    // mkstemp replaces the six X characters in place, so the name must be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/vok-values-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // 21 is the byte count of the text: 7 for the header line and 14 for the entry line.
    ASSERT_EQ(write(fd, "[core]\n\tbare = maybe\n", 21), 21);
    close(fd);
    // The exit happens in the child, so the parent still reaches the unlink below.
    EXPECT_EXIT(cfg_parse_file(cfg_default_handler, name, nullptr), testing::ExitedWithCode(128),
                std::string("^fatal: bad configuration value for 'core.bare' in ") + name + "\n$");
    unlink(name);
}

TEST(ConfigValues, TextsAndPaths)
{
    // The slot starts as null and is then reused for each call, so every success after the first
    // replaces an earlier text.
    const char *stored = nullptr;
    EXPECT_EQ(cfg_take_string(&stored, "a.b", "text"), 0);
    EXPECT_STREQ(stored, "text");

    // A missing value is an error that is returned, not a fatal one, and the slot must keep the
    // text it already had.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_take_string(&stored, "a.b", nullptr), -1);
    EXPECT_EQ(cfg_take_path(&stored, "a.p", nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: missing value for 'a.b'\nerror: missing value for 'a.p'\n");
    EXPECT_STREQ(stored, "text");

    // A fixed HOME makes the expanded paths independent of who runs the test. The tilde is
    // expanded only at the start of the value, alone or before a slash; in "rel/~x" it is an
    // ordinary character.
    scoped_env home("HOME", "/home/someone");
    EXPECT_EQ(cfg_take_path(&stored, "a.p", "~/lists/ignore"), 0);
    EXPECT_STREQ(stored, "/home/someone/lists/ignore");
    EXPECT_EQ(cfg_take_path(&stored, "a.p", "~"), 0);
    EXPECT_STREQ(stored, "/home/someone");
    EXPECT_EQ(cfg_take_path(&stored, "a.p", "rel/~x"), 0);
    EXPECT_STREQ(stored, "rel/~x");
    // Setting null empties the slot, so no text is still held when the local pointer goes out of
    // scope.
    settings_set_text(&stored, nullptr);
    EXPECT_EQ(stored, nullptr);
}

TEST(ConfigValuesDeathTest, APathThatCannotBeExpandedIsFatal)
{
    EXPECT_EXIT(
        {
            const char *stored = nullptr;
            cfg_take_path(&stored, "a.p", "~other/x");
        },
        testing::ExitedWithCode(128), "~other/x");
    // HOME is removed inside the statement under test, so only the child loses it and later tests
    // in the parent keep theirs.
    EXPECT_EXIT(
        {
            unsetenv("HOME");
            const char *stored = nullptr;
            cfg_take_path(&stored, "a.p", "~/x");
        },
        testing::ExitedWithCode(128), "~/x");
}

TEST(ConfigValuesDeathTest, EnvironmentSwitches)
{
    {
        // An unset variable returns the caller's default as given. 7 shows that it is not reduced
        // to 0 or 1.
        scoped_env unset("VOK_TEST_SWITCH", nullptr);
        EXPECT_EQ(cfg_env_bool("VOK_TEST_SWITCH", 7), 7);
    }
    {
        // Here and in the next block the default is the opposite of the expected result, so the
        // answer can only come from the variable.
        scoped_env on("VOK_TEST_SWITCH", "Yes");
        EXPECT_EQ(cfg_env_bool("VOK_TEST_SWITCH", 0), 1);
    }
    {
        scoped_env number("VOK_TEST_SWITCH", "0");
        EXPECT_EQ(cfg_env_bool("VOK_TEST_SWITCH", 1), 0);
    }
    // A value that is neither a word nor a number is fatal even though a default was given; the
    // variable's name takes the place of the key in the message.
    scoped_env bad("VOK_TEST_SWITCH", "sometimes");
    EXPECT_EXIT(cfg_env_bool("VOK_TEST_SWITCH", 0), testing::ExitedWithCode(128),
                "bad configuration value for 'VOK_TEST_SWITCH'");
}

// ---------------------------------------------------------------------------
// The default callback. Every case puts the settings it touches back.

template <typename T>
struct saved_setting {
    // This is a reference, so the destructor writes to the global itself. It suits plain values
    // such as int, unsigned and size_t. Text settings need setting_text_scope, because replacing a
    // text frees the old copy and a saved pointer could then be stale.
    T &setting;
    T saved;
    // The value is taken at construction, so the object must be created before the test first
    // changes the setting.
    explicit saved_setting(T &s) : setting(s), saved(s) {}
    ~saved_setting() { setting = saved; }
};

// Each row gives a key, its text and the number that must end up in the global. Some rows fix less
// obvious rules: "2" for a plain switch is stored as 1, an unknown or missing core.eol gives 0
// without an error, and color.pager and pager.color control the same setting. core.eol=native
// expects the same 2 as lf, so the table assumes a platform whose own line end is LF.
TEST(ConfigDefaults, SwitchesAndWords)
{
    struct {
        const char *key;
        const char *value;
        int *setting;
        int expected;
    } cases[] = {
        {"core.filemode", "false", &exec_bit_trusted, 0},
        {"core.trustctime", "no", &ctime_compared, 0},
        {"core.quotepath", "on", &path_quoting_setting, 1},
        {"core.symlinks", "0", &links_supported, 0},
        {"core.ignorecase", nullptr, &path_case_folding, 1},
        {"core.bare", "true", &bare_repo_setting, 1},
        {"core.ignorestat", "yes", &refresh_marks_assumed, 1},
        {"core.warnambiguousrefs", "false", &ref_warn_ambiguous, 0},
        {"core.logallrefupdates", "true", &ref_logging_mode, 1},
        {"core.fsyncobjectfiles", "2", &object_fsync_on, 1},
        {"core.preloadindex", "true", &preload_threads_on, 1},
        {"core.sparsecheckout", "true", &sparse_paths_on, 1},
        {"core.autocrlf", "Input", &eol_conversion_mode, -1},
        {"core.autocrlf", "true", &eol_conversion_mode, 1},
        {"core.safecrlf", "WARN", &eol_check_mode, 2},
        {"core.safecrlf", "true", &eol_check_mode, 1},
        {"core.safecrlf", "false", &eol_check_mode, 0},
        {"core.eol", "lf", &eol_style_default, 2},
        {"core.eol", "native", &eol_style_default, 2},
        {"core.eol", "crlf", &eol_style_default, 1},
        {"core.eol", "cr", &eol_style_default, 0},
        {"core.eol", nullptr, &eol_style_default, 0},
        {"core.createobject", "rename", &object_placing_mode, 1},
        {"core.createobject", "link", &object_placing_mode, 0},
        {"core.hidedotfiles", "dotVokOnly", &hide_dot_files_mode, 2},
        {"core.hidedotfiles", "false", &hide_dot_files_mode, 0},
        {"core.hidedotfiles", nullptr, &hide_dot_files_mode, 1},
        {"branch.autosetupmerge", "Always", &new_branch_tracking, 2},
        {"branch.autosetupmerge", "false", &new_branch_tracking, 0},
        {"branch.autosetuprebase", "never", &upstream_switch_mode, 0},
        {"branch.autosetuprebase", "local", &upstream_switch_mode, 1},
        {"branch.autosetuprebase", "remote", &upstream_switch_mode, 2},
        {"branch.autosetuprebase", "always", &upstream_switch_mode, 3},
        {"push.default", "nothing", &push_mode_default, 0},
        {"push.default", "matching", &push_mode_default, 1},
        {"push.default", "upstream", &push_mode_default, 2},
        {"push.default", "current", &push_mode_default, 3},
        {"color.pager", "false", &pager_colour_setting, 0},
        {"pager.color", "false", &pager_colour_setting, 0},
        {"advice.statushints", "false", &advice_switches.status_hints, 0},
        {"advice.detachedhead", "off", &advice_switches.detached_head, 0},
        {"advice.pushnonfastforward", nullptr, &advice_switches.push_refused, 1},
    };
    for (const auto &c : cases) {
        // The scope is a single round, so no row sees what another stored. This matters for
        // core.autocrlf and core.eol, which refuse each other when input meets crlf.
        saved_setting<int> keep(*c.setting);
        // Start from the other side, so that every case changes something.
        *c.setting = c.expected == 1 ? 0 : 1;
        EXPECT_EQ(cfg_default_handler(c.key, c.value, nullptr), 0) << c.key;
        EXPECT_EQ(*c.setting, c.expected) << c.key << "=" << (c.value ? c.value : "(none)");
    }
}

TEST(ConfigDefaults, UnknownKeysChangeNothing)
{
    // Only this switch is saved, because the test expects the handler to write nothing at all.
    saved_setting<int> keep(advice_switches.status_hints);
    // The near misses show that the whole key must match: "advice.statushints.x" extends a known
    // key, and "corefilemode" lacks the dot. The handler returns 0 for them, so a file with keys
    // it does not know can still be read.
    const char *keys[] = {"core.nosuchkey", "advice.nosuchhint", "advice.statushints.x",
                          "branch.master.remote", "push.other", "other.key", "colour.pager",
                          "corefilemode"};
    for (const char *key : keys)
        EXPECT_EQ(cfg_default_handler(key, "false", nullptr), 0) << key;
    // Both switches are expected at 1, their normal state, so this also depends on earlier tests
    // having restored them. The value passed was "false", which would show if a key had matched by
    // mistake.
    EXPECT_EQ(advice_switches.status_hints, 1);
    EXPECT_EQ(exec_bit_trusted, 1);
}

TEST(ConfigDefaults, Texts)
{
    // HOME matters to the core.excludesfile row, whose value is expanded as a path before it is
    // stored.
    scoped_env home("HOME", "/home/u");
    struct {
        const char *key;
        const char **setting;
        const char *value;
        const char *expected;
    } cases[] = {
        {"core.notesref", &notes_ref_cfg, "refs/notes/mine", "refs/notes/mine"},
        {"core.pager", &pager_cmd_cfg, "less -R", "less -R"},
        {"core.editor", &editor_cmd_cfg, "vi", "vi"},
        {"core.askpass", &connect_proxy_cfg, "ask-me", "ask-me"},
        {"core.excludesfile", &user_excludes_path, "~/.ignore", "/home/u/.ignore"},
        {"i18n.commitencoding", &commit_encoding_cfg, "ISO-8859-1", "ISO-8859-1"},
        {"i18n.logoutputencoding", &show_encoding_cfg, "UTF-8", "UTF-8"},
        {"mailmap.file", &author_map_path_cfg, "authors", "authors"},
    };
    for (const auto &c : cases) {
        setting_text_scope keep(c.setting);
        EXPECT_EQ(cfg_default_handler(c.key, c.value, nullptr), 0) << c.key;
        EXPECT_STREQ(*c.setting, c.expected) << c.key;
        // A text key without a value is an error naming that key, unlike a switch, where a missing
        // value means true.
        testing::internal::CaptureStderr();
        EXPECT_EQ(cfg_default_handler(c.key, nullptr, nullptr), -1) << c.key;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("error: missing value for '") + c.key + "'\n");
    }
}

// Each file read replaces what an earlier one set; the earlier copy is
// freed (the sanitizer run's leak check sees one that is not).
TEST(ConfigDefaults, ALaterFileReplacesATextSetting)
{
    scoped_env home("HOME", "/home/u");
    struct {
        const char *key;
        const char **setting;
        const char *first, *second, *expected;
    } cases[] = {
        {"core.editor", &editor_cmd_cfg, "ed", "vi", "vi"},
        {"core.excludesfile", &user_excludes_path, "~/one", "~/two", "/home/u/two"},
        {"i18n.commitencoding", &commit_encoding_cfg, "UTF-8", "ISO-8859-1", "ISO-8859-1"},
        {"mailmap.file", &author_map_path_cfg, "first", "second", "second"},
    };
    for (const auto &c : cases) {
        setting_text_scope keep(c.setting);
        // The key is split at its dot to build the file text: "core.editor" becomes the section
        // "core" and the name "editor".
        std::string section(c.key, strchr(c.key, '.'));
        std::string name(strchr(c.key, '.') + 1);
        std::string files[2];
        const char *values[2] = {c.first, c.second};
        for (int i = 0; i < 2; i++) {
            // The template is declared inside the loop because mkstemp overwrites it; each file
            // needs fresh X characters.
            char path[] = "/tmp/vok-values-XXXXXX";
            int fd = mkstemp(path);
            ASSERT_GE(fd, 0);
            // The same key twice in one file, then again in the next one.
            std::string text = "[" + section + "]\n\t" + name + " = " + values[i] + "\n\t" +
                               name + " = " + values[i] + "\n";
            ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
            close(fd);
            files[i] = path;
        }
        // The files are read in order, so the second value must win. Every file also sets its key
        // twice, so a text is replaced both within one read and across two. For core.excludesfile
        // the setting goes from /home/u/one to /home/u/two.
        for (const std::string &file : files)
            EXPECT_EQ(cfg_parse_file(cfg_default_handler, file.c_str(), nullptr), 0) << c.key;
        EXPECT_STREQ(*c.setting, c.expected) << c.key;
        for (const std::string &file : files)
            unlink(file.c_str());
    }
}

TEST(ConfigDefaults, Identity)
{
    saved_setting<int> keep(ident_given_bits);
    // Clearing the bits first means that those checked below can only come from the calls in this
    // test.
    ident_given_bits = 0;
    EXPECT_EQ(cfg_default_handler("user.name", "Wren Halloway", nullptr), 0);
    EXPECT_STREQ(ident_name_buf, "Wren Halloway");
    EXPECT_EQ(ident_given_bits, ident_name_given_bit);
    EXPECT_EQ(cfg_default_handler("user.email", "wren.halloway@example.org", nullptr), 0);
    EXPECT_STREQ(ident_email_buf, "wren.halloway@example.org");
    // The bits accumulate: setting the address must not clear the bit that the name set.
    EXPECT_EQ(ident_given_bits, ident_name_given_bit | ident_email_given_bit);

    // A name that is too long is cut without an error: of 1500 characters the first 999 are kept,
    // followed by the terminating zero.
    std::string long_name(1500, 'n');
    EXPECT_EQ(cfg_default_handler("user.name", long_name.c_str(), nullptr), 0);
    EXPECT_EQ(std::string(ident_name_buf), long_name.substr(0, 999));

    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_default_handler("user.email", nullptr, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: missing value for 'user.email'\n");
    // The saved_setting above covers only the bits. The name and address are character arrays, so
    // they are emptied by hand to keep this identity out of later tests.
    ident_name_buf[0] = ident_email_buf[0] = '\0';
}

TEST(ConfigDefaults, CompressionLevels)
{
    saved_setting<int> loose(loose_zlib_level), loose_set(loose_zlib_level_set);
    saved_setting<int> pack(pack_zlib_level), pack_set(pack_zlib_level_set);
    // The flags decide whether the general level may still change the loose one, so both must
    // start cleared whatever ran before.
    loose_zlib_level_set = pack_zlib_level_set = 0;

    // The general level also sets the loose one until that is set itself.
    EXPECT_EQ(cfg_default_handler("core.compression", "9", nullptr), 0);
    EXPECT_EQ(pack_zlib_level, 9);
    EXPECT_EQ(pack_zlib_level_set, 1);
    EXPECT_EQ(loose_zlib_level, 9);
    // The loose level has followed to 9, but its flag stays 0, so it still counts as not chosen on
    // its own.
    EXPECT_EQ(loose_zlib_level_set, 0);
    EXPECT_EQ(cfg_default_handler("core.loosecompression", "0", nullptr), 0);
    EXPECT_EQ(loose_zlib_level, 0);
    EXPECT_EQ(loose_zlib_level_set, 1);
    // The loose level now has its own value, so only the pack level moves to -1 and the loose one
    // stays at 0. -1 is a valid level, zlib's request for its default.
    EXPECT_EQ(cfg_default_handler("core.compression", "-1", nullptr), 0);
    EXPECT_EQ(pack_zlib_level, -1);
    EXPECT_EQ(loose_zlib_level, 0);
}

TEST(ConfigDefaultsDeathTest, CompressionLevelsOutsideTheRangeAreFatal)
{
    // 10 and -2 are the first values outside the accepted range of -1 to 9, and both keys must
    // enforce it.
    for (const char *key : {"core.compression", "core.loosecompression"}) {
        EXPECT_EXIT(cfg_default_handler(key, "10", nullptr), testing::ExitedWithCode(128),
                    "^fatal: bad zlib compression level 10\n$");
        EXPECT_EXIT(cfg_default_handler(key, "-2", nullptr), testing::ExitedWithCode(128),
                    "^fatal: bad zlib compression level -2\n$");
    }
}

TEST(ConfigDefaults, Sizes)
{
    saved_setting<size_t> span(pack_view_span), cap(pack_mapped_cap), cache(delta_cache_cap);
    // The window size is rounded down to a multiple of this unit and is never less than one unit.
    // With a granularity of 4096 the unit is 8192, so three and a half units, 28672, become 24576.
    // Zero and negative sizes are raised to one unit instead of being refused.
    size_t unit = 2 * win_alloc_granularity();
    // The texts are built from the unit at run time, so the table does not rely on one platform's
    // granularity.
    struct {
        std::string value;
        size_t expected;
    } spans[] = {
        {"1", unit},
        {"0", unit},
        {"-5", unit},
        {std::to_string(3 * unit + unit / 2), 3 * unit},
        {std::to_string(4 * unit), 4 * unit},
        {"32m", (size_t{32} << 20) / unit * unit},
    };
    for (const auto &c : spans) {
        EXPECT_EQ(cfg_default_handler("core.packedmapwindowsize", c.value.c_str(), nullptr), 0);
        EXPECT_EQ(pack_view_span, c.expected) << c.value;
    }
    // The two limits below are stored exactly as given, without the rounding applied to the window
    // size.
    EXPECT_EQ(cfg_default_handler("core.packedmaplimit", "1g", nullptr), 0);
    EXPECT_EQ(pack_mapped_cap, size_t{1} << 30);
    EXPECT_EQ(cfg_default_handler("core.deltabasecachelimit", "96m", nullptr), 0);
    EXPECT_EQ(delta_cache_cap, size_t{96} << 20);
}

TEST(ConfigDefaultsDeathTest, NegativeSizesAreFatal)
{
    // Unlike the window size, which raises -5 to one unit, these limits treat a negative number as
    // fatal, with or without a suffix.
    EXPECT_EXIT(cfg_default_handler("core.packedmaplimit", "-1", nullptr),
                testing::ExitedWithCode(128), "bad configuration value for 'core.packedmaplimit'");
    EXPECT_EXIT(cfg_default_handler("core.deltabasecachelimit", "-1k", nullptr),
                testing::ExitedWithCode(128),
                "bad configuration value for 'core.deltabasecachelimit'");
}

TEST(ConfigDefaults, LineEndingSettingsThatConflictAreErrors)
{
    saved_setting<int> conversion(eol_conversion_mode), style(eol_style_default);
    // With conversion off, core.eol=crlf is accepted and becomes the standing value that the next
    // call conflicts with.
    eol_conversion_mode = 0;
    EXPECT_EQ(cfg_default_handler("core.eol", "crlf", nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_default_handler("core.autocrlf", "input", nullptr), -1);
    EXPECT_EQ(eol_conversion_mode, 0);
    // The style is cleared by hand so that the reverse order can be tried: input is accepted first
    // and crlf is then refused. Whichever key comes second is the one rejected, its setting stays
    // as it was, and the message is the same.
    eol_style_default = 0;
    EXPECT_EQ(cfg_default_handler("core.autocrlf", "input", nullptr), 0);
    EXPECT_EQ(cfg_default_handler("core.eol", "crlf", nullptr), -1);
    EXPECT_EQ(eol_style_default, 0);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "error: core.autocrlf=input conflicts with core.eol=crlf\n"
                      "error: core.autocrlf=input conflicts with core.eol=crlf\n");
}

TEST(ConfigDefaults, BadWordsAreErrors)
{
    // The calls below should all fail without storing anything; the saved values protect later
    // tests if one is accepted after all.
    saved_setting<int> push(push_mode_default), rebase(upstream_switch_mode);
    testing::internal::CaptureStderr();
    // The words for push.default must match in exact case, unlike "Always" or "Input" for other
    // keys, so the capital letter alone makes this an error.
    EXPECT_EQ(cfg_default_handler("push.default", "Matching", nullptr), -1);
    EXPECT_EQ(cfg_default_handler("push.default", nullptr, nullptr), -1);
    EXPECT_EQ(cfg_default_handler("branch.autosetuprebase", "sometimes", nullptr), -1);
    EXPECT_EQ(cfg_default_handler("branch.autosetuprebase", nullptr, nullptr), -1);
    // A missing mode is only a returned error, whereas an unknown mode is fatal, as the next test
    // shows.
    EXPECT_EQ(cfg_default_handler("core.createobject", nullptr, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: malformed value for push.default: Matching\n"
              "error: must be one of nothing, matching, upstream or current\n"
              "error: missing value for 'push.default'\n"
              "error: malformed value for branch.autosetuprebase\n"
              "error: missing value for 'branch.autosetuprebase'\n"
              "error: missing value for 'core.createobject'\n");
}

TEST(ConfigDefaultsDeathTest, AnUnknownObjectCreationModeIsFatal)
{
    // "rename" in lower case is accepted, so this also shows that the mode is compared in exact
    // case.
    EXPECT_EXIT(cfg_default_handler("core.createobject", "Rename", nullptr),
                testing::ExitedWithCode(128), "^fatal: invalid mode for object creation: Rename\n$");
}

TEST(ConfigDefaults, WhitespaceRules)
{
    saved_setting<unsigned> keep(ws_rules_default);
    EXPECT_EQ(cfg_default_handler("core.whitespace", "-blank-at-eof,cr", nullptr), 0);
    // The comma-separated list is folded into one bit mask that is compared whole, so a change to
    // any bit of the result fails here.
    EXPECT_EQ(ws_rules_default, 0x0bu);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cfg_default_handler("core.whitespace", nullptr, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: missing value for 'core.whitespace'\n");
}

} // namespace
