// vok submodule: the nested repositories of a work tree.
//
// The links of the index name where a nested repository belongs and which
// of its commits the superproject records; the link configuration file
// names each one and the URL it is copied from. "init" registers those
// URLs in the repository's configuration (relative ones resolved against
// the superproject's remote URL, nested_url.h), "update" copies every
// registered nested repository that is missing (through vok's clone, in a
// process of its own, since each repository is a process's own), fetches
// from the registered URL into an existing one that lacks the recorded
// commit (through vok's fetch run inside it) and checks out the recorded
// commit in it, with --init registering first and
// --recursive doing the same inside each nested repository; "summary"
// lists the commits each changed link moved by (submodule_summary.h).
// A link's path is used only when it follows the index's path rule and no
// part of it is a symbolic link, so that nothing lands outside the work
// tree or in a repository directory; a failed copy leaves nothing behind.
// Not a built-in command: it is the helper program "vok-submodule" of the
// exec directory (entry cli/submodule_main.cpp), which clone --recursive
// and the nested summary of status start. Requires the configuration,
// the staging index, index/sublink, exchange/remote/remote.h and child
// processes.
#pragma once

// vok submodule init [--] [<path>...]
// vok submodule update [--init] [--recursive] [--] [<path>...]
// vok submodule summary [--cached | --files] [--for-status]
//                       [--summary-limit <n>] [<commit>] [--] [<path>...]
// 0, or 1 when a nested repository could not be registered or updated.
int nested_repo_command(int argc, const char **argv, const char *prefix);
