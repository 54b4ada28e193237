// Tests of the Windows file services: the error-code table, path prefixes,
// file status (symbolic-link reparse points too), the rename, removal,
// directory and null-device rules, hard links, file times, temporary files,
// hidden dot-files, positioned reads, directory listing with entry types,
// and paths beyond the classic length limit, on real files in a scratch
// directory.
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <io.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win/error_codes.h"
#include "platform/win/process_spawn.h"
#include "platform/win/wide_text.h"

namespace {

// The value is the path of the file to remove. TheRetryQuestionIsOnlyPutOnAConsole sets it for its
// child, which is this same program; in an ordinary run it is unset and the tests go on.
const char remove_variable[] = "VOK_TEST_REMOVE_HELD";

// Started with the variable naming a file, this program is the remover of
// the question test: it removes the file and ends with 0 when that failed
// with EACCES, 1 when it succeeded, 2 on any other error.
struct held_file_remover {
    // The object below is static, so this constructor runs before main and before the test
    // framework starts. With the variable unset or empty it returns at once.
    held_file_remover()
    {
        const char *path = getenv(remove_variable);
        if (!path || !*path)
            return;
        // Cleared so that an error number left from start-up is not taken for the result of the
        // removal.
        errno = 0;
        int result = win_remove_file(path);
        // Ends the child here, so it never reaches the tests and cannot start children of its own.
        // The exit code is the child's whole report to the parent.
        ExitProcess(result == 0 ? 1 : errno == EACCES ? 0 : 2);
    }
} remover;

const char print_home_variable[] = "VOK_TEST_PRINT_HOME";

// Started with this variable set, the program prints the home directory
// it finds (or "(none)") and ends.
struct home_printer {
    // Runs before main like the remover, and after it, because static objects of one source file
    // are constructed in the order they are defined.
    home_printer()
    {
        const char *set = getenv(print_home_variable);
        if (!set || !*set)
            return;
        // A null result means that no home was found. It is printed as "(none)", so the parent can
        // tell it from an empty string.
        const char *home = win_home_dir();
        fputs(home ? home : "(none)", stdout);
        // ExitProcess goes past the runtime's own exit, which would write out buffered text, and
        // stdout is buffered when it is a pipe. Without this flush the parent could read nothing.
        fflush(stdout);
        ExitProcess(0);
    }
} printer;

// What a child started with the environment changes prints for its home.
std::string home_of_child(const std::vector<const char *> &settings)
{
    // A copy, because the request and the closing null are added to the caller's settings. The
    // strings themselves are not copied, so request must live until the environment is built.
    std::vector<const char *> changes = settings;
    std::string request = std::string(print_home_variable) + "=1";
    changes.push_back(request.c_str());
    changes.push_back(nullptr);
    int output[2];
    // The failure texts returned here and below match no expected home, so the comparison in the
    // test fails and shows which step went wrong.
    if (win_pipe_pair(output))
        return "<no pipe>";
    char **environment = win_env_array_build(changes.data());
    char *self = compat_program_path("vok_platform_tests.exe");
    const char *argv[] = {self, nullptr};
    // The last three arguments are the child's standard input, output and error. Only the output
    // goes to the pipe; input and error stay those of the test program.
    int process = win_create_process(self, argv, environment, nullptr, 0, 0, output[1], 2);
    free(self);
    win_env_array_free(environment);
    // The child has its own copy of the write end. While the parent's copy is open, the read loop
    // below would never see the end of the pipe.
    _close(output[1]);
    std::string said;
    char chunk[256];
    int count;
    // Reads until the child's end closes (0) or an error (-1). Reading comes before waiting, so a
    // child with much to say cannot block on a full pipe while the parent waits for it.
    while ((count = _read(output[0], chunk, sizeof(chunk))) > 0)
        said.append(chunk, static_cast<size_t>(count));
    _close(output[0]);
    int exit_code = -1, signal_number = -1;
    // The test for -1 comes first, so a child that did not start is not waited for. The exit code
    // is not looked at; the printed text is what counts.
    if (process == -1 || win_wait_process(process, &exit_code, &signal_number) != process)
        return "<not run>";
    return said;
}

// System error codes by their numbers, one or two of each group, and codes
// the table does not know.
TEST(WinErrors, CodesBecomeRuntimeErrorNumbers)
{
    struct row {
        DWORD code;
        int error;
    };
    // Several codes can meet in one error number: 5, 32 and 33 all give EACCES, and 2, 3 and 161
    // all give ENOENT. An error number therefore does not lead back to one code.
    const row rows[] = {
        {86, EPERM},   {2, ENOENT},    {3, ENOENT},     {161, ENOENT},  {995, EINTR},
        {23, EIO},     {1117, EIO},    {119, ENXIO},    {208, E2BIG},   {193, ENOEXEC},
        {6, EBADF},    {128, ECHILD},  {21, EAGAIN},    {8, ENOMEM},    {5, EACCES},
        {32, EACCES},  {33, EACCES},   {487, EFAULT},   {170, EBUSY},   {80, EEXIST},
        {183, EEXIST}, {17, EXDEV},    {15, ENODEV},    {87, EINVAL},   {267, EINVAL},
        {36, ENFILE},  {4, EMFILE},    {112, ENOSPC},   {131, ESPIPE},  {19, EROFS},
        {109, EPIPE},  {232, EPIPE},   {534, ERANGE},   {206, ENAMETOOLONG},
        {145, ENOTEMPTY}, {0, ENOSYS}, {18, ENOSYS},    {1234567, ENOSYS},
    };
    // The loop goes on after a mismatch, and the streamed code tells which row failed.
    for (const row &r : rows)
        EXPECT_EQ(win_errno_from_code(r.code), r.error) << r.code;
}

// HOME when it is set and not empty, else the home drive and path joined.
TEST(WinPaths, HomeDirectory)
{
    // "NAME=value" sets a variable for the child, and a bare "NAME" takes it away, so the
    // developer's own HOME, HOMEDRIVE and HOMEPATH do not leak into a row.
    struct row {
        std::vector<const char *> settings;
        const char *home;
    };
    // The second row has HOME set but empty, which counts as unset: "D:" and "\Users\zora" are
    // joined to "D:\Users\zora". The fourth and fifth rows show that a path or a drive alone is
    // enough, and the last that with none of the three there is no home.
    const row rows[] = {
        {{"HOME=C:/Users/zora", "HOMEDRIVE=D:", "HOMEPATH=\\other"}, "C:/Users/zora"},
        {{"HOME=", "HOMEDRIVE=D:", "HOMEPATH=\\Users\\zora"}, "D:\\Users\\zora"},
        {{"HOME", "HOMEDRIVE=D:", "HOMEPATH=\\Users\\zora"}, "D:\\Users\\zora"},
        {{"HOME", "HOMEDRIVE", "HOMEPATH=\\\\server\\zora"}, "\\\\server\\zora"},
        {{"HOME", "HOMEDRIVE=E:", "HOMEPATH"}, "E:"},
        {{"HOME", "HOMEDRIVE", "HOMEPATH"}, "(none)"},
    };
    for (const row &r : rows)
        EXPECT_EQ(home_of_child(r.settings), r.home) << r.settings.size() << " " << r.home;
}

TEST(WinPaths, RootPrefixLength)
{
    struct row {
        const char *path;
        int length;
    };
    // The length takes in the separator after the root when there is one. For "//server/share/x"
    // that is 2 + 6 + 1 + 5 + 1 = 15, and 14 when the path ends at the share. A server without a
    // share is no root, and a drive must be a letter, so "//server" and "1:/x" give 0.
    const row rows[] = {
        {"C:/x", 3},
        {"c:\\x", 3},
        {"C:", 2},
        {"C:x", 2},
        {"/x", 1},
        {"\\x", 1},
        {"//server/share/x", 15},
        {"\\\\server\\share\\x", 15},
        {"//server/share", 14},
        {"//server", 0},
        {"rel/x", 0},
        {"1:/x", 0},
        {"", 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(win_root_prefix_length(r.path), r.length) << r.path;
}

TEST(WinPaths, LastPart)
{
    struct row {
        const char *path;
        const char *last;
    };
    // Both kinds of separator count, also mixed in one path, and so does the colon after a drive
    // letter. A path that ends in a separator has an empty last part, not the directory's name.
    const row rows[] = {
        {"C:name", "name"},
        {"C:/dir/name", "name"},
        {"dir\\sub\\name", "name"},
        {"dir/sub\\name", "name"},
        {"dir/", ""},
        {"plain", "plain"},
    };
    for (const row &r : rows)
        EXPECT_STREQ(compat_path_last_part(r.path), r.last) << r.path;
}

// Wine takes long paths in any form, so the form itself is checked here:
// what Windows needs to reach past the classic limit.
TEST(WinPaths, LongPathsTakeTheExtendedForm)
{
    // Four parts of 61 characters and "/f" make 246, and "C:" in front makes 248. That is still
    // below MAX_PATH (260), but CreateDirectoryW already stops at 248, so the extended form is
    // expected from there on.
    const std::string deep = "/" + std::string(60, 'q') + "/" + std::string(60, 'r') + "/" +
                             std::string(60, 's') + "/" + std::string(60, 't') + "/f";
    std::wstring wide_deep;
    // After the extended prefix Windows no longer turns "/" into "\", so the expected text has
    // backslashes throughout.
    for (char c : deep)
        wide_deep += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    struct row {
        std::string path;
        std::wstring expected;
    };
    // A short path and the device name "nul" stay as they are. Windows does not resolve "." and
    // ".." after the prefix, so "C:/a/./b/.." must be folded to "C:\a" beforehand. A network path
    // takes the "UNC" form, and a path that already has the prefix passes unchanged, even with
    // forward slashes in it.
    const row rows[] = {
        {"C:/short/name", L"C:/short/name"},
        {"C:" + deep, L"\\\\?\\C:" + wide_deep},
        {"C:/a/./b/.." + deep, L"\\\\?\\C:\\a" + wide_deep},
        {"//host/share" + deep, L"\\\\?\\UNC\\host\\share" + wide_deep},
        {"\\\\?\\C:\\already" + deep, L"\\\\?\\C:\\already" + std::wstring(deep.begin(), deep.end())},
        {"nul", L"nul"},
    };
    for (const row &r : rows) {
        wide_path converted(r.path.c_str());
        EXPECT_EQ(std::wstring(converted.data), r.expected) << r.path;
    }

    // A relative path that the current directory takes past the limit
    // becomes the full path, extended.
    char saved[MAX_PATH * 4];
    ASSERT_NE(win_current_dir(saved, sizeof(saved)), nullptr);
    // Without its leading slash the path is relative and has 245 characters. Even a current
    // directory as short as "C:\" brings it to 248.
    std::string relative = deep.substr(1);
    wide_path converted(relative.c_str());
    std::wstring text = converted.data;
    // rfind with position 0 looks at the start of the text alone, so this asks whether the text
    // begins with the prefix.
    EXPECT_EQ(text.rfind(L"\\\\?\\", 0), 0u);
    EXPECT_EQ(text.find(L'/'), std::wstring::npos);
    // The current directory differs between machines, so only the end is compared. wide_deep
    // starts with a backslash, which also checks the joint between the directory and the relative
    // path.
    EXPECT_EQ(text.substr(text.size() - wide_deep.size()), wide_deep);
}

// A scratch directory of the test's own under the system's temporary
// directory, removed with everything in it afterwards.
class WinFiles : public ::testing::Test {
protected:
    // UTF-8, without a separator at the end; at() adds it. It is set in SetUp, so it differs for
    // each test.
    std::string root;

    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1];
        // The path that GetTempPathW gives ends in a backslash, so the directory name can be
        // appended directly. root then mixes both separators, as does every path made from it.
        ASSERT_NE(GetTempPathW(MAX_PATH + 1, temp), 0u);
        // The length -1 stands for text that ends in a zero. The result belongs to the caller and
        // is released with free.
        char *utf8 = win_utf8_from_wide(temp, -1);
        root = utf8;
        free(utf8);
        // The process number keeps test programs that run at the same time apart, and the test
        // name keeps the tests of one run apart.
        root += "vok-files-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Process numbers come round again, so an earlier run that was cut short may have left a
        // directory of this name. win_make_dir would then fail with EEXIST.
        remove_tree(root);
        ASSERT_EQ(win_make_dir(root.c_str(), 0777), 0);
    }

    // The framework calls this also when an ASSERT has ended the test early, so files of a failed
    // test do not stay behind.
    void TearDown() override { remove_tree(root); }

    // The name may have parts of its own, as in "dir/inside"; the directories in it must exist
    // already.
    std::string at(const char *name) const { return root + "/" + name; }

    // A failed ASSERT leaves this helper alone, not the calling test, which goes on and usually
    // fails at its next check. The content is measured with strlen, so it cannot hold a zero byte.
    void write_file(const std::string &path, const char *content)
    {
        int fd = win_open_path(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ASSERT_GE(fd, 0) << path;
        size_t length = strlen(content);
        ASSERT_EQ(win_write_capped(fd, content, length), static_cast<long>(length));
        _close(fd);
    }

    // A file that cannot be opened for any reason gives "<missing>", so tests can compare the
    // result directly, and an empty file still differs from an absent one.
    std::string read_file(const std::string &path)
    {
        std::string content;
        int fd = win_open_path(path.c_str(), O_RDONLY, 0);
        if (fd < 0)
            return "<missing>";
        char buffer[256];
        int got;
        while ((got = _read(fd, buffer, sizeof(buffer))) > 0)
            content.append(buffer, static_cast<size_t>(got));
        _close(fd);
        return content;
    }

    static void set_read_only(const std::string &path)
    {
        wide_text wide(path.c_str());
        // The mark is added to the attributes the file has, so a hidden file, for one, would stay
        // hidden.
        SetFileAttributesW(wide.data, GetFileAttributesW(wide.data) | FILE_ATTRIBUTE_READONLY);
    }

    // Works depth first through the Win32 calls themselves, so the clean-up does not depend on the
    // removal functions under test. A path that does not exist is no error, which lets SetUp call
    // it on a fresh name.
    static void remove_tree(const std::string &path)
    {
        wide_path wide(path.c_str());
        DWORD attributes = GetFileAttributesW(wide.data);
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return;
        // Windows refuses to delete a read-only file, and several tests leave one behind.
        SetFileAttributesW(wide.data, attributes & ~FILE_ATTRIBUTE_READONLY);
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            DeleteFileW(wide.data);
            return;
        }
        wide_path pattern((path + "/*").c_str());
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(pattern.data, &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                // Going into "." or ".." would recurse into the same directory or climb out of the
                // scratch directory. The continue still runs the loop's condition, so the search
                // moves on.
                if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L".."))
                    continue;
                char *name = win_utf8_from_wide(found.cFileName, -1);
                remove_tree(path + "/" + name);
                free(name);
            } while (FindNextFileW(search, &found));
            // The open search keeps the directory in use, so it must be closed before the
            // directory can be removed.
            FindClose(search);
        }
        // Removes empty directories only, which is why the entries go first.
        RemoveDirectoryW(wide.data);
    }
};

