// The for-each-ref command: one line per reference through a format of
// literal text and field atoms, selected by patterns, sorted, counted and
// quoted for scripts. Requires the option parser, the configuration, the
// reference store and the listing formats (refs/format/).
#pragma once

int ref_listing_command(int argc, const char **argv, const char *prefix);
