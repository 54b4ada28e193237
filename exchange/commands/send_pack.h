// The send-pack command: one push over a connection it opens itself, from
// its own arguments, with the status display or status lines for the
// program that started it. Requires exchange/push/ and exchange/connect/.
#pragma once

int send_pack_command(int argc, const char **argv, const char *prefix);
