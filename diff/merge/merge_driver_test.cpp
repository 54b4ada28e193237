// Tests of the file merge drivers: the choice by attribute and
// configuration, marker sizes, the binary, text and union drivers, external
// drivers with their command templates, and the blob merge.

#include "diff/merge/merge_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/config/settings.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"
#include "diff/glue/ldiff.h"
#include "diff/merge/blob_merge.h"
#include "index/attributes/attributes.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"

namespace {

using test_support::scratch_dir;
using test_support::write_file;

// The three texts differ only in the second line, so a merge has one spot to settle, and the
// result shows which version won there.
const std::string base_text = "one\ntwo\nthree\n";
const std::string our_text = "one\nTWO\nthree\n";
const std::string their_text = "one\n2\nthree\n";

// A work tree with its repository, its attribute file and configuration.
class MergeDriver : public testing::Test {
protected:
    // Members are built in this order and destroyed in reverse. The two directories come first
    // because the scoped members below take their paths, and they go last, after those members
    // have been undone.
    scratch_dir dir;
    scratch_dir home;
    test_support::scoped_env home_variable{"HOME", home.path.c_str()};
    test_support::scoped_env no_system{"VOK_CONFIG_NOSYSTEM", "1"};
    test_support::scoped_location repo{repo_dir_variable, dir.at(".vok").c_str()};
    test_support::scoped_location objects{object_dir_variable, dir.at(".vok/objects").c_str()};
    test_support::scoped_current_dir cwd{dir.path};
    int saved_style = conflict_style;
    int saved_bare = bare_repo_setting;

    void SetUp() override
    {
        bare_repo_setting = 0;
        std::filesystem::create_directories(dir.at(".vok/info"));
        std::filesystem::create_directories(dir.at(".vok/objects"));
        // The patterns wide, zero and junk set only the marker size. Their driver stays
        // unspecified, so it comes from merge.default, which is union in the configuration below.
        write_file(dir.at(".vokattributes"), "*.bin -merge\n"
                                             "*.set merge\n"
                                             "*.unknown merge=no-such-driver\n"
                                             "*.union merge=union\n"
                                             "*.tool merge=tool\n"
                                             "*.gone merge=gone\n"
                                             "*.bare merge=bare\n"
                                             "*.wide conflict-marker-size=12\n"
                                             "*.zero conflict-marker-size=0\n"
                                             "*.junk conflict-marker-size=12x\n"
                                             "*.txt text\n");
        write_file(dir.at(".vok/config"), "[merge]\n\tdefault = union\n"
                                          "[merge \"tool\"]\n\tname = a tool\n"
                                          "\trecursive = binary\n");
        restart();
    }

    void TearDown() override
    {
        fmerge_forget_drivers();
        conflict_style = saved_style;
        restart();
        bare_repo_setting = saved_bare;
    }

    // Needed after each rewrite of .vok/config, as the drivers stay in memory once read. Going to
    // the index-only order and back leaves the work tree first, whatever order was in force
    // before.
    static void restart()
    {
        fmerge_forget_drivers();
        attr_set_source_order(attr_source_index_only, nullptr);
        attr_set_source_order(attr_source_worktree_first, nullptr);
    }

    struct outcome {
        std::string text;
        int status;
    };

    // Runs one merge on private copies, because the driver may free, replace or move its inputs.
    // The outcome is copied into a string before the result is freed; "(none)" marks null data,
    // which keeps it apart from an empty result.
    static outcome merge(const char *path, const std::string &base, const std::string &ours,
                         const std::string &theirs, unsigned flags = 0)
    {
        mem_file a{mem_dup_bytes(base.data(), base.size()), base.size()};
        mem_file o{mem_dup_bytes(ours.data(), ours.size()), ours.size()};
        mem_file t{mem_dup_bytes(theirs.data(), theirs.size()), theirs.size()};
        mem_file result{nullptr, 0};
        int status = fmerge_run_driver(&result, path, &a, "base", &o, "ours", &t, "theirs", flags);
        outcome out{result.data ? std::string(result.data, result.size) : "(none)", status};
        fmerge_free_result(&result);
        ldiff_free_buffer(&a);
        ldiff_free_buffer(&o);
        ldiff_free_buffer(&t);
        return out;
    }

