/*
 * Runs nested_url_resolve over two tables of URL and base pairs: in one the result must equal an
 * expected text, in the other it must be a refusal. Both go through the resolve helper, which
 * folds the two outcomes into one string, so an unexpected refusal in the first table shows its
 * reason in the failure message. Each row stands alone.
 */
#include "exchange/clone/nested_url.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// The resolved URL, or "refused: " and the reason.
std::string resolve(const char *url, const char *base)
{
    const char *reason = nullptr;
    char *made = nested_url_resolve(url, base, &reason);
    if (!made)
        return std::string("refused: ") + reason;
    std::string result = made;
    free(made);
    return result;
}

TEST(NestedUrl, RelativeUrlsFollowTheBase)
{
    struct row {
        const char *url, *base, *expected;
    };
    // ".././../lib" against "/srv/deep/super": the first "../" leaves "/srv/deep", "./" changes
    // nothing, the second "../" leaves "/srv", and "lib" is then appended.
    const row rows[] = {
        {"/srv/lib.vok", "/srv/super", "/srv/lib.vok"},
        {"vok://host/lib", "/srv/super", "vok://host/lib"},
        {"./lib", "/srv/super", "/srv/super/lib"},
        {"../lib", "/srv/super", "/srv/lib"},
        {"../lib", "/srv/super//", "/srv/lib"},
        {".././../lib", "/srv/deep/super", "/srv/lib"},
        {"../lib", "/super", "/lib"},
        {"./lib", "/", "/lib"},
        {"../lib", "Z:/work/super", "Z:/work/lib"},
        {"../lib", "Z:/super", "Z:/lib"},
        {"../lib", "ssh://host/srv/super", "ssh://host/srv/lib"},
        {"../lib", "ssh://host/super", "ssh://host/lib"},
        {"../lib", "host:super", "host:lib"},
        {"../lib", "host:srv/super", "host:srv/lib"},
    };
    for (const row &r : rows)
        EXPECT_EQ(resolve(r.url, r.base), r.expected) << r.url << " against " << r.base;
}

TEST(NestedUrl, OptionLikeEmptyAndClimbingUrlsAreRefused)
{
    struct row {
        const char *url, *base;
    };
    // "../lib" against "-o/super" resolves to "-o/lib"; only the second refusal check, made on the
    // joined text, catches it.
    const row rows[] = {
        {"", "/srv/super"},
        {"-uevil", "/srv/super"},
        {"--upload-pack=touch x", "/srv/super"},
        {"../lib", "-o/super"},
        {"../../lib", "/super"},
        {"../../lib", "Z:/super"},
        {"../../lib", "ssh://host/super"},
        {"../lib", "super"},
        {"../../lib", "host:super"},
    };
    for (const row &r : rows)
        EXPECT_EQ(resolve(r.url, r.base).rfind("refused: ", 0), 0u) << r.url << " against " << r.base;
}

} // namespace
