/*
 * Defines each name once; the header's extern declarations give these const arrays external
 * linkage.
 */
#include "refs/names/merge_state_names.h"

const char merge_heads_file[] = "MERGE_HEAD";
const char merge_message_file[] = "MERGE_MSG";
const char merge_mode_file[] = "MERGE_MODE";
const char prepared_message_file[] = "SQUASH_MSG";
const char resolve_state_file[] = "MERGE_RR";