    std::string conflict(int size, bool labels = true) const
    {
        std::string n = labels ? " " : "";
        return "one\n" + std::string(size, '<') + n + (labels ? "ours" : "") + "\nTWO\n" +
               std::string(size, '=') + "\n2\n" + std::string(size, '>') + n +
               (labels ? "theirs" : "") + "\nthree\n";
    }
};

TEST_F(MergeDriver, AttributesAndConfigurationChooseTheDriver)
{
    const std::string union_result = "one\nTWO\n2\nthree\n";
    struct {
        const char *path;
        // The favour code sits in bits 1 and 2: code 1 shifted by one gives 0x2 and picks our
        // text, code 2 gives 0x4 and picks theirs. Both turn the conflict into status 0.
        unsigned flags;
        std::string expected;
        int status;
    } cases[] = {
        {"a.bin", 0, our_text, 1},             // unset: binary, ours at an outer merge
        {"a.bin", fmerge_inner, base_text, 1}, // the ancestor at an inner merge
        {"a.set", 0, conflict(7), 1},          // set: the text driver
        {"a.unknown", 0, conflict(7), 1},      // unknown names: the text driver
        {"a.union", 0, union_result, 0},
        {"a.wide", 0, union_result, 0},        // unspecified: the configured default
        {"a.set", 1u << fmerge_favour_shift, our_text, 0},   // favour codes reach the text merge
        {"a.set", 2u << fmerge_favour_shift, their_text, 0},
        {"a.tool", fmerge_inner, base_text, 1}, // the recursive driver of an inner merge
    };
    for (const auto &c : cases) {
        outcome out = merge(c.path, base_text, our_text, their_text, c.flags);
        EXPECT_EQ(out.text, c.expected) << c.path << " " << c.flags;
        EXPECT_EQ(out.status, c.status) << c.path << " " << c.flags;
    }
    EXPECT_EQ(fmerge_find_driver(nullptr)->function, fmerge_union_driver);
    EXPECT_STREQ(fmerge_find_driver("tool")->description, "a tool");
    EXPECT_EQ(fmerge_find_driver(attr_value_set)->function, fmerge_text_driver);
    EXPECT_EQ(fmerge_find_driver(attr_value_unset)->function, fmerge_binary_driver);
}

TEST_F(MergeDriver, MarkerSizeFromTheAttribute)
{
    // With the union default left in place the paths without a driver would merge without markers,
    // and there would be no size to see. The empty file brings back the text driver.
    write_file(dir.at(".vok/config"), "");
    restart();
    struct {
        const char *path;
        int size;
    } cases[] = {{"a.wide", 12}, {"a.zero", 7}, {"a.junk", 7}, {"plain", 7}};
    for (const auto &c : cases) {
        EXPECT_EQ(fmerge_marker_size(c.path), c.size) << c.path;
        EXPECT_EQ(merge(c.path, base_text, our_text, their_text).text, conflict(c.size)) << c.path;
    }
}

TEST_F(MergeDriver, BinaryContentInTheTextDriverKeepsOurs)
{
    // The length is given because the text holds a null byte: one, the null byte, two and the
    // newline make 8 bytes, while a plain literal would end after the first 3.
    std::string binary("one\0two\n", 8);
    outcome out = merge("a.set", base_text, binary, their_text);
    EXPECT_EQ(out.text, binary);
    EXPECT_EQ(out.status, 1);
}

TEST_F(MergeDriver, RenormalisingFirstIgnoresLineEndingChanges)
{
    const std::string base = "a\nb\nc\nd\ne\n";
    // Every line of ours ends in CRLF, so as raw bytes all five lines differ from the base and
    // clash with the change of e to E.
    const std::string ours = "A\r\nb\r\nc\r\nd\r\ne\r\n";
    const std::string theirs = "a\nb\nc\nd\nE\n";
    write_file(dir.at(".vok/config"), "");
    restart();
    EXPECT_EQ(merge("f.txt", base, ours, theirs).status, 1);
    // With the inputs renormalised, the text attribute of *.txt turns CRLF into LF. What remains
    // is A in the first line and E in the last, which do not touch, so the merge is clean.
    outcome out = merge("f.txt", base, ours, theirs, fmerge_renormalise_flag);
    EXPECT_EQ(out.text, "A\nb\nc\nd\nE\n");
    EXPECT_EQ(out.status, 0);
}

TEST_F(MergeDriver, ConfigurationKeys)
{
    struct {
        const char *key, *value;
        int result;
    } cases[] = {
        {"merge.tool.driver", nullptr, -1}, // the fields need values
        {"merge.tool.name", nullptr, -1},
        {"merge.tool.recursive", nullptr, -1},
        {"merge.tool.other", nullptr, 0},
        {"merge.renormalize", "true", 0},   // no driver name
        {"merge.default", nullptr, 0},      // changes nothing
        {"diff.tool.driver", "x", 0},
    };
    // Keys that name no driver field return 0, and so does merge.default without a value; a
    // driver, name or recursive field without a value is refused with -1.
    for (const auto &c : cases)
        EXPECT_EQ(fmerge_config_drivers(c.key, c.value, nullptr), c.result) << c.key;
    // The driver's name is all that lies between the first and the last dot, so merge.a.b.driver
    // defines a.b.
    EXPECT_EQ(fmerge_config_drivers("merge.a.b.driver", "run", nullptr), 0);
    const file_merge_driver *dotted = fmerge_find_driver("a.b");
    EXPECT_STREQ(dotted->command_line, "run");
    EXPECT_EQ(dotted->function, fmerge_external_driver);
    EXPECT_EQ(fmerge_find_driver("renormalize")->function, fmerge_text_driver);
}

// The external driver's files live in a temporary directory whose name
// needs quoting; the command records its arguments one per bracket pair.
TEST_F(MergeDriver, ExternalDriverTemplate)
{
    scratch_dir temp_root;
    std::string temp_dir = temp_root.at("it's a dir");
    std::filesystem::create_directories(temp_dir);
    test_support::scoped_env tmpdir{"TMPDIR", temp_dir.c_str()};
    // The loop writes each argument in brackets to the file args, stat records the ancestor file's
    // mode (%%a reaches it as %a), then theirs is copied over %A to become the result, and exit 1
    // reports one conflict.
    write_file(dir.at(".vok/config"),
               "[merge \"tool\"]\n"
               "\tdriver = \"for a in %O %A %B %L %% %x; do printf '[%s]' \\\"$a\\\"; done > args;"
               " stat -c %%a %O > mode; cat %B > %A; exit 1\"\n"
               "[merge \"gone\"]\n\tdriver = rm %A\n"
               "[merge \"bare\"]\n\tdriver = exit 3\n");
    restart();

    outcome out = merge("a.tool", base_text, our_text, their_text);
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.text, their_text);
    std::string args = test_support::read_file(dir.at("args"));
    // [ancestor][ours][theirs][7][%][%x]
    std::string prefix = "[" + temp_dir + "/.merge_file_";
    // Each of the three names must begin with the temporary directory; at then moves past the
    // closing bracket to the next argument. What is left is the marker size, a plain percent sign
    // and the unknown %x, passed on as it stands.
    size_t at = 0;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(args.compare(at, prefix.size(), prefix), 0) << args;
        at = args.find(']', at) + 1;
    }
    EXPECT_EQ(args.substr(at), "[7][%][%x]");
    EXPECT_EQ(test_support::read_file(dir.at("mode")), "600\n");
    EXPECT_TRUE(std::filesystem::is_empty(temp_dir)) << "the temporary files are removed";

    // A driver that leaves no result file fails; it is never an empty,
    // clean merge.
    out = merge("a.gone", base_text, our_text, their_text);
    // rm exits with 0, yet %A is gone, so the status has to be negative.
    EXPECT_LT(out.status, 0);
    EXPECT_EQ(out.text, "(none)");
    out = merge("a.bare", base_text, our_text, their_text);
    // exit 3 leaves %A as it was written, with our text, and the exit status comes back as the
    // number of conflicts.
    EXPECT_EQ(out.status, 3);
    EXPECT_EQ(out.text, our_text);
    EXPECT_TRUE(std::filesystem::is_empty(temp_dir));
}

