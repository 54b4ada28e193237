/*
 * Checks identity lines against settings and variables that the test fixture fixes beforehand.
 * SetUp puts a known name and address into the settings and unsets the variables, so a default
 * that shows up in a line can be told from the machine's own values. Lines are compared at once or
 * copied to a std::string, as they share one static buffer. Fatal cases run as death tests, in a
 * process of their own.
 */
#include "base/ident/ident.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/config/settings.h"
#include "base/testing/scoped_env.h"
#include "base/time/date.h"
#include "platform/platform.h"

namespace {

// Keeps the identity settings and variables of the process and restores them.
class IdentTest : public testing::Test {
protected:
    // With both settings filled, setup_defaults does not consult the account or the host; tests of
    // those defaults must empty the buffers themselves.
    void SetUp() override
    {
        memcpy(saved_name_, ident_name_buf, sizeof(saved_name_));
        memcpy(saved_email_, ident_email_buf, sizeof(saved_email_));
        saved_bits_ = ident_given_bits;
        for (const char *name : variables_) {
            const char *value = getenv(name);
            // The value is copied before unsetenv, after which the pointer from getenv may no
            // longer be valid. nullopt records "unset", which differs from set but empty.
            saved_values_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
        strcpy(ident_name_buf, "Wren Halloway");
        strcpy(ident_email_buf, "wren.halloway@example.org");
        ident_given_bits = ident_name_given_bit | ident_email_given_bit;
    }
    void TearDown() override
    {
        memcpy(ident_name_buf, saved_name_, sizeof(saved_name_));
        memcpy(ident_email_buf, saved_email_, sizeof(saved_email_));
        ident_given_bits = saved_bits_;
        // saved_values_ was filled in the order of variables_, so the same index pairs a name with
        // its old value.
        for (size_t i = 0; i < variables_.size(); i++) {
            if (saved_values_[i])
                setenv(variables_[i], saved_values_[i]->c_str(), 1);
            else
                unsetenv(variables_[i]);
        }
    }

    // The date part of a full line.
    static std::string date_of(const std::string &line)
    {
        // Searches from the end for the bracket that closes the address; the 2 skips the '>' and
        // the space.
        return line.substr(line.rfind("> ") + 2);
    }

    // Lists the variables ident.cpp reads; one left out here would let the caller's environment
    // into the expected lines.
    std::vector<const char *> variables_ = {
        author_name_variable,    author_email_variable,    author_date_variable,
        committer_name_variable, committer_email_variable, committer_date_variable,
        email_default_variable};
    std::vector<std::optional<std::string>> saved_values_;
    char saved_name_[ident_buf_size];
    char saved_email_[ident_buf_size];
    // The bits are saved too, because building a committer line or taking the e-mail default sets
    // them.
    int saved_bits_ = 0;
};

// Each variable, set by the name users give it, reaches the line of its own
// role and no other; the e-mail default fills in only what nothing gave.
TEST_F(IdentTest, EachVariableReachesTheLineOfItsRole)
{
    struct {
        const char *variable, *value;
        const char *author, *committer;
    } cases[] = {
        {"VOK_AUTHOR_NAME", "Arno Ink", "Arno Ink <wren.halloway@example.org> 1315981800 +0200",
         "Wren Halloway <wren.halloway@example.org> 1315981800 +0200"},
        {"VOK_AUTHOR_EMAIL", "arno@ink.example",
         "Wren Halloway <arno@ink.example> 1315981800 +0200",
         "Wren Halloway <wren.halloway@example.org> 1315981800 +0200"},
        {"VOK_AUTHOR_DATE", "@1400000000 -0500",
         "Wren Halloway <wren.halloway@example.org> 1400000000 -0500",
         "Wren Halloway <wren.halloway@example.org> 1315981800 +0200"},
        {"VOK_COMMITTER_NAME", "Cleo Stamp",
         "Wren Halloway <wren.halloway@example.org> 1315981800 +0200",
         "Cleo Stamp <wren.halloway@example.org> 1315981800 +0200"},
        {"VOK_COMMITTER_EMAIL", "cleo@stamp.example",
         "Wren Halloway <wren.halloway@example.org> 1315981800 +0200",
         "Wren Halloway <cleo@stamp.example> 1315981800 +0200"},
        {"VOK_COMMITTER_DATE", "@1400000000 -0500",
         "Wren Halloway <wren.halloway@example.org> 1315981800 +0200",
         "Wren Halloway <wren.halloway@example.org> 1400000000 -0500"},
        // Configured addresses win over the default.
        {"EMAIL", "mail@default.example",
         "Wren Halloway <wren.halloway@example.org> 1315981800 +0200",
         "Wren Halloway <wren.halloway@example.org> 1315981800 +0200"},
    };
    for (const auto &c : cases) {
        // Both roles get a fixed date so that the expected lines do not depend on the clock.
        test_support::scoped_env author_date("VOK_AUTHOR_DATE", "@1315981800 +0200");
        test_support::scoped_env committer_date("VOK_COMMITTER_DATE", "@1315981800 +0200");
        // Declared after the two dates so that a row naming a date variable overrides the fixed
        // value.
        test_support::scoped_env set(c.variable, c.value);
        // Each line is compared before the next call, which would overwrite it in the shared
        // buffer.
        EXPECT_STREQ(ident_author_line(0), c.author) << c.variable;
        EXPECT_STREQ(ident_committer_line(0), c.committer) << c.variable;
    }
}

TEST_F(IdentTest, NamesAndAddressesAreCleaned)
{
    // The rows separate trimming from dropping: in the first, the outer spaces and quotes go but
    // the inner comma stays, while in the second the brackets vanish from the middle of the name.
    // The last has bytes above 0x7f, which must survive at the end of a name.
    struct {
        const char *name;
        const char *email;
        const char *line;
    } cases[] = {
        {"  \"Doe, John\" ", "john@example.com", "Doe, John <john@example.com>"},
        {"Jo<hn> Doe", "<john@example.com>", "John Doe <john@example.com>"},
        {"'.:;\\Jane\\;:.'", "  jane@example.com.", "Jane <jane@example.com>"},
        {"Multi\nLine", "a@b\n", "MultiLine <a@b>"},
        {"Caf\xc3\xa9", "piet@example.net", "Caf\xc3\xa9 <piet@example.net>"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(ident_name_email(c.name, c.email), c.line) << c.name;
}

TEST_F(IdentTest, LinesFromSettingsCarryTheDate)
{
    // 22:13:13 at +0200 is 20:13:13 UTC, which is 1112904793 seconds after the epoch; the zone is
    // kept beside it.
    setenv(author_date_variable, "2005-04-07 22:13:13 +0200", 1);
    EXPECT_STREQ(ident_author_line(0), "Wren Halloway <wren.halloway@example.org> 1112904793 +0200");
    EXPECT_STREQ(ident_author_line(ident_flag_no_date), "Wren Halloway <wren.halloway@example.org>");
    // The '@' form gives the seconds directly, so the same instant appears here with zone +0000.
    setenv(committer_date_variable, "@1112904793 +0000", 1);
    EXPECT_STREQ(ident_committer_line(0), "Wren Halloway <wren.halloway@example.org> 1112904793 +0000");
}

TEST_F(IdentTest, RoleVariablesOverrideSettings)
{
    // Starts from no bits, so that any bit seen later was set by the calls in this test.
    ident_given_bits = 0;
    setenv(author_name_variable, "Author Person", 1);
    setenv(author_email_variable, "author@person.example", 1);
    std::string author = ident_author_line(ident_flag_no_date);
    EXPECT_EQ(author, "Author Person <author@person.example>");
    EXPECT_EQ(ident_given_bits, 0) << "the author variables mark nothing given";

    setenv(committer_name_variable, "Piet Oduya", 1);
    std::string committer = ident_committer_line(ident_flag_no_date);
    // Only the name variable is set, so the address still comes from the settings and the e-mail
    // bit stays clear.
    EXPECT_EQ(committer, "Piet Oduya <wren.halloway@example.org>");
    EXPECT_EQ(ident_given_bits, ident_name_given_bit);
    EXPECT_FALSE(ident_email_given());
    setenv(committer_email_variable, "com@mitter.example", 1);
    // Called for its effect on the bits; the line itself is not looked at.
    ident_committer_line(0);
    EXPECT_TRUE(ident_email_given());
}

TEST_F(IdentTest, LinesOfOneRunShareTheDefaultTime)
{
    std::string first = ident_author_line(0);
    std::string second = ident_committer_line(0);
    std::string expected_form = date_of(first);
    char canonical[50];
    // Parsing the default date must give back the same text, which shows it was already in
    // canonical form.
    ASSERT_EQ(date_parse_to_text(expected_form.c_str(), canonical, sizeof(canonical)), 0);
    EXPECT_EQ(expected_form, canonical);
    EXPECT_EQ(date_of(first), date_of(second));
    // An empty date variable counts as unset.
    setenv(author_date_variable, "", 1);
    EXPECT_EQ(date_of(ident_author_line(0)), date_of(first));
}

TEST_F(IdentTest, UnparsableDatesAreFatalNamingTheVariable)
{
    setenv(author_date_variable, "garbage", 1);
    // The exit happens in the death test's own process, so this one carries on with its state
    // unchanged.
    EXPECT_EXIT(ident_author_line(0), testing::ExitedWithCode(128),
                "fatal: invalid date in VOK_AUTHOR_DATE: 'garbage'");
    // Cleared so that the next failure can come only from the committer's variable.
    unsetenv(author_date_variable);
    setenv(committer_date_variable, "next tuesday-ish", 1);
    EXPECT_EXIT(ident_committer_line(0), testing::ExitedWithCode(128),
                "invalid date in VOK_COMMITTER_DATE");
    // A date passed as an argument belongs to no variable, hence the different message. The
    // committer's bad date is still set but ident_build_line does not read it.
    EXPECT_EXIT(ident_build_line(nullptr, nullptr, "not a date", 0), testing::ExitedWithCode(128),
                "invalid date format: not a date");
}

TEST_F(IdentTest, EmptyNames)
{
    const user_record *user = win_user_record();
    ASSERT_NE(user, nullptr);
    // Empty, or empty once cleaned; the e-mail is shown in one pair of
    // brackets whether or not it came with its own.
    struct {
        // The messages are regular expressions, which is why parentheses and dots are escaped.
        const char *name;
        const char *email;
        const char *message;
    } cases[] = {
        {"", "a@b", "\\(name '', e-mail '<a@b>'\\)"},
        {"...", "a@b", "\\(name '\\.\\.\\.', e-mail '<a@b>'\\)"},
        {" <> ", "<a@b>", "\\(name ' <> ', e-mail '<a@b>'\\)"},
        {"\"';:", "<<a@b>>", "\\(name '\"';:', e-mail '<a@b>'\\)"},
    };
    for (auto &c : cases) {
        EXPECT_EXIT(ident_name_email(c.name, c.email), testing::ExitedWithCode(128),
                    std::string("empty identity name not allowed ") + c.message)
            << c.name;
        // Without the strict flag the login name stands in, with a warning.
        testing::internal::CaptureStderr();
        // The name passed is explicit, not the settings buffer, so the login replaces it with a
        // warning and without the configuration hint.
        std::string line = ident_build_line(c.name, c.email, nullptr, ident_flag_no_date);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(line, std::string(user->user_name) + " <a@b>") << c.name;
        EXPECT_NE(err.find("is empty once cleaned"), std::string::npos) << c.name;
    }
    // A name with something left is kept.
    EXPECT_STREQ(ident_name_email("\"J.\"", "a@b"), "J <a@b>");
}

TEST_F(IdentTest, OverlongLinesAreFatal)
{
    // 990 for the name, 2 for " <", 19 for the address and 1 for ">" make 1012, more than the 999
    // characters that fit beside the terminator.
    std::string name(990, 'n');
    EXPECT_EXIT(ident_name_email(name.c_str(), "someone@example.com"),
                testing::ExitedWithCode(128), "impossibly long identity line");
    // " <a@b>" takes 6 characters, so the name gets 993 and the line comes to exactly 999, the
    // longest allowed.
    std::string fits(999 - strlen(" <a@b>"), 'n');
    EXPECT_EQ(strlen(ident_name_email(fits.c_str(), "a@b")), 999u);
}

TEST_F(IdentTest, DefaultsFromTheEnvironmentAndTheAccount)
{
    const user_record *user = win_user_record();
    ASSERT_NE(user, nullptr);
    std::string login = user->user_name;

    ident_name_buf[0] = ident_email_buf[0] = '\0';
    ident_given_bits = 0;
    setenv(email_default_variable, "mail@from.example", 1);
    // Only the filling of the defaults matters here. The explicit name keeps the strict flag from
    // failing on an account without a full name.
    ident_name_email("Someone", nullptr);
    EXPECT_STREQ(ident_email_buf, "mail@from.example");
    EXPECT_TRUE(ident_email_given());

    unsetenv(email_default_variable);
    // Emptied again, since setup_defaults would otherwise keep the address taken from the
    // variable.
    ident_name_buf[0] = ident_email_buf[0] = '\0';
    ident_given_bits = 0;
    // Built without the strict flag, so an account with no full name falls back to the login and
    // is not fatal.
    std::string line = ident_author_line(ident_flag_no_date);
    EXPECT_FALSE(ident_email_given());
    // login@host.domain
    std::string email = ident_email_buf;
    ASSERT_EQ(email.compare(0, login.size() + 1, login + "@"), 0) << email;
    std::string host = email.substr(login.size() + 1);
    // Whether the domain came from the host name, the lookup or the placeholder, the dot must lie
    // inside the host part.
    EXPECT_NE(host.find('.'), std::string::npos) << email;
    EXPECT_NE(host.front(), '.');
    EXPECT_NE(host.back(), '.');

    std::string full = user->full_name ? user->full_name : "";
    full = full.substr(0, full.find(','));
    // The '&' expansion is not repeated here, so accounts that use it, or have no full name, skip
    // the comparison.
    if (full.find('&') == std::string::npos && !full.empty()) {
        EXPECT_EQ(std::string(ident_name_buf), full);
    }
}

} // namespace
