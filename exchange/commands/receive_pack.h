// The receive-pack command: the receiving side of a push on the repository
// named by its argument (exchange/receive/receive_pack.h). With
// --advertise-refs it only advertises; with --stateless-rpc it skips the
// advertisement. Requires exchange/receive/.
#pragma once

int recv_pack_command(int argc, const char **argv, const char *prefix);
