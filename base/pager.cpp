#include "base/pager.h"

const char pager_variable[] = "VOK_PAGER";
const char pager_off_word[] = "cat";

void pager_start()
{
    // Running the pager needs child processes, which this build does not
    // start yet: output goes straight to standard output.
}
