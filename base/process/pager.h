// The pager.
//
// When a command's output goes to a terminal and a pager is wanted, vok
// starts the pager through the shell and sends its own standard output (and
// standard error, when that is a terminal) into the pager's input. At exit,
// and on a termination signal, it closes its output so that the pager sees
// the end of its input, and waits for the pager. The pager variable names
// the program before the configuration does; its no-pager word (or an empty
// value) turns paging off. A started pager is noted in
// base/output/pager_in_use.h and sets the pager-in-use switch in the
// environment, so that vok's children keep automatic colour. Requires
// base/process/run_command.h, base/files/signal_cleanup.h, the
// configuration reader and base/output/pager_in_use.h.
#pragma once

extern const char pager_variable[];
// The program word that means "no pager".
extern const char pager_off_word[];
// The pager used when nothing chooses one.
extern const char pager_default_program[];

// The pager command for output that is (1) or is not (0) a terminal, or null
// for none.
const char *pager_choose_program(int stdout_is_terminal);
// Starts the pager for standard output when one is chosen; at most once.
void pager_start();
// The exit clean-up: closes our output and waits for the pager.
void pager_wait_at_exit();
// The same on a termination signal, which is then raised again.
void pager_wait_on_signal(int signal_number);
