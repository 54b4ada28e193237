// Running an all-or-nothing writer with each of its file calls failing in
// turn, and checking that it kept its promise.
//
// A writer_case names the directory whose files the writer may change, a
// routine that puts the case's starting files there, and the writer. The
// loop first runs the writer with every call counted, to learn how many
// calls of each kind it makes and what a successful run leaves; then, for
// every kind and every n up to that count, it starts again from the
// starting files and runs the writer with the n-th call of that kind
// failing (a write also once as a short write followed by a failing one).
// Each run happens in a child process, so that a writer whose failures are
// fatal can die and one that returns leaves the test's own state alone.
// The promise checked after each run: a writer that returns success leaves
// exactly the files of the successful run; one that returns an error, or
// dies with the fatal status 128 (its exit clean-ups having run), leaves
// exactly the starting files - no lock, no temporary file, no half-written
// target. When the failed call is a removal, the file it named may stay
// when it is a new one (a lock, a temporary file), and a writer that
// reports the failure may also have made the rest of its change, the file
// that was to go (if any) staying as it was. Only regular files and
// symbolic links are compared, by content; directories, modes and times
// are not. Test code only; requires GoogleTest, the child processes and
// whole-file helpers of base/testing and platform/fault_injection.h.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/output/output.h"
#include "base/testing/child_process.h"
#include "base/testing/file_text.h"
#include "platform/fault_injection.h"

// Leak detection, when the program is built with it, would otherwise judge
// the allocations that a child abandons when a fatal report ends it.
extern "C" void __lsan_disable() __attribute__((weak));

namespace fault_loop {

// The files below a directory: relative path to "file:" and the content, or
// "link:" and the link's target.
using file_listing = std::map<std::string, std::string>;

inline file_listing list_files(const std::string &root)
{
    namespace fs = std::filesystem;
    file_listing files;
    std::error_code error;
    if (!fs::exists(root, error))
        return files;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path &path = it->path();
        std::string name = fs::relative(path, root).generic_string();
        if (it->is_symlink()) {
            files[name] = "link:" + fs::read_symlink(path).string();
        } else if (it->is_regular_file()) {
            files[name] = "file:" + test_support::read_file(path);
        }
    }
    return files;
}

// The differences of actual from expected, one line per path: "+" a file
// that should not be there, "-" one that is missing, "~" one whose content
// differs. Empty when they agree.
inline std::string describe_differences(const file_listing &expected, const file_listing &actual)
{
    std::string lines;
    for (const auto &[name, content] : actual) {
        auto found = expected.find(name);
        if (found == expected.end())
            lines += "  + " + name + "\n";
        else if (found->second != content)
            lines += "  ~ " + name + "\n";
    }
    for (const auto &[name, content] : expected)
        if (!actual.count(name))
            lines += "  - " + name + "\n";
    return lines;
}

// Writes the listed files below root, making their directories.
inline void restore_files(const std::string &root, const file_listing &files)
{
    namespace fs = std::filesystem;
    for (const auto &[name, content] : files) {
        fs::path path = fs::path(root) / name;
        fs::create_directories(path.parent_path());
        if (content.rfind("link:", 0) == 0)
            fs::create_symlink(content.substr(5), path);
        else
            test_support::write_file(path, content.substr(5));
    }
}

struct writer_case {
    std::string root;              // the directory compared
    std::function<void()> prepare; // puts the starting files below root (emptied first)
    std::function<int()> write;    // the writer: 0 on success; may end by a fatal report
    std::vector<std::string> records; // files it keeps as a record either way: not compared
};

// The files below the case's root, its record files left out.
inline file_listing list_compared(const writer_case &c)
{
    file_listing files = list_files(c.root);
    for (const std::string &name : c.records)
        files.erase(name);
    return files;
}

// How a run in a child process ended.
struct child_run {
    int status = -1;         // exit status, or -1 when a signal ended it
    int signal_number = 0;
    bool fired = false;      // the armed failure happened
    std::string failed_path; // what the failed call named
    int counts[fault_kind_count] = {};
    std::string errors;      // what the child printed on standard error
};

constexpr int status_returned_success = 0;
constexpr int status_returned_error = 1;
constexpr int status_fatal = 128;

// The child's report ends its standard output: this word, whether the
// armed failure happened, the count of each kind of call, and the path the
// failed call named.
constexpr char report_word[] = "fault report:";

