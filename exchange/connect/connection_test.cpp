#include "exchange/connect/connection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "exchange/pkt_line.h"
#include "platform/platform.h"

namespace {

struct target_case {
    const char *url;
    int kind;
    const char *host; // null: none
    const char *port; // null: none
    const char *path;
};

std::string text_or_null(const char *text)
{
    return text ? text : "(null)";
}

// An input descriptor that reads the given bytes.
int descriptor_with(const std::string &bytes)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    close(fds[1]);
    return fds[0];
}

std::string packet(const std::string &payload)
{
    char length[5];
    snprintf(length, sizeof(length), "%04zx", payload.size() + 4);
    return length + payload;
}

} // namespace

TEST(ConnTarget, KindsHostsPortsAndPathsFromTheUrl)
{
    const target_case cases[] = {
        {"/srv/repo", conn_kind_local, nullptr, nullptr, "/srv/repo"},
        {"relative/dir:with colon", conn_kind_local, nullptr, nullptr, "relative/dir:with colon"},
        {"C:/work/repo", conn_kind_local, nullptr, nullptr, "C:/work/repo"},
        {"file:///srv/a%20b", conn_kind_local, nullptr, nullptr, "/srv/a b"},
        {"peer:repo.vok", conn_kind_shell, "peer", nullptr, "repo.vok"},
        {"me@peer:/abs", conn_kind_shell, "me@peer", nullptr, "/abs"},
        {"[::1]:repo", conn_kind_shell, "::1", nullptr, "repo"},
        {"ssh://peer/abs/repo", conn_kind_shell, "peer", nullptr, "/abs/repo"},
        {"ssh://peer:2222/abs", conn_kind_shell, "peer", "2222", "/abs"},
        {"ssh://peer:65536/abs", conn_kind_shell, "peer:65536", nullptr, "/abs"},
        {"ssh://peer:22x/abs", conn_kind_shell, "peer:22x", nullptr, "/abs"},
        {"ssh://[fe80::1]:22/abs", conn_kind_shell, "fe80::1", "22", "/abs"},
        {"vok+ssh://peer/~me/repo", conn_kind_shell, "peer", nullptr, "~me/repo"},
        {"ssh+vok://peer/r", conn_kind_shell, "peer", nullptr, "/r"},
        {"vok://peer.test:7070/r", conn_kind_tcp, "peer.test:7070", nullptr, "/r"},
        {"vok://[::1]:7070/r", conn_kind_tcp, "[::1]:7070", nullptr, "/r"},
        // A TCP peer is anonymous; a remote shell keeps the user alone.
        {"vok://ann:secret@peer.test:7070/r", conn_kind_tcp, "peer.test:7070", nullptr, "/r"},
        {"vok://ann@peer.test/r", conn_kind_tcp, "peer.test", nullptr, "/r"},
        {"ssh://ann:secret@peer:2222/abs", conn_kind_shell, "ann@peer", "2222", "/abs"},
    };
    for (const target_case &c : cases) {
        conn_target target;
        conn_parse_target(c.url, &target);
        EXPECT_EQ(target.kind, c.kind) << c.url;
        EXPECT_EQ(text_or_null(target.host), text_or_null(c.host)) << c.url;
        EXPECT_EQ(text_or_null(target.port), text_or_null(c.port)) << c.url;
        EXPECT_EQ(text_or_null(target.path), text_or_null(c.path)) << c.url;
        conn_target_release(&target);
    }
}

TEST(ConnTarget, RefusesUnknownSchemesEmptyPathsAndOptionLikeHosts)
{
    const char *const refused[] = {
        "gopher://peer/r", "ssh://peer",         "peer:",
        "-oProxyCommand=x:r", "ssh://-oProxyCommand=x/r", "-l@peer:r",
        "me@-peer:r",        "ssh://peer:-p1/r",
    };
    for (const char *url : refused) {
        conn_target target;
        EXPECT_EXIT(conn_parse_target(url, &target), testing::ExitedWithCode(128), "fatal: ") << url;
    }
}

