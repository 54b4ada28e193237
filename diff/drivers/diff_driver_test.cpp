/*
 * Exercises the driver table in two ways. The first test feeds configuration keys through
 * diff_driver_config, then checks the return codes and the drivers left behind. The second
 * compiles the patterns of each built-in driver and runs them over sample lines of its language.
 * Drivers are shared by the whole process, so the first test puts the cpp driver back before it
 * ends.
 */
#include "diff/drivers/diff_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diff/glue/function_names.h"
#include "platform/regex.h"

namespace {

// Runs all the keys first and looks at the drivers afterwards, so the expectations below describe
// the state after the last key.
TEST(DiffDriver, ConfigurationKeys)
{
    // The result follows the contract of diff_driver_config: 1 handled, 0 not a driver key, -1
    // error.
    struct {
        const char *key, *value;
        int result;
    } cases[] = {
        {"diff.cpp.xfuncname", "^custom", 1},   // a built-in driver changes in place
        {"diff.mine.funcname", "^def", 1},      // a new driver
        {"diff.mine.binary", "AUTO", 1},
        {"diff.mine.command", nullptr, -1},     // texts need a value
        {"diff.noname", "x", 0},                // no sub-key
        {"diff..binary", "true", 0},            // no name
        {"diff.mine.unknown", "x", 0},
        {"other.mine.binary", "true", 0},
    };
    // Fetched before the keys are applied. The later checks go through this same pointer, which
    // proves that the driver was changed in place and not replaced.
    diff_driver *cpp = diff_driver_by_name("cpp");
    ASSERT_NE(cpp, nullptr);
    // A shallow copy is enough: it keeps the pointer to the built-in pattern literal, while the
    // configuration stores a fresh duplicate that is freed at the end.
    const diff_driver built_in = *cpp;
    for (const auto &c : cases)
        EXPECT_EQ(diff_driver_config(c.key, c.value), c.result) << c.key;
    EXPECT_STREQ(cpp->funcname_pattern, "^custom");
    // The xfuncname key selects extended expressions; funcname, used for the other driver below,
    // selects basic ones.
    EXPECT_EQ(cpp->funcname_flags, 1);
    diff_driver *mine = diff_driver_by_name("mine");
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(mine->funcname_pattern, "^def");
    EXPECT_EQ(mine->funcname_flags, 0);
    // "AUTO" is matched without regard to case and means undecided, which is -1.
    EXPECT_EQ(mine->binary, -1);
    EXPECT_EQ(diff_driver_config("diff.mine.binary", "true"), 1);
    EXPECT_EQ(mine->binary, 1);
    EXPECT_EQ(diff_driver_find("mine", 4), mine);
    // The search must compare whole names, so a mere prefix of "mine" finds nothing.
    EXPECT_EQ(diff_driver_find("min", 3), nullptr);
    EXPECT_EQ(diff_driver_by_name("undefined"), nullptr);
    // The built-in driver as it was, for the tests after this one.
    free(const_cast<char *>(cpp->funcname_pattern));
    *cpp = built_in;
}

// Lines of each built-in driver's language: the function name a line
// shows in a hunk header, or null when it is no function line.
struct driver_sample {
    // Has to equal one of the names listed in the test below, or the sample is not run.
    const char *driver;
    // Given without a newline, and handed to the search with its strlen.
    const char *line;
    // The text of the first group, so leading blanks that the pattern skips are missing here: "
    // class Program" gives "class Program".
    const char *name;
};

// Besides the lines that should match, languages have near misses such as "    if (ready) {",
// which the patterns starting with '!' are there to reject.
const driver_sample driver_samples[] = {
    {"cpp", "int parse_line(char *text)", "int parse_line(char *text)"},
    {"cpp", "std::vector<int> Table::rows(const Key &key) const", "std::vector<int> Table::rows(const Key &key) const"},
    {"cpp", "class Widget : public Base {", "class Widget : public Base {"},
    {"cpp", "    if (ready) {", nullptr},
    {"cpp", "    return count;", nullptr},
    {"csharp", "    public void Run(int count)", "public void Run(int count)"},
    {"csharp", "namespace Demo.Tools", "namespace Demo.Tools"},
    {"csharp", "    class Program", "class Program"},
    {"csharp", "        if (ready)", nullptr},
    {"fortran", "subroutine solve(a, b)", "subroutine solve(a, b)"},
    {"fortran", "  pure function norm(v)", "pure function norm(v)"},
    {"fortran", "  x = 1", nullptr},
    {"html", "<h2 id=\"intro\">Introduction</h2>", "<h2 id=\"intro\">Introduction</h2>"},
    {"html", "<p>text</p>", nullptr},
    {"java", "    public void run() {", "public void run() {"},
    {"java", "    private static List<String> names(int count, Map<K, V> map) {",
     "private static List<String> names(int count, Map<K, V> map) {"},
    {"java", "    public String[] split(String text) {", "public String[] split(String text) {"},
    {"java", "    Object call() throws Exception {", "Object call() throws Exception {"},
    {"java", "public class Parser extends Base {", "public class Parser extends Base {"},
    {"java", "    enum Colour {", "enum Colour {"},
    {"java", "        return value;", nullptr},
    {"java", "        if (ready) {", nullptr},
    {"java", "        } else {", nullptr},
    {"java", "        list.add(item);", nullptr},
    {"java", "        new Thread(task).start();", nullptr},
    {"objc", "- (void)viewDidLoad", "- (void)viewDidLoad"},
    {"objc", "@implementation AppDelegate", "@implementation AppDelegate"},
    {"objc", "int main(int argc, char *argv[])", "int main(int argc, char *argv[])"},
    {"objc", "    if (x) {", nullptr},
    {"pascal", "procedure TForm1.Button1Click(Sender: TObject);",
     "procedure TForm1.Button1Click(Sender: TObject);"},
    {"pascal", "function Add(a, b: Integer): Integer;", "function Add(a, b: Integer): Integer;"},
    {"pascal", "  x := 1;", nullptr},
    {"perl", "sub parse {", "sub parse {"},
    {"perl", "package Foo::Bar;", "package Foo::Bar;"},
    {"perl", "=head1 NAME", "=head1 NAME"},
    {"perl", "my $x = 1;", nullptr},
    {"php", "    public function run($x)", "public function run($x)"},
    {"php", "final class Foo", "final class Foo"},
    {"php", "  $x = 1;", nullptr},
    {"python", "def parse(text):", "def parse(text):"},
    {"python", "    async def fetch(url):", "async def fetch(url):"},
    {"python", "class Parser(object):", "class Parser(object):"},
    {"python", "    return x", nullptr},
    {"ruby", "  def parse(text)", "def parse(text)"},
    {"ruby", "class Parser < Base", "class Parser < Base"},
    {"ruby", "module Util", "module Util"},
    {"ruby", "  x = 1", nullptr},
    {"tex", "\\section{Intro}", "\\section{Intro}"},
    {"tex", "\\subsection*{More}", "\\subsection*{More}"},
    {"tex", "Some text.", nullptr},
};

// For each driver, compiles its patterns into a fresh configuration, checks the samples that carry
// its name, and frees the patterns before the next driver.
TEST(DiffDriver, EveryBuiltInPatternCompilesAndFindsItsLanguagesFunctions)
{
    // Listed by hand because the built-in table is private to its own file. A new built-in driver
    // needs its name here and at least two samples above.
    const char *const names[] = {"cpp", "csharp", "fortran", "html", "java", "objc",
                                 "pascal", "perl", "php", "python", "ruby", "tex"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        diff_driver *driver = diff_driver_by_name(name);
        ASSERT_NE(driver, nullptr);
        ASSERT_NE(driver->funcname_pattern, nullptr);
        ldiff_emit_config config;
        // The driver stores a plain 0 or 1, which has to be translated into the flag of the regex
        // library.
        ldiff_set_function_patterns(&config, driver->funcname_pattern,
                                    driver->funcname_flags ? REG_EXTENDED : 0);
        int samples = 0;
        for (const driver_sample &sample : driver_samples) {
            // The samples of all languages share one table; those of other drivers are skipped and
            // not counted.
            if (strcmp(sample.driver, name))
                continue;
            samples++;
            char out[200];
            // The result is a length, and the string below is built from it instead of relying on
            // a terminator in the buffer.
            long length = ldiff_find_function(sample.line, strlen(sample.line), out, sizeof out,
                                              config.find_function_data);
            // A line that is no function line must give exactly -1. In the other branch a negative
            // length becomes "(none)", so a miss shows up as a readable mismatch and not as a bad
            // string length.
            if (!sample.name)
                EXPECT_EQ(length, -1) << sample.line;
            else
                EXPECT_EQ(length < 0 ? std::string("(none)") : std::string(out, length), sample.name);
        }
        // Guards against a driver that passes because no sample names it.
        EXPECT_GT(samples, 1);
        ldiff_free_function_patterns(&config);
        // Of the built-in drivers, cpp and tex have a word pattern. It is checked for compiling,
        // not for what it matches.
        if (driver->word_pattern) {
            regex_t words;
            EXPECT_EQ(regcomp(&words, driver->word_pattern, REG_EXTENDED | REG_NEWLINE), 0);
            regfree(&words);
        }
    }
}

} // namespace
