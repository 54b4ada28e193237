// Tag records: reading tag objects into tag_rec records and peeling chains
// of tags down to the first object that is not a tag.
//
// A tag object starts with an object line (the tagged id), a type line, a
// tag line (the name) and an optional tagger line; the rest is not read
// here. The parser never reads beyond the size it is given; structural
// faults give -1 without a message, for the caller to report. Requires the
// object table (objects/records/object_table.h) and the object store.
#pragma once

#include <cstddef>

#include "objects/records/object_table.h"

// The keywords of tag object lines, each with its trailing space.
extern const char tag_object_keyword[]; // "object "
extern const char tag_type_keyword[];   // "type "
extern const char tag_name_keyword[];   // "tag "
extern const char tag_tagger_keyword[]; // "tagger "

// Parses size bytes of tag text into the record: 0 / -1. A record is parsed
// once only.
int tag_parse_text(tag_rec *tag, const void *text, unsigned long size);
// Reads and parses the tag unless it is parsed already: 0 / -1.
int tag_load(tag_rec *tag);
// The first object that is not a tag, reached by following tags; null when
// a tag names nothing or its target cannot be read. On failure a given name
// (its first length characters, or all of it when length is 0) is reported.
repo_object *tag_peel_object(repo_object *object, const char *name, size_t length);