TEST_F(WinFiles, StatModes)
{
    write_file(at("file"), "12345");
    write_file(at("locked"), "");
    set_read_only(at("locked"));
    ASSERT_EQ(win_make_dir(at("dir").c_str(), 0777), 0);

    struct row {
        const char *name;
        unsigned mode;
    };
    // The modes use the usual Unix bits: 0x8000 for a regular file, 0x4000 for a directory, 0x100
    // for reading and 0x80 for writing by the owner. A plain file is 0x8000 + 0x100 + 0x80 =
    // 0x8180, and the read-only mark takes 0x80 away, leaving 0x8100.
    const row rows[] = {
        {"file", 0x8180},
        {"locked", 0x8100},
        {"dir", 0x4180},
        {"dir/", 0x4180},
    };
    for (const row &r : rows) {
        file_status st;
        ASSERT_EQ(win_stat_follow(at(r.name).c_str(), &st), 0) << r.name;
        EXPECT_EQ(st.mode, r.mode) << r.name;
        // None of the entries is a link, so both calls must agree.
        ASSERT_EQ(win_stat_nofollow(at(r.name).c_str(), &st), 0) << r.name;
        EXPECT_EQ(st.mode, r.mode) << r.name;
        EXPECT_EQ(st.link_count, 1u);
    }
}

