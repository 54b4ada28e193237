// The shared set-up of the history display commands.
//
// log, whatchanged, show-reflog and show (and the patches-as-mail command)
// read their configuration with log_config (the default format, subject
// prefix, date mode, decorations and whether root commits show their
// diffs, then the decoration colours and the user diff settings), set the
// walk up with log_setup (the walk's own arguments plus --decorate,
// --decorate=<style>, --no-decorate and --source) and run it with
// log_run_walk, which shows every commit through log output and can print
// the first commits early while the rest of the history is still being
// limited (--early-output). Requires the walk, log output, decorations,
// the notes display, the diff settings and the platform timer.
#pragma once

#include "base/text/hex.h"

struct walk_state;
struct walk_setup;

// The configured choices.
struct log_settings {
    const char *default_format; // format.pretty
    const char *subject_prefix; // format.subjectprefix
    const char *date_mode;      // log.date
    int decoration_style;       // log.decorate: 0 off, 1 short names, 2 full names
    int show_root;              // log.showroot
};
extern log_settings log_configured;

// config_fn of the display commands.
int log_config(const char *key, const char *value, void *data);
// The common start: configuration, then the walk set up from the
// arguments. Fatal for an unknown argument; for "-h" the command's usage
// text (without the "usage: " that the usage exit puts in front) and 129.
void log_setup(int argc, const char **argv, walk_state *walk, walk_setup *setup,
               const char *usage);
// Shows every commit of the walk: the exit status.
int log_run_walk(walk_state *walk);
// Writes a blob as it is, or a tag with its tagger line in the walk's
// format: 0, or -1 after an error naming the object.
int show_blob_or_tag(const content_id &id, bool tag, walk_state *walk);
