// The files an unfinished merge leaves in the repository directory.
//
// The merge and re-apply commands write them, commit reads them, and the
// commands that move the head (reset, checkout, branch creation) remove
// them. Requires nothing.
#pragma once

extern const char merge_heads_file[];      // one 40-hex id a line, in argument order
extern const char merge_message_file[];    // the prepared message
extern const char merge_mode_file[];       // empty, or the keep-all word
extern const char prepared_message_file[]; // the squash message
extern const char resolve_state_file[];    // the recorded-resolution state
