// The revision-argument command, for scripts. Its main mode sorts the
// arguments into revisions (printed as ids, '^id' when negated, abbreviated
// with --short, or as names with --symbolic, --symbolic-full-name and
// --abbrev-ref), revision options, other options and file names, printing
// the classes asked for (--revs-only, --no-revs, --flags, --no-flags);
// --verify wants exactly one revision (status 1 with --quiet); ranges
// 'a..b' and 'a...b' and the suffixes '^!' and '^@' are expanded; --all,
// --branches, --tags, --remotes, --glob= and --bisect list references as
// revisions; --since= and friends become --max-age= and --min-age= in
// seconds; --show-toplevel, --show-prefix, --show-cdup, --vok-dir and the
// --is-* questions describe the repository. --sq prints words single-
// quoted for eval. As first argument: --parseopt reads an option
// specification from standard input and prints the script's arguments
// parsed by it as a "set --" line; --sq-quote prints its arguments
// single-quoted; --local-env-vars lists the environment variables that
// belong to one repository. Every quoted word survives eval in sh
// whatever bytes it holds. Requires repository discovery, revision names,
// references, merge bases, the option parser and shell quoting.
#pragma once

int rev_args_command(int argc, const char **argv, const char *prefix);
