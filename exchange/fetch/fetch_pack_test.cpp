/*
 * Feeds hand-made packet lines through a pipe to the acknowledgement reader and checks the kind
 * and id it returns, or the exit code and message when it gives up. The last test instead fills
 * the process-wide graft table and compares the request text built from it.
 */
#include "exchange/fetch/fetch_pack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "objects/commit/commit.h"
#include "objects/records/record_test_support.h"

namespace {

// The four hex digits count themselves, so "NAK\n" goes out as "0008NAK\n". Nothing reads until
// this returns, so the payload must fit the pipe's buffer. The caller closes the returned read
// end.
int descriptor_with(const std::string &payload)
{
    char length[5];
    snprintf(length, sizeof(length), "%04zx", payload.size() + 4);
    std::string bytes = length + payload;
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    close(fds[1]);
    return fds[0];
}

} // namespace

TEST(FetchPackAck, KindsOfAcknowledgement)
{
    const std::string id(40, 'e');
    struct ack_case {
        std::string line;
        int kind;
    };
    const ack_case cases[] = {
        {"NAK\n", 0},
        {"NAK", 0},
        {"ACK " + id + "\n", 1},
        {"ACK " + id + " continue\n", 2},
        {"ACK " + id + " common\n", 3},
        {"ACK " + id + " ready\n", 4},
        {"ACK " + id + " unknown-word\n", 1},
    };
    for (const ack_case &c : cases) {
        int fd = descriptor_with(c.line);
        content_id got{};
        EXPECT_EQ(fetch_pack_read_ack(fd, &got), c.kind) << c.line;
        if (c.kind) {
            // Forty 'e' digits give twenty 0xee bytes; checking the last one shows the id was
            // parsed to its end.
            EXPECT_EQ(got.hash[19], 0xee);
        }
        close(fd);
    }
}

TEST(FetchPackAck, AnythingElseIsFatal)
{
    for (const std::string line : {"NAKED\n", "ACK 1234\n", "ACK\n"}) {
        int fd = descriptor_with(line);
        content_id got{};
        // The exit happens in a child process, so this process still has its own descriptor to
        // close.
        EXPECT_EXIT(fetch_pack_read_ack(fd, &got), testing::ExitedWithCode(128), "expected ACK/NAK")
            << line;
        close(fd);
    }
    int refused = descriptor_with("ERR not our reference\n");
    content_id none{};
    EXPECT_EXIT(fetch_pack_read_ack(refused, &none), testing::ExitedWithCode(128),
                "remote error: not our reference");
    close(refused);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Written raw because descriptor_with adds four to the length and so cannot produce a flush
    // packet.
    ASSERT_EQ(write(fds[1], "0000", 4), 4);
    close(fds[1]);
    content_id got{};
    EXPECT_EXIT(fetch_pack_read_ack(fds[0], &got), testing::ExitedWithCode(128), "flush");
    close(fds[0]);
}

TEST(FetchPackRequest, ShallowMarkersBecomeShallowPacketLines)
{
    // A shallow marker gives a packet line; a graft with parents none.
    content_id marker = record_test::label_id("request shallow marker");
    content_id grafted = record_test::label_id("request grafted");
    // A parent count of -1 marks a shallow commit, while 0 below is a graft without parents.
    commit_graft_insert(commit_graft_new(marker, -1), 0);
    commit_graft_insert(commit_graft_new(grafted, 0), 0);
    text_buf request;
    tbuf_scope release(request);
    EXPECT_EQ(fetch_pack_append_shallow_lines(&request), 1);
    // Hex 0035 is 53: 4 for the length, 8 for "shallow ", 40 for the id and 1 for the newline.
    EXPECT_EQ(std::string(request.data), "0035shallow " + record_test::hex(marker) + "\n");
    for (const content_id &id : {marker, grafted}) {
        // Looked up before removal, since the entry must still be freed once the table no longer
        // leads to it.
        graft_entry *graft = commit_graft_lookup(id);
        commit_graft_remove(id);
        free(graft);
    }
}
