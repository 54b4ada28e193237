// The front door's own texts: the main usage text (also the usage of the
// global options), the closing hint that points at the help command, and
// the list of the most common commands with one-line descriptions, which
// the help command prints too. Requires the platform's console printer.
#pragma once

extern const char main_usage_text[];
extern const char main_closing_hint[];

// Prints a header and the 21 common commands with their descriptions.
void help_list_common();
