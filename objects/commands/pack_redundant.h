// The redundant pack finder: looks at the local packs (or the named ones),
// finds a smallest set of them that still holds every object any of them
// holds, and prints the packs outside that set, index path then pack path.
// Objects named on standard input, and with the alternates option objects
// held by the packs of alternate object stores, need not be covered.
// Verbose mode only adds messages on the error stream; it never changes
// which packs are loaded or reported.
//
// Ids are never copied: the id lists point into the mapped indexes, and
// their nodes come from one pool refilled in 4096-byte blocks. Every list
// operation is a merge walk over lists in ascending id order. Requires
// objects/pack/pack_read.h (whose pack list holds the alternates' packs too),
// base/report/memory.h and base/report/report.h.
#pragma once

#include <cstdint>

#include "objects/pack/pack_read.h"

struct redund_id_node {
    redund_id_node *next;
    const unsigned char *id; // 20 bytes, not owned
};

// Ids in ascending byte order.
struct redund_id_list {
    redund_id_node *head;
    redund_id_node *tail;
    uint32_t count;
};

struct redund_pack {
    redund_pack *next;
    pack_handle *pack;
    redund_id_list unique_ids; // held by no other local pack
    redund_id_list all_ids;    // every id of the pack's index
};

// Appends at the tail (the caller keeps the order).
void redund_append_id(redund_id_list *list, const unsigned char *id);
// Inserts in order unless the id is there already.
void redund_insert_id(redund_id_list *list, const unsigned char *id);
redund_id_list redund_copy_ids(const redund_id_list *list);
// Removes from list every id that the sorted list other holds.
void redund_remove_ids(redund_id_list *list, const redund_id_list *other);
// Returns the list's nodes to the pool.
void redund_free_ids(redund_id_list *list);
// Steps chosen[0 .. n) (ascending positions below total) to the next
// combination of n positions; false after the last one.
bool redund_combinations(unsigned *chosen, unsigned n, unsigned total);
// A new list of copies of the records of list that are not in other (by
// pack).
redund_pack *redund_packs_not_in(const redund_pack *list, const redund_pack *other);
// The record of a pack with its index loaded, or null when it is skipped
// (not local without alternates, or its index does not load).
redund_pack *redund_load_pack(pack_handle *pack);

int pack_redundant_command(int argc, const char **argv, const char *prefix);
