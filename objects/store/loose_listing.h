// The loose objects of one fan-out directory, listed once per run.
//
// Looking up objects by a prefix of their ids needs the names in a fan-out
// directory (an object directory's "xx/" below it). Each directory is read
// the first time it is asked for, and the ids it holds are kept, sorted,
// for the rest of the run; a loose object that this process writes drops
// the listing of its fan-out directory, so that the next request reads it
// again. Objects that other processes add in the meantime are not seen
// until then. Single-threaded program-wide state. Requires the platform's
// directory listing and the id routines (objects/hash/content_id.h).
#pragma once

#include <cstddef>

#include "base/text/hex.h"

// The ids of the loose objects in fan-out directory fanout (0-255) of the
// object directory whose path is the dir_length bytes of dir (no '/' at
// the end): *count ids in rising order. They belong to the listing and stay
// valid until it is dropped.
const content_id *loose_listing_of(const char *dir, size_t dir_length, unsigned fanout,
                                   size_t *count);
// Drops the listing of the fan-out directory that holds the loose file of
// id in the object directory dir.
void loose_listing_forget(const char *dir, const content_id &id);