TEST_F(MergeDriver, BlobMerge)
{
    write_file(dir.at(".vok/config"), "");
    restart();
    auto blob = [](const std::string &text) {
        content_id id;
        EXPECT_EQ(odb_register_memory_object(text.data(), text.size(), obj_type_blob, &id), 0);
        return blob_find_or_make(id);
    };
    auto merged = [](blob_rec *common, blob_rec *ours, blob_rec *theirs) {
        size_t size = 0;
        char *data = fmerge_blob_texts("f", common, ours, theirs, &size);
        std::string text = data ? std::string(data, size) : "(none)";
        free(data);
        return text;
    };
    blob_rec *base = blob(base_text), *ours = blob(our_text), *theirs = blob(their_text);
    EXPECT_EQ(merged(base, ours, theirs), conflict(7));
    // Without a common version the shared lines stand in for it.
    EXPECT_EQ(merged(nullptr, ours, theirs), conflict(7));
    // The shared line x acts as the base. Ours equals it and theirs adds y, so the addition is
    // taken without a conflict.
    EXPECT_EQ(merged(nullptr, blob("x\n"), blob("x\ny\n")),
              "x\ny\n");
    EXPECT_EQ(merged(nullptr, nullptr, theirs), their_text);
    EXPECT_EQ(merged(base, nullptr, theirs), "(none)");
    EXPECT_EQ(merged(nullptr, nullptr, nullptr), "(none)");
    // No object was registered under this id, so reading ours fails and the result is null.
    content_id missing;
    memset(missing.hash, 0xee, sizeof missing.hash);
    EXPECT_EQ(merged(base, blob_find_or_make(missing), theirs),
              "(none)");
}

} // namespace
