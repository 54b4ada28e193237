// The integrity check command: checks every stored object (loose ones, and
// with the full switch, on by default, every pack), that everything reachable
// from the head, the references, the reference logs and the staging index
// (or from the objects named) is there and well formed, and lists missing,
// dangling and unreachable objects. The exit status is a bit set: 1 for an
// object problem, 2 for a reachability problem. Requires the integrity check
// (objects/check/integrity.h), the reference store and logs, revision names
// and the staging index.
#pragma once

int integrity_check_command(int argc, const char **argv, const char *prefix);
