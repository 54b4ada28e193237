// Tests of the environment arrays handed to children: a copy of the
// current environment with a list of changes applied in order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/report/memory.h"
#include "platform/platform.h"

namespace {

const char prefix[] = "VOK_ENVTEST_";

// The entries of the array whose names begin with the prefix, in order.
std::vector<std::string> own_entries(char **array)
{
    std::vector<std::string> found;
    for (char **entry = array; *entry; entry++)
        if (!strncmp(*entry, prefix, strlen(prefix)))
            found.push_back(*entry);
    return found;
}

size_t entry_count(char **array)
{
    size_t count = 0;
    while (array[count])
        count++;
    return count;
}

} // namespace

TEST(EnvArray, ChangesApplyInOrderToACopyOfTheEnvironment)
{
    compat_putenv(mem_dup_text("VOK_ENVTEST_KEPT=old"));
    compat_putenv(mem_dup_text("VOK_ENVTEST_GONE=bye"));
    const std::vector<std::string> before = {"VOK_ENVTEST_KEPT=old", "VOK_ENVTEST_GONE=bye"};
    struct {
        std::vector<const char *> changes;
        std::vector<std::string> expected; // the prefixed entries afterwards
    } cases[] = {
        {{}, before},
        {{"VOK_ENVTEST_NEW=1"},
         {"VOK_ENVTEST_KEPT=old", "VOK_ENVTEST_GONE=bye", "VOK_ENVTEST_NEW=1"}},
        {{"VOK_ENVTEST_KEPT=new"}, {"VOK_ENVTEST_KEPT=new", "VOK_ENVTEST_GONE=bye"}},
        {{"VOK_ENVTEST_KEPT=a=b"}, {"VOK_ENVTEST_KEPT=a=b", "VOK_ENVTEST_GONE=bye"}},
        {{"VOK_ENVTEST_GONE"}, {"VOK_ENVTEST_KEPT=old"}},
        {{"VOK_ENVTEST_GONE", "VOK_ENVTEST_GONE=back"},
         {"VOK_ENVTEST_KEPT=old", "VOK_ENVTEST_GONE=back"}},
        {{"VOK_ENVTEST_NEW=1", "VOK_ENVTEST_NEW"}, before},
        {{"VOK_ENVTEST_MISSING"}, before},
        // A name that is the start of another is a different variable.
        {{"VOK_ENVTEST_KEP=x", "VOK_ENVTEST_KEP"}, before},
        {{"VOK_ENVTEST_KEP=x"},
         {"VOK_ENVTEST_KEPT=old", "VOK_ENVTEST_GONE=bye", "VOK_ENVTEST_KEP=x"}},
        {{"VOK_ENVTEST_KEPT=", "VOK_ENVTEST_GONE"}, {"VOK_ENVTEST_KEPT="}},
    };
    char **plain = win_env_array_build(nullptr);
    size_t plain_count = entry_count(plain);
    EXPECT_EQ(own_entries(plain), before);
    win_env_array_free(plain);
    for (const auto &c : cases) {
        std::vector<const char *> changes = c.changes;
        changes.push_back(nullptr);
        char **array = win_env_array_build(changes.data());
        std::string shown;
        for (const char *change : c.changes)
            shown += std::string(change) + " ";
        EXPECT_EQ(own_entries(array), c.expected) << shown;
        // Nothing else is added or lost.
        EXPECT_EQ(entry_count(array) - c.expected.size(), plain_count - before.size()) << shown;
        win_env_array_free(array);
    }
    // The process's own environment is left as it was.
    char **after = win_env_array_build(nullptr);
    EXPECT_EQ(own_entries(after), before);
    win_env_array_free(after);
}
