/*
 * Runs recv_parse_deny_mode over a table of configuration values and compares the treatment each
 * one selects.
 */
#include "exchange/receive/receive_pack.h"

#include <gtest/gtest.h>

TEST(RecvDenyMode, WordsAnyCaseThenBooleans)
{
    struct {
        const char *value;
        int mode;
    } cases[] = {
        {"ignore", recv_deny_ignore},
        {"WARN", recv_deny_warn},
        {"Refuse", recv_deny_refuse},
        {"detach", recv_deny_detach},
        {"update-worktree", recv_deny_update_tree},
        {"true", recv_deny_refuse},
        {"yes", recv_deny_refuse},
        {nullptr, recv_deny_refuse}, // a key without a value is true
        {"false", recv_deny_ignore},
        {"", recv_deny_ignore},
        {"sometimes", -1},
    };
    // A failure names the value that caused it; null is shown as "(none)", because a null
    // character pointer must not be streamed.
    for (const auto &c : cases)
        EXPECT_EQ(recv_parse_deny_mode("receive.denycurrentbranch", c.value), c.mode)
            << (c.value ? c.value : "(none)");
}
