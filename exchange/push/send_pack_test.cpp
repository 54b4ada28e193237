/*
 * Feeds hand-built status reports to push_read_report through a pipe and compares the return
 * value, the statuses and the reason texts with a table. Each case starts from a fresh list of
 * three entries waiting for a report, so no verdict carries over to the next. The return value is
 * checked apart from the statuses, because an entry that is never reported stays waiting while the
 * result can still be 0.
 */
#include "exchange/push/send_pack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "exchange/push/push_match.h"

namespace {

// The four hex digits count themselves: the 10 bytes of "unpack ok\n" give 14, so that packet
// starts with 000e.
std::string packet(const std::string &payload)
{
    char length[8];
    snprintf(length, sizeof(length), "%04zx", payload.size() + 4);
    return length + payload;
}

struct report_case {
    const char *label;
    std::vector<std::string> lines; // payloads before the flush
    int expected_result;
    // push_status values in list order: 1 is ok, 5 is rejected by the other side, 6 is still
    // waiting for a report.
    std::vector<int> statuses;      // of a, b, c
    // A null entry means that status_text must not have been set at all.
    std::vector<const char *> texts;
};

TEST(PushReadReport, TableOfReports)
{
    const report_case cases[] = {
        {"all ok in order", {"unpack ok\n", "ok refs/heads/a\n", "ok refs/heads/b\n", "ok refs/heads/c\n"},
         0, {1, 1, 1}, {nullptr, nullptr, nullptr}},
        {"out of order and without line feeds", {"unpack ok\n", "ok refs/heads/c", "ok refs/heads/a", "ok refs/heads/b"},
         0, {1, 1, 1}, {nullptr, nullptr, nullptr}},
        {"a refusal keeps its reason", {"unpack ok\n", "ok refs/heads/a\n", "no refs/heads/b hook said no\n", "ok refs/heads/c\n"},
         -1, {1, 5, 1}, {nullptr, "hook said no", nullptr}},
        {"an unpack failure fails the push, lines still read", {"unpack missing objects\n", "no refs/heads/a bad pack\n"},
         -1, {5, 6, 6}, {"bad pack", nullptr, nullptr}},
        {"a reference never reported stays waiting", {"unpack ok\n", "ok refs/heads/a\n"},
         0, {1, 6, 6}, {nullptr, nullptr, nullptr}},
        {"an unknown name is only warned about", {"unpack ok\n", "ok refs/heads/zz\n", "ok refs/heads/a\n"},
         0, {1, 6, 6}, {nullptr, nullptr, nullptr}},
        {"a reference reported twice keeps its first verdict", {"unpack ok\n", "ok refs/heads/a\n", "no refs/heads/a late\n"},
         0, {1, 6, 6}, {nullptr, nullptr, nullptr}},
        {"no unpack line", {"hello there\n"}, -1, {6, 6, 6}, {nullptr, nullptr, nullptr}},
        {"a line of neither kind", {"unpack ok\n", "zz refs/heads/a\n"}, -1, {6, 6, 6}, {nullptr, nullptr, nullptr}},
        {"control bytes in a reason are masked", {"unpack ok\n", "no refs/heads/a bad\x1b[2Jtext\n"},
         -1, {5, 6, 6}, {"bad?[2Jtext", nullptr, nullptr}},
    };
    for (const report_case &test : cases) {
        remote_ref *a = remote_ref_make("refs/heads/a");
        a->next = remote_ref_make("refs/heads/b");
        a->next->next = remote_ref_make("refs/heads/c");
        for (remote_ref *ref = a; ref; ref = ref->next)
            ref->push_status = push_status_expecting_report;
        std::string stream;
        for (const std::string &line : test.lines)
            stream += packet(line);
        // The zero length is the flush that ends the reading loop; the cases that fail on a
        // malformed line return before reaching it.
        stream += "0000";
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
        // The whole report is written before anything is read, so it has to fit in the pipe's
        // buffer. Closing the write end keeps a read past the data from blocking.
        close(ends[1]);
        EXPECT_EQ(push_read_report(ends[0], a), test.expected_result) << test.label;
        close(ends[0]);
        int i = 0;
        for (remote_ref *ref = a; ref; ref = ref->next, i++) {
            EXPECT_EQ(ref->push_status, test.statuses[i]) << test.label << ": " << ref->name;
            if (test.texts[i])
                EXPECT_STREQ(ref->status_text, test.texts[i]) << test.label;
            else
                EXPECT_EQ(ref->status_text, nullptr) << test.label;
        }
        remote_ref_free_list(a);
    }
}

} // namespace
