// The clone command: makes a new repository that copies another one (a
// local repository, a bundle or a URL), records the source as a remote,
// writes its references as remote-tracking references, points the head at
// the source's branch and checks it out; with --recursive, vok submodule
// then copies and checks out the nested repositories. A copy that fails
// part-way is removed again. Requires exchange/transport/, exchange/clone/ and the
// repository creation of base/repo/.
#pragma once

int repo_copy_command(int argc, const char **argv, const char *prefix);
