// fnmatch over the platform layer's shell-pattern matcher.
#include "platform/win/fnmatch.h"

#include "platform/win/fnmatch_engine.h"

// Passes calls straight to the engine. Flags and result go through untranslated, so both sets of
// values must be equal at compile time.
static_assert(FNM_NOMATCH == fnm_nomatch && FNM_PATHNAME == fnm_pathname && FNM_NOESCAPE == fnm_noescape &&
              FNM_PERIOD == fnm_period && FNM_LEADING_DIR == fnm_leading_dir && FNM_CASEFOLD == fnm_casefold);

int fnmatch(const char *pattern, const char *string, int flags)
{
    return fnm_match(pattern, string, flags);
}
