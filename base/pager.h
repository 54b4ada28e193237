// The pager.
//
// Long output goes through the user's pager. The pager variable names the
// program; its no-pager word turns paging off for this process and its
// children. Requires the platform layer.
#pragma once

extern const char pager_variable[];
// The program word that means "no pager".
extern const char pager_off_word[];

// Starts the pager for standard output when one is chosen (once).
void pager_start();
