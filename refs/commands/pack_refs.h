// The pack-references command: packs tags and already packed references
// (with --all every reference) into the packed-references file and removes
// their loose files unless told not to. Requires refs/update/ref_pack.h.
#pragma once

int ref_pack_command(int argc, const char **argv, const char *prefix);
