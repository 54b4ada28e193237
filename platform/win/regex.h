// POSIX regular expressions on Windows.
//
// The runtime library has none, so regcomp, regexec, regerror and regfree
// are the platform layer's own engine (platform/win/regex_engine.h) under
// the names, types and flag values of <regex.h>, with the start-end
// extension REG_STARTEND. Include it through platform/regex.h. Requires
// the engine and base/report/memory.h.
#pragma once

#include <cstddef>

using regoff_t = long;

struct regex_t {
    size_t re_nsub;  // number of parenthesised subexpressions
    void *re_engine; // the compiled program
};

struct regmatch_t {
    regoff_t rm_so; // start of the match, -1 when unused
    regoff_t rm_eo; // just past its end
};

// Compilation flags.
constexpr int REG_EXTENDED = 1;
constexpr int REG_ICASE = 2;
constexpr int REG_NEWLINE = 4;
constexpr int REG_NOSUB = 8;

// Execution flags.
constexpr int REG_NOTBOL = 1;
constexpr int REG_NOTEOL = 2;
constexpr int REG_STARTEND = 4; // pmatch[0] gives the range of string to search

// Results.
constexpr int REG_NOERROR = 0;
constexpr int REG_NOMATCH = 1;
constexpr int REG_BADPAT = 2;
constexpr int REG_ECOLLATE = 3;
constexpr int REG_ECTYPE = 4;
constexpr int REG_EESCAPE = 5;
constexpr int REG_ESUBREG = 6;
constexpr int REG_EBRACK = 7;
constexpr int REG_EPAREN = 8;
constexpr int REG_EBRACE = 9;
constexpr int REG_BADBR = 10;
constexpr int REG_ERANGE = 11;
constexpr int REG_ESPACE = 12;
constexpr int REG_BADRPT = 13;
constexpr int REG_EEND = 14;
constexpr int REG_ESIZE = 15;
constexpr int REG_ERPAREN = 16;

int regcomp(regex_t *preg, const char *pattern, int cflags);
int regexec(const regex_t *preg, const char *string, size_t nmatch, regmatch_t pmatch[],
            int eflags);
size_t regerror(int errcode, const regex_t *preg, char *errbuf, size_t errbuf_size);
void regfree(regex_t *preg);
