#include "exchange/transport/transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "exchange/fetch/fetch_result.h"

TEST(Transport, TellsLocalPathsFromUrls)
{
    struct path_case {
        const char *url;
        int local;
    };
    const path_case cases[] = {
        {"../repo", 1},          {"/srv/repo.vok", 1},     {"C:\\work\\repo", 1},
        {"c:/work/repo", 1},     {"dir/with:colon", 1},    {"host:path/repo", 0},
        {"ssh://host/repo", 0},  {"user@host:repo", 0},    {"1:x", 0},
    };
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(xfer_is_local_path(c.url), c.local);
    }
}

TEST(Transport, LeavesUserInformationOutOfShownUrls)
{
    struct url_case {
        const char *url;
        const char *shown;
    };
    const url_case cases[] = {
        {"https://ana:s3cret@example.invalid/r.vok", "https://example.invalid/r.vok"},
        {"ssh://ana@example.invalid/r", "ssh://example.invalid/r"},
        {"vok+ssh://ana:pw@host:22/r", "vok+ssh://host:22/r"},
        {"ana:pw@host:r", "host:r"},
        {"ana@host:r", "host:r"},
        {"https://example.invalid/path@tag", "https://example.invalid/path@tag"},
        {"../dir@odd/repo", "../dir@odd/repo"},
        {"weird scheme://a@b/c", "weird scheme://a@b/c"},
        {"mailto-ish@nohost", "mailto-ish@nohost"},
        {"https://example.invalid/r", "https://example.invalid/r"},
    };
    for (const url_case &c : cases) {
        SCOPED_TRACE(c.url);
        char *shown = xfer_url_without_user(c.url);
        EXPECT_STREQ(shown, c.shown);
        free(shown);
    }
}

TEST(Transport, SchemeCharacters)
{
    const std::string first_ok = "azAZ";
    const std::string later_ok = "az09+-.";
    for (char c : first_ok)
        EXPECT_TRUE(xfer_scheme_char(1, c)) << c;
    for (char c : later_ok)
        EXPECT_TRUE(xfer_scheme_char(0, c)) << c;
    for (char c : std::string("0+-./\\:_ ~"))
        EXPECT_FALSE(xfer_scheme_char(1, c)) << c;
    for (char c : std::string("/\\:_ ~\x01"))
        EXPECT_FALSE(xfer_scheme_char(0, c)) << c;
    EXPECT_FALSE(xfer_scheme_char(0, 0xc3));
}

TEST(FetchResult, ShowsUrlsWithoutUserSlashesOrSuffix)
{
    struct display_case {
        const char *url;
        std::string shown;
    };
    const display_case cases[] = {
        {"../other.vok", "../other"},
        {"../other/.vok/", "../other/"},
        {"https://ana:pw@host/r.vok//", "https://host/r"},
        {"x.vok", "x.vok"},
        {"ab.vok", "ab"},
        {"///", ""},
        {"dir\nname", "dir\\nname"},
        {nullptr, "foreign"},
    };
    for (const display_case &c : cases) {
        SCOPED_TRACE(c.url ? c.url : "(none)");
        EXPECT_EQ(fetch_display_url(c.url), c.shown);
    }
}

TEST(FetchResult, LinesNameTheKindOfReference)
{
    content_id id{};
    id.hash[0] = 0xab;
    const std::string hex = hex_from_content_id(id);
    struct line_case {
        const char *name;
        bool merge;
        std::string line;
    };
    const line_case cases[] = {
        {"refs/heads/main", true, hex + "\t\tbranch 'main' of ../r\n"},
        {"refs/tags/v1", false, hex + "\tnot-for-merge\ttag 'v1' of ../r\n"},
        {"refs/remotes/o/x", false, hex + "\tnot-for-merge\tremote branch 'o/x' of ../r\n"},
        {"refs/notes/n", false, hex + "\tnot-for-merge\t'refs/notes/n' of ../r\n"},
        {"HEAD", true, hex + "\t\t../r\n"},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fetch_result_line(id, c.merge, c.name, "../r.vok"), c.line);
    }
}
