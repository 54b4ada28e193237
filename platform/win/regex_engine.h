// Regular-expression engine of the Windows platform layer.
//
// The Windows runtime library has no POSIX regular expressions, so the
// platform layer brings its own: this engine compiles POSIX basic and
// extended expressions, with the common GNU additions (\w \W \s \S, \b \B
// \< \> \` \', \| \+ \? in basic syntax, back-references in both syntaxes),
// and finds the leftmost-longest match, with the offsets of the
// parenthesised groups. It mirrors regcomp/regexec/regerror/regfree: the
// same flag values, error codes and record semantics under rx_ names, so
// that it can be built and tested on any host beside the host's own
// implementation; platform/win/regex.cpp puts the POSIX names on it.
//
// Matching is byte-oriented (UTF-8 text is matched as bytes; character
// classes and case folding cover ASCII). Expressions without
// back-references run on a breadth-first simulation whose time is linear in
// the text for a given expression; expressions with back-references use a
// backtracking search bounded by a step budget, past which execution fails
// with rx_espace. Compiled programs are limited in size (counted
// repetitions are expanded): an expression past the limit fails to compile
// with rx_espace. A compiled program is read-only during execution, so one
// program may be executed by several threads at once.
//
// Requires base/report/memory.h for all allocation.
#pragma once

#include <cstddef>

using rx_offset = ptrdiff_t;

struct rx_compiled;

// A compiled expression (regex_t).
struct rx_program {
    size_t re_nsub;        // number of parenthesised groups
    rx_compiled *compiled; // null when compilation failed or after rx_free
};

// One match slot (regmatch_t): offsets from the start of the text, or -1.
struct rx_match {
    rx_offset rm_so;
    rx_offset rm_eo;
};

// Compilation flags.
constexpr int rx_extended = 1; // extended syntax instead of basic
constexpr int rx_icase = 2;    // ignore ASCII letter case
constexpr int rx_newline = 4;  // '.' and [^...] skip '\n'; ^ and $ match at line ends
constexpr int rx_nosub = 8;    // report only whether there is a match

// Execution flags.
constexpr int rx_notbol = 1;   // the text start is not a line start
constexpr int rx_noteol = 2;   // the text end is not a line end
constexpr int rx_startend = 4; // matches[0] gives the range [rm_so, rm_eo) to search

// Results.
constexpr int rx_ok = 0;
constexpr int rx_nomatch = 1;
constexpr int rx_badpat = 2;
constexpr int rx_ecollate = 3;
constexpr int rx_ectype = 4;
constexpr int rx_eescape = 5;
constexpr int rx_esubreg = 6;
constexpr int rx_ebrack = 7;
constexpr int rx_eparen = 8;
constexpr int rx_ebrace = 9;
constexpr int rx_badbr = 10;
constexpr int rx_erange = 11;
constexpr int rx_espace = 12;
constexpr int rx_badrpt = 13;
constexpr int rx_eend = 14;
constexpr int rx_esize = 15;
constexpr int rx_erparen = 16;

// Largest count accepted in {m,n}.
constexpr int rx_repeat_max = 32767;

// Compiles the NUL-terminated pattern. Returns rx_ok, or an error code with
// program->compiled null (rx_free is still allowed).
int rx_compile(rx_program *program, const char *pattern, int cflags);

// Searches text (NUL-terminated unless rx_startend gives the range) for the
// leftmost-longest match. On rx_ok fills matches[0..nmatch) unless the
// program was compiled with rx_nosub: slot 0 the whole match, slot i the
// last match of group i, -1 offsets for groups that took no part. Returns
// rx_nomatch, or rx_espace when a back-reference search ran out of budget.
// With rx_startend, text before rm_so is context for ^, \b and the like.
int rx_execute(const rx_program *program, const char *text, size_t nmatch, rx_match *matches,
               int eflags);

// Writes the message of an error code into buffer (cut to size - 1 bytes
// and NUL-terminated when size > 0); returns the full message size with
// its NUL.
size_t rx_error_text(int code, const rx_program *program, char *buffer, size_t size);

// Releases the compiled program; harmless on a failed or freed one.
void rx_free(rx_program *program);
