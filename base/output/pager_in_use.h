// Whether standard output goes into a pager.
//
// The pager (base/process/pager.h) notes here that this process started it;
// a child of such a process learns it from the pager-in-use switch that the
// pager sets in the environment. Automatic colour asks here. Requires the
// platform's environment and the configuration's boolean parser.
#pragma once

// The environment switch that tells a child its output goes to the pager.
extern const char pager_in_use_variable[];

// Notes whether this process started the pager (1) or not (0).
void pager_note_started(int started);
// 1 when this process started the pager; otherwise the boolean value of the
// pager-in-use switch when it is set, else 0.
int pager_is_active();