TEST(ConnShellArgv, EndOfOptionsForTheUsualProgramAndPortOptions)
{
    struct argv_case {
        const char *program;
        const char *port;
        std::vector<std::string> words;
    };
    const argv_case cases[] = {
        {"", nullptr, {"ssh", "--", "peer", "cmd"}},
        {"/usr/bin/ssh", "22", {"/usr/bin/ssh", "-p", "22", "--", "peer", "cmd"}},
        {"C:/tools/PLINK.EXE", "22", {"C:/tools/PLINK.EXE", "-batch", "-P", "22", "peer", "cmd"}},
        {"TortoisePlink", nullptr, {"TortoisePlink", "peer", "cmd"}},
        {"my-wrapper", "22", {"my-wrapper", "-p", "22", "peer", "cmd"}},
    };
    for (const argv_case &c : cases) {
        setenv(conn_shell_variable, c.program, 1);
        char **argv = conn_shell_argv("peer", c.port, "cmd");
        std::vector<std::string> words;
        for (char **p = argv; *p; p++)
            words.push_back(*p);
        EXPECT_EQ(words, c.words) << c.program;
        conn_free_argv(argv);
    }
    unsetenv(conn_shell_variable);
    EXPECT_EXIT(conn_shell_argv("-oProxyCommand=x", nullptr, "cmd"), testing::ExitedWithCode(128),
                "refusing");
}

TEST(ConnWantedNames, MatchAtSlashBoundariesOnceEach)
{
    char first[] = "master";
    char second[] = "heads/master";
    char empty[] = "";
    char *names[] = {empty, first, second};
    EXPECT_EQ(conn_match_wanted_name("refs/heads/xmaster", 3, names), 0);
    EXPECT_EQ(conn_match_wanted_name("refs/heads/master", 3, names), 2);
    EXPECT_STREQ(first, "");
    EXPECT_EQ(conn_match_wanted_name("refs/heads/master", 3, names), 3);
    EXPECT_EQ(conn_match_wanted_name("refs/heads/master", 3, names), 0);
}

TEST(ConnWantedNames, TheIndexAnswersAsTheListDoes)
{
    // Wanted names with a repeat, an empty one, whole names, ends at '/'
    // boundaries and names that only end a name without a boundary; then
    // names asked in turn, some of them twice.
    const std::vector<std::string> wanted = {"master", "refs/tags/v1", "", "heads/master", "v1",
                                             "master", "x/y", "/z", "refs/heads/topic/a"};
    const char *asked[] = {"refs/heads/xmaster", "refs/heads/master", "refs/heads/master",
                           "refs/heads/master", "refs/heads/master", "refs/tags/v1",
                           "refs/tags/v1", "v1", "x/y", "a/x/y", "refs//z", "refs/z",
                           "refs/heads/topic/a", "topic/a", "master"};
    std::vector<std::string> by_list = wanted, by_index = wanted;
    std::vector<char *> list_names, index_names;
    for (size_t i = 0; i < wanted.size(); i++) {
        list_names.push_back(by_list[i].data());
        index_names.push_back(by_index[i].data());
    }
    int count = static_cast<int>(wanted.size());
    conn_wanted_index index;
    conn_wanted_index_build(&index, count, index_names.data());
    for (const char *name : asked) {
        int expected = conn_match_wanted_name(name, count, list_names.data());
        EXPECT_EQ(conn_wanted_index_match(&index, name), expected) << name;
        for (size_t i = 0; i < wanted.size(); i++)
            EXPECT_STREQ(index_names[i], list_names[i]) << name << " " << i;
    }
}

TEST(ConnFilter, NamespacesAndValidNames)
{
    struct filter_case {
        const char *name;
        unsigned filter;
        int passes;
    };
    const filter_case cases[] = {
        {"HEAD", 0, 1},
        {"HEAD", conn_filter_valid_name, 0},
        {"refs/heads/a", conn_filter_heads, 1},
        {"refs/tags/a", conn_filter_heads, 0},
        {"refs/tags/a", conn_filter_heads | conn_filter_tags, 1},
        {"refs/notes/a", conn_filter_valid_name, 1},
        {"refs/tags/a^{}", conn_filter_valid_name, 0},
        {"refs/", conn_filter_valid_name, 0},
    };
    for (const filter_case &c : cases)
        EXPECT_EQ(conn_name_passes_filter(c.name, strlen(c.name), c.filter), c.passes)
            << c.name << " " << c.filter;
}