inline void send_report()
{
    std::string line = std::string("\n") + report_word + " " + std::to_string(fault_has_fired());
    for (int kind = 0; kind < fault_kind_count; kind++)
        line += " " + std::to_string(fault_call_count(static_cast<fault_kind>(kind)));
    line += " " + std::string(fault_failed_path()) + "\n";
    // What the writer left in the output buffer goes out before the report,
    // with the rule no longer armed: the report is not the writer's.
    fault_disarm();
    out_flush();
    fflush(stdout);
    if (write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(3);
}

// Runs the writer in a child process (base/testing/child_process.h) with the
// rule armed. When the writer returns, the child ends at once, without the
// clean-ups that run at exit, so that the files are seen as the writer left
// them; a fatal report ends it through them, and the report is sent after
// them.
inline child_run run_in_child(const writer_case &c, const fault_rule &rule)
{
    test_support::child_result result = test_support::run_in_child([&] {
        if (__lsan_disable)
            __lsan_disable();
        atexit(send_report);
        fault_arm(rule);
        int written = c.write();
        send_report();
        _exit(written == 0 ? status_returned_success : status_returned_error);
    });
    child_run run;
    run.status = result.status;
    run.signal_number = result.signal;
    run.errors = result.errors;
    size_t at = result.output.rfind(std::string("\n") + report_word + " ");
    if (at == std::string::npos)
        return run;
    std::istringstream report(result.output.substr(at + strlen(report_word) + 2));
    int fired = 0;
    int counts[fault_kind_count] = {};
    report >> fired;
    for (int &count : counts)
        report >> count;
    if (!report)
        return run;
    report.get();
    std::getline(report, run.failed_path);
    run.fired = fired != 0;
    for (int kind = 0; kind < fault_kind_count; kind++)
        run.counts[kind] = counts[kind];
    return run;
}

inline void start_fresh(const writer_case &c)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(c.root, error))
        for (const auto &entry : fs::directory_iterator(c.root))
            fs::remove_all(entry.path());
    fs::create_directories(c.root, error);
    c.prepare();
}

// The error number each kind of call fails with.
inline int error_for(fault_kind kind)
{
    return kind == fault_write ? ENOSPC : EIO;
}

inline std::string describe_rule(const fault_rule &rule)
{
    std::string text = std::string(rule.short_write ? "a short " : "") +
                       fault_kind_names[rule.kind] + " call #" + std::to_string(rule.nth) +
                       " failing with " + strerror(rule.error);
    return text;
}

// Runs the whole loop for the case; every broken promise is a test failure.
inline void check_all_faults(const writer_case &c)
{
    start_fresh(c);
    const file_listing before = list_compared(c);
    child_run counted = run_in_child(c, fault_rule{fault_open, 0, 0, false});
    ASSERT_EQ(counted.status, status_returned_success)
        << "the writer fails without an injected failure:\n" << counted.errors;
    const file_listing after = list_compared(c);

    for (int kind_number = 0; kind_number < fault_kind_count; kind_number++) {
        auto kind = static_cast<fault_kind>(kind_number);
        for (int nth = 1; nth <= counted.counts[kind]; nth++) {
            for (bool short_write : {false, true}) {
                if (short_write && kind != fault_write)
                    continue;
                fault_rule rule{kind, nth, error_for(kind), short_write};
                start_fresh(c);
                child_run run = run_in_child(c, rule);
                std::string what = describe_rule(rule);
                if (run.status != status_returned_success && run.status != status_returned_error &&
                    run.status != status_fatal) {
                    ADD_FAILURE() << "with " << what << " the writer ended with status "
                                  << run.status << " (signal " << run.signal_number << "):\n"
                                  << run.errors;
                    continue;
                }
                bool succeeded = run.status == status_returned_success;
                file_listing actual = list_compared(c);
                file_listing expected = succeeded ? after : before;
                if (kind == fault_remove && run.fired) {
                    std::error_code error;
                    std::string leftover =
                        std::filesystem::relative(run.failed_path, c.root, error).generic_string();
                    // A new file whose removal failed cannot be helped.
                    if (!error && !before.count(leftover) && !after.count(leftover))
                        actual.erase(leftover);
                    // A reported failure to remove may also come after the
                    // rest of the change was made; an old file that was to
                    // go then stays as it was.
                    if (!error && !succeeded && !after.count(leftover) && actual != expected) {
                        file_listing kept = after;
                        if (before.count(leftover))
                            kept[leftover] = before.at(leftover);
                        if (actual == kept)
                            expected = kept;
                    }
                }
                std::string differences = describe_differences(expected, actual);
                EXPECT_EQ(differences, "")
                    << "with " << what << " the writer "
                    << (succeeded                          ? "returned success"
                        : run.status == status_returned_error ? "returned an error"
                                                               : "died with status 128")
                    << ", but the files differ from "
                    << (succeeded ? "those of a successful run" : "the starting files") << ":\n"
                    << differences << "what it printed:\n"
                    << run.errors;
            }
        }
    }
}

} // namespace fault_loop
