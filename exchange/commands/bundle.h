// The bundle command: create, verify, list-heads and unbundle. Requires
// exchange/bundle/bundle.h.
#pragma once

int bundle_command(int argc, const char **argv, const char *prefix);