TEST_F(WinFiles, StatSizeAndTimes)
{
    write_file(at("file"), "12345");
    file_status st;
    ASSERT_EQ(win_stat_follow(at("file").c_str(), &st), 0);
    EXPECT_EQ(st.size, 5);
    // The times come from Win32 ticks; converted right they are close to now.
    int64_t now = static_cast<int64_t>(time(nullptr));
    // Win32 counts from 1601 and time() from 1970. A missed shift would be wrong by centuries, so
    // an hour of slack hides no such error, yet allows for a slow disk or a clock that differs a
    // little.
    EXPECT_LE(llabs(st.modification_time - now), 3600);
    EXPECT_LE(llabs(st.change_time - now), 3600);
    EXPECT_LE(llabs(st.access_time - now), 3600);
}

TEST_F(WinFiles, StatFailures)
{
    write_file(at("file"), "x");
    struct row {
        const char *name;
        int error;
    };
    // ENOTDIR is due when a regular file stands where a directory is needed, even if it is not the
    // direct parent: in "file/deeper/child" neither of the last two parts exists, but "file" does.
    // If nothing is there at all, the error is ENOENT.
    const row rows[] = {
        {"missing", ENOENT},
        {"missing/", ENOENT},
        {"missing/child", ENOENT},
        {"file/child", ENOTDIR},
        {"file/deeper/child", ENOTDIR},
    };
    for (const row &r : rows) {
        file_status st;
        // Reset before each call, or the number from the row before could make this one pass.
        errno = 0;
        EXPECT_EQ(win_stat_nofollow(at(r.name).c_str(), &st), -1) << r.name;
        EXPECT_EQ(errno, r.error) << r.name;
        errno = 0;
        EXPECT_EQ(win_stat_follow(at(r.name).c_str(), &st), -1) << r.name;
        EXPECT_EQ(errno, r.error) << r.name;
    }
}

