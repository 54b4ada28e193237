/*
 * Feeds small hand-written inputs to the mail parser and compares what comes back with literal
 * expectations. The decoder and cut-line tests loop over tables and print the failing input. The
 * header and body tests go through run_mail, which sends a whole message through
 * mail_split_message on in-memory streams and returns the info text, with the message and patch
 * texts handed back through its two pointers. Those tests look for single lines or prefixes, so
 * other output may surround what they check.
 */
#include "diff/mail/mail_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(MailInfo, BaseSixtyFourKeepsPaddedGroups)
{
    // Made with python's base64.b64encode.
    struct {
        const char *encoded, *decoded;
    } cases[] = {
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"aGVsbG8gd29ybGQ=\n", "hello world"},
        {"aGVs\nbG8=", "hello"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mail_decode_base64(c.encoded), c.decoded) << c.encoded;
}

// A soft break ('=' before the newline) vanishes together with its newline, an underscore turns
// into a space only when the flag is set, and an '=' without two hex digits after it stays as
// text.
TEST(MailInfo, QuotedPrintable)
{
    struct {
        const char *encoded;
        bool underscore;
        const char *decoded;
    } cases[] = {
        {"caf=E9\n", false, "caf\xe9\n"},
        {"soft=\n", false, "soft"},
        {"a_b=3D", false, "a_b="},
        {"a_b", true, "a b"},
        {"=zz", false, "=zz"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mail_decode_qp(c.encoded, c.underscore), c.decoded) << c.encoded;
}

// Dashes alone and scissors alone both give 0, and so does a marker followed by a longer remark.
TEST(MailInfo, CutLines)
{
    struct {
        const char *line;
        int cut;
    } cases[] = {
        {"-- >8 --\n", 1},
        {"-----8<-----\n", 1},
        {"- - - - >8 - - - -\n", 1},
        {"--------\n", 0},
        {">8\n", 0},
        {"-- >8 -- cut here, all of what comes above\n", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mail_is_cut_line(c.line), c.cut) << c.line;
}

std::string run_mail(const std::string &message, std::string *msg, std::string *patch)
{
    char *info_text = nullptr, *msg_text = nullptr, *patch_text = nullptr;
    size_t info_size = 0, msg_size = 0, patch_size = 0;
    FILE *in = fmemopen(const_cast<char *>(message.data()), message.size(), "r");
    FILE *info = open_memstream(&info_text, &info_size);
    FILE *m = open_memstream(&msg_text, &msg_size);
    FILE *p = open_memstream(&patch_text, &patch_size);
    mail_settings settings;
    settings.target.clear();
    mail_split_message(&settings, in, m, p, info);
    // open_memstream brings its pointer and size up to date only at a flush or a close, so p and
    // info are closed before their texts are read.
    fclose(p);
    fclose(info);
    fclose(in);
    *msg = msg_text;
    *patch = patch_text;
    std::string out = info_text;
    // The buffers of open_memstream belong to the caller; out, *msg and *patch hold copies by now.
    free(info_text);
    free(msg_text);
    free(patch_text);
    return out;
}

// The two-letter name "Ux" is expected to give way to the address, and the quotes around a name
// with a comma are kept.
TEST(MailInfo, AuthorForms)
{
    struct {
        const char *from, *author, *email;
    } cases[] = {
        {"Una Field <una@field.example>", "Una Field", "una@field.example"},
        {"una@field.example (Una Field)", "Una Field", "una@field.example"},
        {"Ux <ux@field.example>", "ux@field.example", "ux@field.example"},
        {"\"Field, Una\" <una@field.example>", "\"Field, Una\"", "una@field.example"},
    };
    for (const auto &c : cases) {
        std::string msg, patch;
        std::string info = run_mail(std::string("From: ") + c.from + "\nSubject: s\n\nbody\n", &msg, &patch);
        EXPECT_NE(info.find(std::string("Author: ") + c.author + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find(std::string("Email: ") + c.email + "\n"), std::string::npos) << info;
    }
}

TEST(MailInfo, FoldedHeadersAndNestedParts)
{
    std::string msg, patch;
    std::string info = run_mail("From: Una Field <una@field.example>\nSubject: a folded\n  long\n\tsubject\n"
                                "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
                                "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
                                "--inner\nContent-Type: text/plain\n\nthe text\n--inner--\n"
                                "--outer\nContent-Type: text/x-patch\n\n"
                                "diff --vok a/f b/f\n--- a/f\n+++ b/f\n--outer--\n",
                                &msg, &patch);
    EXPECT_NE(info.find("Subject: a folded long subject\n"), std::string::npos) << info;
    // Only a prefix is compared (9 and 19 bytes, each one line with its newline), so text after it
    // is not checked.
    EXPECT_EQ(msg.substr(0, 9), "the text\n");
    EXPECT_EQ(patch.substr(0, 19), "diff --vok a/f b/f\n");
}

} // namespace
