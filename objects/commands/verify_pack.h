// The verify-pack command: checks packs against their indexes, and with -v
// or -s lists their entries and the depths of their delta chains.
// Requires the pack reader and the pack verification.
#pragma once

int pack_verify_command(int argc, const char **argv, const char *prefix);
