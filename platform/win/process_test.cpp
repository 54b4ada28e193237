// Tests of the Windows process services: start-up modes, the program path,
// the environment with its fallbacks, and the processor count.
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

#include <gtest/gtest.h>

#include "base/report/memory.h"
#include "platform/platform.h"

namespace {

// Sets or (with a null value) removes a variable for one test and puts the
// old value back afterwards.
class scoped_variable {
public:
    // The old value is copied into old_ before assign runs, because the pointer from getenv may
    // stop being valid once the environment changes.
    scoped_variable(const char *name, const char *value) : name_(name)
    {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (old)
            old_ = old;
        assign(value);
    }
    // Objects in one scope are destroyed in reverse order, so several variables set together are
    // put back one after the other before the next table row starts.
    ~scoped_variable() { assign(had_ ? old_.c_str() : nullptr); }
    scoped_variable(const scoped_variable &) = delete;
    scoped_variable &operator=(const scoped_variable &) = delete;

private:
    void assign(const char *value)
    {
        // "NAME=" removes the variable; the text stays the environment's.
        std::string text = name_ + "=" + (value ? value : "");
        compat_putenv(mem_dup_text(text.c_str()));
    }

    std::string name_;
    std::string old_;
    bool had_ = false;
};

TEST(WinProcess, StartupMakesEveryStreamBinary)
{
    compat_startup();
    EXPECT_EQ(_fmode, _O_BINARY);
    // Descriptors 0, 1 and 2 are standard input, output and error, which are open before
    // compat_startup runs and so do not follow a later change of _fmode.
    for (int fd = 0; fd <= 2; fd++) {
        // _setmode answers with the mode it replaces.
        int previous = _setmode(fd, _O_BINARY);
        if (previous != -1) { // -1: a stream the test runner left closed
            EXPECT_EQ(previous, _O_BINARY) << "descriptor " << fd;
        }
    }
}

TEST(WinProcess, ProgramPath)
{
    char *path = compat_program_path("fallback");
    EXPECT_EQ(strchr(path, '\\'), nullptr) << path;
    // A full path such as C:/dir/name.exe has the root C:/, which is three characters long.
    EXPECT_EQ(win_root_prefix_length(path), 3) << path;
    size_t length = strlen(path);
    // Stops the test on a short path, since path + length - 4 would otherwise point before the
    // text.
    ASSERT_GT(length, 4u);
    EXPECT_EQ(_stricmp(path + length - 4, compat_exe_suffix), 0) << path;
    free(path);
}

TEST(WinProcess, TemporaryDirectoryFallbacks)
{
    struct row {
        const char *tmpdir;
        const char *tmp;
        const char *temp;
        const char *expected;
    };
    // Each row removes one more variable from the front, which gives the order TMPDIR, TMP, TEMP
    // and then null.
    const row rows[] = {
        {"C:/a", "C:/b", "C:/c", "C:/a"},
        {nullptr, "C:/b", "C:/c", "C:/b"},
        {nullptr, nullptr, "C:/c", "C:/c"},
        {nullptr, nullptr, nullptr, nullptr},
    };
    for (const row &r : rows) {
        scoped_variable tmpdir("TMPDIR", r.tmpdir);
        scoped_variable tmp("TMP", r.tmp);
        scoped_variable temp("TEMP", r.temp);
        const char *value = win_env_get("TMPDIR");
        if (r.expected)
            EXPECT_STREQ(value, r.expected);
        else
            EXPECT_EQ(value, nullptr);
    }
}

TEST(WinProcess, EnvironmentChangesReadAsUtf8AndReachTheSystemAsUtf16)
{
    struct row {
        const char *value;         // UTF-8
        const wchar_t *system;     // what a child inherits
    };
    // The second literal is split after \x9f because a hexadecimal escape would take the following
    // e as another digit. The last row lies outside the basic plane and needs two UTF-16 units, so
    // it also covers surrogate pairs.
    const row rows[] = {
        {"plain", L"plain"},
        {"Gr\xc3\xbc\xc3\x9f" "e", L"Gr\u00fc\u00dfe"},
        {"\xe6\x97\xa5\xe6\x9c\xac", L"\u65e5\u672c"},
        {"\xf0\x9f\x98\x80", L"\U0001F600"},
    };
    for (const row &r : rows) {
        scoped_variable variable("VOK_TEST_UTF8_VALUE", r.value);
        EXPECT_STREQ(win_env_get("VOK_TEST_UTF8_VALUE"), r.value);
        wchar_t system[64];
        // When the value fits, the result counts its units without the terminator, which is the
        // length std::wstring needs; 0 means failure.
        DWORD length = GetEnvironmentVariableW(L"VOK_TEST_UTF8_VALUE", system, 64);
        ASSERT_GT(length, 0u) << r.value;
        EXPECT_EQ(std::wstring(system, length), std::wstring(r.system)) << r.value;
        // The array handed to children holds the same UTF-8 entry.
        std::string entry = std::string("VOK_TEST_UTF8_VALUE=") + r.value;
        bool found = false;
        for (char **at = compat_environment(); *at; at++)
            found = found || entry == *at;
        EXPECT_TRUE(found) << r.value;
    }
    // The last scoped_variable is gone by now, so its removal must show both in the UTF-8 view and
    // in the system's.
    EXPECT_EQ(win_env_get("VOK_TEST_UTF8_VALUE"), nullptr);
    EXPECT_EQ(GetEnvironmentVariableW(L"VOK_TEST_UTF8_VALUE", nullptr, 0), 0u);
}

TEST(WinProcess, TerminalTypeDefault)
{
    {
        scoped_variable term("TERM", nullptr);
        const char *value = win_env_get("TERM");
        ASSERT_NE(value, nullptr);
        EXPECT_STRNE(value, "");
    }
    {
        scoped_variable term("TERM", "dumb");
        EXPECT_STREQ(win_env_get("TERM"), "dumb");
    }
    // The default belongs to TERM alone: another unset variable still reads as null.
    scoped_variable other("VOK_TEST_UNSET_VARIABLE", nullptr);
    EXPECT_EQ(win_env_get("VOK_TEST_UNSET_VARIABLE"), nullptr);
}

TEST(WinProcess, PutenvReachesTheEnvironment)
{
    // Declared before the change, so that the variable is absent at the start and is put back at
    // the end even if an assertion leaves the test early.
    scoped_variable cleanup("VOK_TEST_PUTENV", nullptr);
    // The text is handed to the environment and is therefore not freed here.
    char *text = mem_dup_text("VOK_TEST_PUTENV=some value");
    ASSERT_EQ(compat_putenv(text), 0);
    EXPECT_STREQ(win_env_get("VOK_TEST_PUTENV"), "some value");
    bool listed = false;
    for (char **entry = compat_environment(); *entry; entry++)
        if (!strcmp(*entry, "VOK_TEST_PUTENV=some value"))
            listed = true;
    EXPECT_TRUE(listed);
}

TEST(WinProcess, ProcessorCount)
{
    EXPECT_GE(thr_processor_count(), 1);
}

} // namespace
