// Whether replacement objects are honoured when objects are read.
// The global no-replacement option turns it off for this process and, through
// its environment variable, for children.
#pragma once

extern int replace_lookup_on;
extern const char replace_off_variable[];