TEST_F(WinFiles, StatDescriptor)
{
    write_file(at("file"), "123");
    int fd = win_open_path(at("file").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    file_status st;
    ASSERT_EQ(win_stat_descriptor(fd, &st), 0);
    EXPECT_EQ(st.mode, 0x8180u);
    EXPECT_EQ(st.size, 3);
    _close(fd);

    int ends[2];
    ASSERT_EQ(_pipe(ends, 512, O_BINARY), 0);
    ASSERT_EQ(win_stat_descriptor(ends[0], &st), 0);
    // For a pipe only the type bits are compared; its size and permissions are left open.
    EXPECT_EQ(st.mode & file_type_mask, file_type_pipe);
    _close(ends[0]);
    _close(ends[1]);

    errno = 0;
    // The descriptor was closed just above and nothing has been opened since, so its number is
    // still free. An open in between could take the same number and hide the error.
    EXPECT_EQ(win_stat_descriptor(ends[0], &st), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(WinFiles, RenameReplacesTarget)
{
    write_file(at("new"), "new content");
    write_file(at("old"), "old content");
    ASSERT_EQ(win_rename_path(at("new").c_str(), at("old").c_str()), 0);
    EXPECT_EQ(read_file(at("old")), "new content");
    EXPECT_EQ(read_file(at("new")), "<missing>");

    // A read-only target is replaced all the same.
    write_file(at("next"), "next content");
    // The mark is on the target, not the source. Windows by itself denies replacing a read-only
    // file, so this is a case apart from the plain one above.
    set_read_only(at("old"));
    ASSERT_EQ(win_rename_path(at("next").c_str(), at("old").c_str()), 0);
    EXPECT_EQ(read_file(at("old")), "next content");

    // A file moves to a name that is free.
    ASSERT_EQ(win_rename_path(at("old").c_str(), at("free").c_str()), 0);
    EXPECT_EQ(read_file(at("free")), "next content");
}

TEST_F(WinFiles, RenameFailures)
{
    write_file(at("file"), "content");
    ASSERT_EQ(win_make_dir(at("dir").c_str(), 0777), 0);
    errno = 0;
    // A file must not replace a directory. The source is read afterwards to show that the failed
    // rename left it in place.
    EXPECT_EQ(win_rename_path(at("file").c_str(), at("dir").c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(read_file(at("file")), "content");

    errno = 0;
    EXPECT_EQ(win_rename_path(at("missing").c_str(), at("other").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(WinFiles, RemoveFile)
{
    write_file(at("file"), "x");
    set_read_only(at("file"));
    // DeleteFileW alone refuses a read-only file; the removal is expected to succeed all the same,
    // as on Unix.
    EXPECT_EQ(win_remove_file(at("file").c_str()), 0);
    EXPECT_EQ(read_file(at("file")), "<missing>");

    errno = 0;
    EXPECT_EQ(win_remove_file(at("file").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);

    ASSERT_EQ(win_make_dir(at("dir").c_str(), 0777), 0);
    errno = 0;
    // A directory is refused with an error of its own, not the general EACCES.
    EXPECT_EQ(win_remove_file(at("dir").c_str()), -1);
    EXPECT_EQ(errno, EISDIR);
}

TEST_F(WinFiles, Directories)
{
    ASSERT_EQ(win_make_dir(at("dir").c_str(), 0777), 0);
    errno = 0;
    EXPECT_EQ(win_make_dir(at("dir").c_str(), 0777), -1);
    EXPECT_EQ(errno, EEXIST);
    write_file(at("file"), "x");
    errno = 0;
    // The name is taken, whether by a file or by a directory, so the error is the same as above.
    EXPECT_EQ(win_make_dir(at("file").c_str(), 0777), -1);
    EXPECT_EQ(errno, EEXIST);

    write_file(at("dir/inside"), "x");
    errno = 0;
    // The refusal must leave the contents untouched, which the read below confirms. The same
    // directory can be removed once its one file is gone.
    EXPECT_EQ(win_remove_dir(at("dir").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(read_file(at("dir/inside")), "x");

    ASSERT_EQ(win_remove_file(at("dir/inside").c_str()), 0);
    EXPECT_EQ(win_remove_dir(at("dir").c_str()), 0);
    errno = 0;
    EXPECT_EQ(win_remove_dir(at("dir").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(WinFiles, CreateOverDirectoryIsDirectoryError)
{
    ASSERT_EQ(win_make_dir(at("dir").c_str(), 0777), 0);
    errno = 0;
    // Windows answers an attempt to open a directory as a file with "access denied", the same as
    // for missing rights. EISDIR is expected instead, so callers can tell the two apart.
    EXPECT_EQ(win_open_path(at("dir").c_str(), O_WRONLY | O_CREAT, 0666), -1);
    EXPECT_EQ(errno, EISDIR);
}

TEST_F(WinFiles, NullDevice)
{
    int fd = win_open_path(compat_null_device, O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // The device swallows the bytes but reports them all as written, and a read from it is at the
    // end of the file at once.
    EXPECT_EQ(win_write_capped(fd, "abc", 3), 3);
    char byte;
    EXPECT_EQ(_read(fd, &byte, 1), 0);
    _close(fd);

    FILE *stream = win_open_stream(compat_null_device, "w");
    ASSERT_NE(stream, nullptr);
    EXPECT_GE(fputs("abc", stream), 0);
    // The text may sit in the stream's buffer until now, so a failed write would show here and not
    // at fputs.
    EXPECT_EQ(fclose(stream), 0);
}

TEST_F(WinFiles, BytesStayUnchanged)
{
    // Opened without O_BINARY: compat_startup made binary the default, so
    // neither CR LF nor ^Z is touched.
    compat_startup();
    // The literal is split because "c" is a hexadecimal digit: written together, the escape would
    // be read as \x1ac. The content is 7 bytes: a, LF, b, CR, LF, ^Z and c.
    const char content[] = "a\nb\r\n\x1a" "c";
    int fd = win_open_path(at("file").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(win_write_capped(fd, content, sizeof(content) - 1), static_cast<long>(sizeof(content) - 1));
    _close(fd);
    EXPECT_EQ(read_file(at("file")), std::string(content));
    file_status st;
    ASSERT_EQ(win_stat_follow(at("file").c_str(), &st), 0);
    // In text mode each LF would be written as CR LF and the file would be longer than 7 bytes.
    // The size on disk shows this even if reading turned the bytes back.
    EXPECT_EQ(st.size, static_cast<int64_t>(sizeof(content) - 1));
}

// One call writes at most 31 MiB; the caller's loop writes the rest.
TEST_F(WinFiles, WritesAreCappedPerCall)
{
    // 31 * 1024 * 1024 = 32505856. The data is 4096 bytes longer, so the first call must stop
    // short at the cap and the second writes the 4096 that are left.
    const size_t cap = 32505856;
    std::string data(cap + 4096, 'w');
    data.back() = 'e';
    int fd = win_open_path(at("big").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(win_write_capped(fd, data.data(), data.size()), static_cast<long>(cap));
    EXPECT_EQ(win_write_capped(fd, data.data() + cap, data.size() - cap), 4096);
    _close(fd);
    file_status st;
    ASSERT_EQ(win_stat_follow(at("big").c_str(), &st), 0);
    EXPECT_EQ(st.size, static_cast<int64_t>(data.size()));
}

TEST_F(WinFiles, Utf8Names)
{
    // "h\u00e4st" in UTF-8 names the file whose UTF-16 name is the same text.
    std::string path = at("h\xc3\xa4st");
    write_file(path, "x");
    file_status st;
    EXPECT_EQ(win_stat_follow(path.c_str(), &st), 0);
    std::wstring wide_root;
    {
        wide_text w(root.c_str());
        wide_root = w.data;
    }
    // Asks Windows directly with the UTF-16 name. If the bytes had been taken for text in the
    // system's code page, the calls above would still agree with each other, but no file of this
    // name would exist.
    EXPECT_NE(GetFileAttributesW((wide_root + L"/h\u00e4st").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WinFiles, CurrentDirectory)
{
    char saved[MAX_PATH * 4];
    ASSERT_NE(win_current_dir(saved, sizeof(saved)), nullptr);
    wide_text wide_root(root.c_str());
    // The current directory belongs to the whole process, so it is saved above and put back at the
    // end.
    ASSERT_TRUE(SetCurrentDirectoryW(wide_root.data));

    char here[MAX_PATH * 4];
    ASSERT_NE(win_current_dir(here, sizeof(here)), nullptr);
    EXPECT_EQ(strchr(here, '\\'), nullptr) << here;
    // Three characters are a drive, its colon and a separator, so the result is a full path on a
    // drive.
    EXPECT_EQ(win_root_prefix_length(here), 3) << here;
    // Only the last parts are compared, because the two paths use different separators and Windows
    // may give the directories above in another form.
    EXPECT_STREQ(compat_path_last_part(here), compat_path_last_part(root.c_str()));

    char tiny[4];
    errno = 0;
    // Four bytes hold three characters and the closing zero, less than the path of the scratch
    // directory needs.
    EXPECT_EQ(win_current_dir(tiny, sizeof(tiny)), nullptr);
    EXPECT_EQ(errno, ERANGE);

    wide_text wide_saved(saved);
    // Windows does not remove a directory that is the current one of a process, so TearDown needs
    // this first.
    SetCurrentDirectoryW(wide_saved.data);
}

TEST_F(WinFiles, DirectoryListing)
{
    ASSERT_EQ(win_make_dir(at("sub").c_str(), 0777), 0);
    write_file(at("plain"), "x");
    write_file(at("h\xc3\xa4st"), "y");

    // Given with and without a trailing separator, the listing is the same.
    for (std::string path : {root, root + "/"}) {
        dir_stream *stream = win_dir_open(path.c_str());
        ASSERT_TRUE(stream) << path;
        // A map, because the order in which a directory lists its entries is not fixed.
        std::map<std::string, int> seen;
        errno = EINTR; // the end of the listing must leave this alone
        while (dir_entry *entry = win_dir_next_entry(stream))
            seen[entry->name] = entry->type;
        EXPECT_EQ(errno, EINTR);
        // Asking again after the end gives the end again, still without touching errno.
        EXPECT_EQ(win_dir_next_entry(stream), nullptr);
        EXPECT_EQ(errno, EINTR);
        EXPECT_EQ(win_dir_close(stream), 0);
        const std::map<std::string, int> expected = {
            {".", dir_type_directory},     {"..", dir_type_directory},
            {"sub", dir_type_directory},   {"plain", dir_type_other},
            {"h\xc3\xa4st", dir_type_other},
        };
        EXPECT_EQ(seen, expected) << path;
    }

    // An empty directory lists its two dot entries and ends.
    dir_stream *empty = win_dir_open(at("sub").c_str());
    ASSERT_TRUE(empty);
    int count = 0;
    // Counts the entries directly, since a map like the one above would hide a name listed twice.
    while (win_dir_next_entry(empty))
        count++;
    EXPECT_EQ(count, 2);
    win_dir_close(empty);

    struct row {
        std::string path;
        int error;
    };
    // A path that names a file is ENOTDIR, not an empty listing.
    const row failures[] = {{at("missing"), ENOENT}, {at("plain"), ENOTDIR}, {at("missing/deeper"), ENOENT}};
    for (const row &r : failures) {
        errno = 0;
        EXPECT_EQ(win_dir_open(r.path.c_str()), nullptr) << r.path;
        EXPECT_EQ(errno, r.error) << r.path;
    }
}

// Paths past the classic 260-character limit, given absolute and given
// relative to a current directory that takes them past it.
TEST_F(WinFiles, LongPaths)
{
    const std::string segment(48, 'p');
    char saved[MAX_PATH * 4];
    ASSERT_NE(win_current_dir(saved, sizeof(saved)), nullptr);
    wide_text wide_root(root.c_str());
    ASSERT_TRUE(SetCurrentDirectoryW(wide_root.data));

    for (bool absolute : {true, false}) {
        std::string top = absolute ? at("abs") : std::string("rel");
        std::string dir = top;
        ASSERT_EQ(win_make_dir(dir.c_str(), 0777), 0);
        // The length that counts is that of the full path, so the relative case adds that of root.
        // With a root of 60 characters, "rel" starts at 63 and each part adds 49, so five parts
        // give 308. Each directory is made before the next, as its parent must exist.
        while ((absolute ? dir.size() : root.size() + dir.size()) < 300) {
            dir += "/" + segment;
            ASSERT_EQ(win_make_dir(dir.c_str(), 0777), 0) << dir.size();
        }
        std::string file = dir + "/file.txt";
        write_file(file, "deep");
        EXPECT_EQ(read_file(file), "deep");
        file_status st{};
        ASSERT_EQ(win_stat_nofollow(file.c_str(), &st), 0);
        EXPECT_EQ(st.size, 4);
        EXPECT_EQ(st.mode & file_type_mask, file_type_regular);

        dir_stream *stream = win_dir_open(dir.c_str());
        ASSERT_TRUE(stream);
        std::map<std::string, int> seen;
        while (dir_entry *entry = win_dir_next_entry(stream))
            seen[entry->name] = entry->type;
        win_dir_close(stream);
        EXPECT_EQ(seen["file.txt"], dir_type_other);

        std::string moved = dir + "/moved.txt";
        ASSERT_EQ(win_rename_path(file.c_str(), moved.c_str()), 0);
        EXPECT_EQ(read_file(moved), "deep");
        // The old name must be gone, so the file was moved and not copied.
        EXPECT_EQ(win_stat_nofollow(file.c_str(), &st), -1);
        ASSERT_EQ(win_remove_file(moved.c_str()), 0);
        while (dir.size() >= top.size()) {
            ASSERT_EQ(win_remove_dir(dir.c_str()), 0) << dir.size();
            // Takes off the last part, so the deepest directory goes first: "rel/ppp" becomes
            // "rel". After the top itself has been removed the size becomes 0, which ends the
            // loop.
            dir.resize(dir.size() > top.size() ? dir.rfind('/') : 0);
        }
        // The system itself sees nothing left.
        wide_path gone(at(absolute ? "abs" : "rel").c_str());
        // Asked through the absolute path in both cases, also for the directory made by a relative
        // one.
        EXPECT_EQ(GetFileAttributesW(gone.data), INVALID_FILE_ATTRIBUTES);
    }

    wide_text wide_saved(saved);
    SetCurrentDirectoryW(wide_saved.data);
}

// With no answering program and no console to ask on, a removal that
// another program blocks gives up after its retries, whatever waits on
// standard input.
TEST_F(WinFiles, TheRetryQuestionIsOnlyPutOnAConsole)
{
    write_file(at("held"), "kept");
    wide_path wide(at("held").c_str());
    // The handle lets others read the file but not delete it, so a removal fails for as long as it
    // is open.
    HANDLE held = CreateFileW(wide.data, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    int input[2], output[2];
    ASSERT_EQ(win_pipe_pair(input), 0);
    ASSERT_EQ(win_pipe_pair(output), 0);
    // Answers that would agree to a retry wait on the child's input; the child must not take them.
    // The write end is closed next, so a child that did read would come to an end and not hang.
    ASSERT_EQ(win_write_capped(input[1], "y\ny\nyes\n", 9), 9);
    _close(input[1]);

    std::string request = std::string(remove_variable) + "=" + at("held");
    // The bare name takes VOK_ASK_YESNO out of the child's environment, so an answering program
    // set up on the developer's machine is not asked.
    const char *changes[] = {request.c_str(), "VOK_ASK_YESNO", nullptr};
    char **environment = win_env_array_build(changes);
    char *self = compat_program_path("vok_platform_tests.exe");
    const char *argv[] = {self, nullptr};
    DWORD started = GetTickCount();
    // Standard output and error share one pipe, so a question put on either would be seen below.
    int process = win_create_process(self, argv, environment, nullptr, 0, input[0], output[1], output[1]);
    free(self);
    win_env_array_free(environment);
    _close(input[0]);
    // With the parent's copy open, the read below would wait for ever when the child has written
    // nothing.
    _close(output[1]);
    ASSERT_NE(process, -1);
    int exit_code = -1, signal_number = -1;
    ASSERT_EQ(win_wait_process(process, &exit_code, &signal_number), process);
    EXPECT_EQ(exit_code, 0) << "1: removed while held, 2: another error";
    // Both values are unsigned, so the difference stays right even if the tick count wraps round
    // to 0 in between.
    EXPECT_LT(GetTickCount() - started, 5000u);
    // Nothing was asked.
    char said[256];
    // 0 is the end of the pipe with nothing written. A failed read gives -1, which must not be
    // used as a length in the message.
    int count = _read(output[0], said, sizeof(said));
    EXPECT_EQ(count, 0) << std::string(said, count > 0 ? static_cast<size_t>(count) : 0);
    _close(output[0]);
    CloseHandle(held);
    EXPECT_EQ(read_file(at("held")), "kept");
}

TEST_F(WinFiles, HardLinks)
{
    write_file(at("first"), "shared");
    ASSERT_EQ(win_make_hard_link(at("first").c_str(), at("second").c_str()), 0);
    EXPECT_EQ(read_file(at("second")), "shared");
    // One file under two names: a change through one shows through the other.
    write_file(at("second"), "changed");
    EXPECT_EQ(read_file(at("first")), "changed");
    // Removing one name leaves the file, which lives on until its last name is gone.
    ASSERT_EQ(win_remove_file(at("first").c_str()), 0);
    EXPECT_EQ(read_file(at("second")), "changed");

    struct row {
        const char *existing, *created;
        int error;
    };
    write_file(at("taken"), "x");
    // Unlike a rename, a link does not replace a name that is taken; the read at the end shows
    // that the file there was not changed.
    const row failures[] = {
        {"second", "taken", EEXIST},
        {"missing", "new", ENOENT},
        {"second", "no-dir/new", ENOENT},
    };
    for (const row &r : failures) {
        errno = 0;
        EXPECT_EQ(win_make_hard_link(at(r.existing).c_str(), at(r.created).c_str()), -1) << r.created;
        EXPECT_EQ(errno, r.error) << r.created;
    }
    EXPECT_EQ(read_file(at("taken")), "x");
}

TEST_F(WinFiles, FileTimes)
{
    write_file(at("file"), "x");
    write_file(at("locked"), "y");
    set_read_only(at("locked"));
    // 2001-09-09 01:46:40 and 2033-05-18 03:33:20 UTC: before and after the
    // 32-bit limit of the older runtime calls.
    const int64_t times[][2] = {{1000000000, 1000000100}, {2000000000, 2000000000}};
    // The read-only file goes through the same steps, since its mark must not keep the times from
    // being set.
    for (const char *name : {"file", "locked"}) {
        for (const auto &t : times) {
            // Access time first, then modification time. The first pair differs by 100 seconds, so
            // two swapped values would be noticed.
            ASSERT_EQ(win_set_file_times(at(name).c_str(), t[0], t[1]), 0) << name << " " << errno;
            file_status st;
            ASSERT_EQ(win_stat_follow(at(name).c_str(), &st), 0);
            EXPECT_EQ(st.access_time, t[0]) << name;
            EXPECT_EQ(st.modification_time, t[1]) << name;
        }
    }
    // The read-only mark is back once the times are set.
    file_status st;
    ASSERT_EQ(win_stat_follow(at("locked").c_str(), &st), 0);
    EXPECT_EQ(st.mode, 0x8100u);

    errno = 0;
    EXPECT_EQ(win_set_file_times(at("missing").c_str(), 1, 1), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(WinFiles, TemporaryFiles)
{
    // Two copies of one template, because each call writes the chosen name over the X's in the
    // string it is given.
    std::string first = at("tmp-XXXXXX"), second = first;
    int a = win_make_temp_file(&first[0]);
    int b = win_make_temp_file(&second[0]);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    for (const std::string &name : {first, second}) {
        // The X's are replaced one for one, so the length stays and the caller's buffer is always
        // large enough.
        EXPECT_EQ(name.size(), at("tmp-XXXXXX").size());
        EXPECT_EQ(name.find("XXXXXX"), std::string::npos) << name;
        file_status st;
        ASSERT_EQ(win_stat_follow(name.c_str(), &st), 0) << name;
        EXPECT_EQ(st.mode, 0x8180u);
        EXPECT_EQ(st.size, 0);
    }
    // Opened for reading and writing.
    EXPECT_EQ(win_write_capped(a, "abc", 3), 3);
    // The write left the position at 3, where a read would find the end of the file.
    ASSERT_EQ(_lseeki64(a, 0, SEEK_SET), 0);
    char back[4] = {0};
    EXPECT_EQ(_read(a, back, 3), 3);
    EXPECT_STREQ(back, "abc");
    _close(a);
    _close(b);

    // Exactly six X's must end the name: the first has five, the second has a letter after them,
    // the third only one.
    for (const char *bad : {"tmp-XXXXX", "tmp-XXXXXXy", "X"}) {
        std::string name = at(bad);
        errno = 0;
        EXPECT_EQ(win_make_temp_file(&name[0]), -1) << bad;
        EXPECT_EQ(errno, EINVAL) << bad;
    }
    std::string missing_dir = at("no-dir/tmp-XXXXXX");
    errno = 0;
    EXPECT_EQ(win_make_temp_file(&missing_dir[0]), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(WinFiles, DotFilesAreHiddenWhenAsked)
{
    auto hidden = [](const std::string &path) {
        wide_path wide(path.c_str());
        // Reads the attributes from Windows directly, so the result does not depend on the code
        // under test.
        DWORD attributes = GetFileAttributesW(wide.data);
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << path;
        return (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    };
    // The setting handed in as the program's start-up hands it in.
    int setting = 0;
    // Hands over the address, not the value, so the later assignments to setting take effect
    // without another call. The destructor takes it back on every way out, a skip or a failed
    // ASSERT included, before setting itself goes out of scope.
    struct handed_in {
        explicit handed_in(const int *mode) { compat_use_hidden_files_setting(mode); }
        ~handed_in() { compat_use_hidden_files_setting(nullptr); }
    } hand_in(&setting);
    // Made while the setting is 0, so a mark found on it can only come from the system, and the
    // checks below would then prove nothing.
    write_file(at(".probe"), "");
    if (hidden(at(".probe")))
        GTEST_SKIP() << "the system marks every dot-file hidden by its name";
    // 0 never, 1 every dot-file, 2 only the repository directory (not here).
    for (int mode : {0, 1, 2}) {
        setting = mode;
        std::string dir = at(("m" + std::to_string(mode)).c_str());
        ASSERT_EQ(win_make_dir(dir.c_str(), 0777), 0);
        // A directory, a file opened by descriptor and one opened as a stream: each way of
        // creating a dot-name has to follow the setting.
        ASSERT_EQ(win_make_dir((dir + "/.dir").c_str(), 0777), 0);
        int fd = win_open_path((dir + "/.opened").c_str(), O_WRONLY | O_CREAT, 0666);
        ASSERT_GE(fd, 0);
        _close(fd);
        FILE *stream = win_open_stream((dir + "/.streamed").c_str(), "w");
        ASSERT_NE(stream, nullptr);
        fclose(stream);
        write_file(dir + "/plain", "x");
        for (const char *name : {"/.dir", "/.opened", "/.streamed"})
            EXPECT_EQ(hidden(dir + name), mode == 1) << mode << name;
        EXPECT_FALSE(hidden(dir + "/plain")) << mode;
    }

    // A file that exists is left as it is, and a hidden one can be written
    // anew, truncated, through either call.
    setting = 1;
    write_file(at(".kept"), "first");
    ASSERT_TRUE(hidden(at(".kept")));
    // Windows denies creating a file anew over a hidden one unless the hidden attribute is asked
    // for as well, so a simple truncating open would fail here.
    write_file(at(".kept"), "again");
    EXPECT_EQ(read_file(at(".kept")), "again");
    setting = 0;
    FILE *stream = win_open_stream(at(".kept").c_str(), "w");
    ASSERT_NE(stream, nullptr);
    fputs("third", stream);
    fclose(stream);
    EXPECT_EQ(read_file(at(".kept")), "third");
    // The setting was 0 for the last write, yet the mark stays: it is given at creation and not
    // taken off later.
    EXPECT_TRUE(hidden(at(".kept")));

    // The mark can also be set on its own, on a file of any name.
    write_file(at("shown"), "x");
    ASSERT_FALSE(hidden(at("shown")));
    EXPECT_EQ(compat_hides_by_mark(), 1);
    // Works with the setting at 0 and on a name without a dot, so it depends on neither.
    EXPECT_EQ(compat_mark_hidden(at("shown").c_str()), 0);
    EXPECT_TRUE(hidden(at("shown")));
    errno = 0;
    EXPECT_EQ(compat_mark_hidden(at("missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(WinFiles, SymbolicLinkReparsePoints)
{
    write_file(at("target"), "pointed at");
    wide_path link(at("link").c_str());
    wide_path target(at("target").c_str());
    // The unprivileged flag (2) where the system knows it.
    if (!CreateSymbolicLinkW(link.data, target.data, 2) &&
        !CreateSymbolicLinkW(link.data, target.data, 0))
        GTEST_SKIP() << "the system makes no symbolic links here (error " << GetLastError() << ")";
    // Wine makes a link of its own kind that it shows neither as a reparse
    // point nor as the file it points at.
    DWORD attributes = GetFileAttributesW(link.data);
    // The test needs a link that the system shows as a reparse point; without one the two status
    // calls would have nothing to tell apart.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "the system does not show the link it made as a reparse point";
    file_status st;
    // Without following, the status is that of the link itself; with following, that of the file
    // behind it, whose size is the 10 bytes of "pointed at".
    ASSERT_EQ(win_stat_nofollow(at("link").c_str(), &st), 0) << errno;
    EXPECT_EQ(st.mode & file_type_mask, file_type_symlink);
    errno = 0;
    EXPECT_EQ(win_stat_follow(at("link").c_str(), &st), 0);
    EXPECT_EQ(st.mode & file_type_mask, file_type_regular);
    EXPECT_EQ(st.size, 10);
}

TEST_F(WinFiles, PositionedReadLeavesThePosition)
{
    write_file(at("file"), "0123456789");
    int fd = win_open_path(at("file").c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    // Starts at 3, so that both a reset to 0 and a position moved on by the read would be noticed.
    ASSERT_EQ(_lseeki64(fd, 3, SEEK_SET), 3);
    struct row {
        uint64_t offset;
        size_t count;
        const char *bytes;
    };
    // At offset 6 only 4 of the 10 bytes asked for are left, so the read is short. At the end (10)
    // and beyond it (50) the result is 0 bytes, not an error.
    const row rows[] = {{0, 4, "0123"}, {6, 10, "6789"}, {10, 4, ""}, {50, 4, ""}};
    for (const row &r : rows) {
        // Filled with zeros and longer than the file, so whatever is read ends in a zero and can
        // be compared as a string.
        char buffer[16] = {0};
        EXPECT_EQ(win_read_at_offset(fd, buffer, r.count, r.offset), static_cast<long>(strlen(r.bytes)))
            << r.offset;
        EXPECT_STREQ(buffer, r.bytes) << r.offset;
        // Moving by 0 from the current position changes nothing and returns where the descriptor
        // stands.
        EXPECT_EQ(_lseeki64(fd, 0, SEEK_CUR), 3) << r.offset;
    }
    _close(fd);
}

} // namespace