TEST(ConnSplitHostPort, BracketsAndPorts)
{
    char plain[] = "peer:7070";
    char *host = plain;
    EXPECT_STREQ(conn_split_host_port(&host), "7070");
    EXPECT_STREQ(host, "peer");
    char bracketed[] = "[::1]:99";
    host = bracketed;
    EXPECT_STREQ(conn_split_host_port(&host), "99");
    EXPECT_STREQ(host, "::1");
    char bare[] = "[::1]";
    host = bare;
    EXPECT_EQ(conn_split_host_port(&host), nullptr);
    EXPECT_STREQ(host, "::1");
}

TEST(ConnAdvertisement, ReadsRefsCapabilitiesAndExtraIds)
{
    const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
    std::string bytes = packet(a + " HEAD" + std::string(1, '\0') + " caps-one shallow\n") +
                        packet(b + " refs/heads/main\n") + packet(c + " .have\n") +
                        packet(b + " refs/tags/t^{}") + "0000";
    conn_forget_capabilities();
    conn_extra_ids extras{};
    remote_ref *list = nullptr;
    int fd = descriptor_with(bytes);
    conn_read_advertisement(fd, &list, 0, nullptr, 0, &extras);
    close(fd);
    std::vector<std::string> names;
    for (remote_ref *ref = list; ref; ref = ref->next)
        names.push_back(ref->name);
    EXPECT_EQ(names, (std::vector<std::string>{"HEAD", "refs/heads/main", "refs/tags/t^{}"}));
    ASSERT_EQ(extras.count, 1u);
    EXPECT_EQ(extras.ids[0].hash[0], 0xcc);
    // A line without capabilities leaves the earlier ones.
    EXPECT_EQ(conn_server_supports("shallow"), 1);
    EXPECT_EQ(conn_server_supports("absent"), 0);
    remote_ref_free_list(list);
    free(extras.ids);
}

TEST(ConnAdvertisement, TheServiceErrorLineIsItsMessageWhateverItsLength)
{
    for (const char *line : {"ERR no\n", "ERR access denied: not exported\n", "ERR "}) {
        int fd = descriptor_with(packet(line));
        remote_ref *list = nullptr;
        EXPECT_EXIT(conn_read_advertisement(fd, &list, 0, nullptr, 0, nullptr),
                    testing::ExitedWithCode(128), "remote error: ")
            << line;
        close(fd);
    }
    for (const char *line : {"abc\n", "not an id at all, but long enough to be one only......\n"}) {
        int fd = descriptor_with(packet(line));
        remote_ref *list = nullptr;
        EXPECT_EXIT(conn_read_advertisement(fd, &list, 0, nullptr, 0, nullptr),
                    testing::ExitedWithCode(128), "protocol error")
            << line;
        close(fd);
    }
}

TEST(ConnProxy, HostSuffixRulesAndTheNoProxyWord)
{
    struct proxy_case {
        std::vector<const char *> values;
        const char *host;
        const char *command;
    };
    const proxy_case cases[] = {
        {{"hop for example.test"}, "peer.example.test", "hop"},
        {{"hop for example.test"}, "example.test", "hop"},
        {{"hop for example.test", "all"}, "badexample.test", "all"},
        {{"none for local.test", "all"}, "x.local.test", ""},
        {{"first", "second"}, "any", "first"},
    };
    for (const proxy_case &c : cases) {
        conn_proxy_reset();
        for (const char *value : c.values)
            conn_proxy_config(conn_proxy_key, value, const_cast<char *>(c.host));
        // The command found stays; the lookup returns it.
        unsetenv(conn_proxy_variable);
        EXPECT_STREQ(conn_proxy_command(c.host), c.command) << c.host;
    }
    conn_proxy_reset();
}
