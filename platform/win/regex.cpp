// The POSIX regular-expression calls over the platform layer's engine.
#include "platform/win/regex.h"

#include <cstdlib>

#include "base/report/memory.h"
#include "platform/win/regex_engine.h"

// Flags go to the engine and results come back without translation, so each REG_ value must equal
// its rx_ counterpart; a difference stops the build here.
static_assert(REG_EXTENDED == rx_extended && REG_ICASE == rx_icase && REG_NEWLINE == rx_newline &&
              REG_NOSUB == rx_nosub);
static_assert(REG_NOTBOL == rx_notbol && REG_NOTEOL == rx_noteol && REG_STARTEND == rx_startend);
static_assert(REG_NOERROR == rx_ok && REG_NOMATCH == rx_nomatch && REG_BADPAT == rx_badpat &&
              REG_ECOLLATE == rx_ecollate && REG_ECTYPE == rx_ectype && REG_EESCAPE == rx_eescape &&
              REG_ESUBREG == rx_esubreg && REG_EBRACK == rx_ebrack && REG_EPAREN == rx_eparen &&
              REG_EBRACE == rx_ebrace && REG_BADBR == rx_badbr && REG_ERANGE == rx_erange &&
              REG_ESPACE == rx_espace && REG_BADRPT == rx_badrpt && REG_EEND == rx_eend &&
              REG_ESIZE == rx_esize && REG_ERPAREN == rx_erparen);

namespace {

// The result borrows the compiled program for one call; ownership stays with preg.
rx_program program_of(const regex_t *preg)
{
    return {preg->re_nsub, static_cast<rx_compiled *>(preg->re_engine)};
}

// Marks a slot that the engine did not write (it writes none under
// REG_NOSUB), so that the caller's slot is left as it was.
constexpr rx_offset unwritten = -2;

} // namespace

int regcomp(regex_t *preg, const char *pattern, int cflags)
{
    rx_program program;
    int status = rx_compile(&program, pattern, cflags);
    // rx_compile fills both fields before it can fail, so after an error preg holds a null engine:
    // regexec then answers REG_BADPAT and regfree has nothing to release.
    preg->re_nsub = program.re_nsub;
    preg->re_engine = program.compiled;
    return status;
}

int regexec(const regex_t *preg, const char *string, size_t nmatch, regmatch_t pmatch[], int eflags)
{
    rx_program program = program_of(preg);
    // The start-end range is read from pmatch[0] even when nmatch is 0.
    size_t slots = nmatch == 0 && (eflags & REG_STARTEND) ? 1 : nmatch;
    // Up to 16 pairs stay on the stack, which spares an allocation per search.
    rx_match local[16];
    rx_match *matches = slots <= 16 ? local : static_cast<rx_match *>(mem_alloc(slots * sizeof(rx_match)));
    for (size_t i = 0; i < slots; i++)
        matches[i] = {unwritten, unwritten};
    // Has to follow the marking loop, which would otherwise overwrite the range with -2.
    if (eflags & REG_STARTEND)
        matches[0] = {pmatch[0].rm_so, pmatch[0].rm_eo};
    int status = rx_execute(&program, string, nmatch, matches, eflags);
    // After a failed search pmatch keeps the caller's values.
    if (status == REG_NOERROR)
        for (size_t i = 0; i < nmatch; i++)
            if (matches[i].rm_so != unwritten) {
                pmatch[i].rm_so = static_cast<regoff_t>(matches[i].rm_so);
                pmatch[i].rm_eo = static_cast<regoff_t>(matches[i].rm_eo);
            }
    // The local array does not come from the heap and must not reach free.
    if (matches != local)
        free(matches);
    return status;
}

size_t regerror(int errcode, const regex_t *preg, char *errbuf, size_t errbuf_size)
{
    // A null preg is accepted and stands for an empty program.
    rx_program program{0, nullptr};
    if (preg)
        program = program_of(preg);
    return rx_error_text(errcode, &program, errbuf, errbuf_size);
}

void regfree(regex_t *preg)
{
    rx_program program = program_of(preg);
    rx_free(&program);
    // rx_free clears the pointer in the local copy, so preg needs its own null for a second
    // regfree to find nothing.
    preg->re_engine = nullptr;
}
