/*
 * Runs literal commit texts through origin_parse_ident_line by way of one helper and compares the
 * parts that come back, first without an author map and then with one. The helper puts the map
 * into the shared origin_output settings for a single call and resets it to null, so one test's
 * map does not reach the next.
 */
#include "history/line_origin/origin_output.h"

#include <gtest/gtest.h>

#include <string>

#include "history/authors/author_map.h"

namespace {

struct ident {
    std::string name, mail, zone;
    int64_t time;
};

ident parse(const char *text, const author_map *map = nullptr)
{
    origin_output.authors = map;
    static char name[origin_info_size], mail[origin_info_size], zone[origin_info_size];
    // The buffers are static, so mail is emptied first; otherwise an address from an earlier call
    // could show through if the parser left it unwritten.
    mail[0] = '\0';
    ident out{};
    origin_parse_ident_line(text, "\nauthor ", name, mail, &out.time, zone);
    out.name = name;
    out.mail = mail;
    // The strings copy the buffers, so a result stays valid when the next call overwrites them.
    out.zone = zone;
    origin_output.authors = nullptr;
    return out;
}

TEST(LineOriginOutput, IdentityLinesAndTheirFallback)
{
    ident full = parse("tree x\nauthor Maren Holt <maren@holt.example> 1760000000 +0200\n");
    EXPECT_EQ(full.name, "Maren Holt");
    EXPECT_EQ(full.mail, "<maren@holt.example>");
    EXPECT_EQ(full.time, 1760000000);
    EXPECT_EQ(full.zone, "+0200");

    ident missing = parse("tree x\ncommitter Someone <s@x> 1 +0000\n");
    EXPECT_EQ(missing.name, "(unknown)");
    EXPECT_EQ(missing.zone, "(unknown)");
    EXPECT_EQ(missing.time, 0);

    // 1100 characters do not fit the 1024-byte name buffer, so the name is expected to fall back
    // to the placeholder.
    std::string long_line = "tree x\nauthor " + std::string(1100, 'n') + " <a@b> 1 +0000\n";
    EXPECT_EQ(parse(long_line.c_str()).name, "(unknown)");
}

TEST(LineOriginOutput, AuthorMapRewritesKeepTheMailBrackets)
{
    author_map map{};
    authormap_read_text(&map,
                        "Maren Holt <maren@holt.example> <old@holt.example>\n"
                        "Renamed Only <name-only@holt.example>\n",
                        nullptr);
    ident both = parse("tree x\nauthor M <old@holt.example> 5 -0100\n", &map);
    EXPECT_EQ(both.name, "Maren Holt");
    EXPECT_EQ(both.mail, "<maren@holt.example>");
    EXPECT_EQ(both.zone, "-0100");
    // A rule that gives only a name leaves the mail closed once.
    ident name_only = parse("tree x\nauthor N <name-only@holt.example> 5 +0000\n", &map);
    EXPECT_EQ(name_only.name, "Renamed Only");
    EXPECT_EQ(name_only.mail, "<name-only@holt.example>");
    authormap_clear(&map);
}

} // namespace
