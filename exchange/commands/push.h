// The push command: sends local references to a remote through its push
// URLs (exchange/push/xfer_push.h), with mappings from the arguments, the
// remote's configuration or the push mode. Requires exchange/transport/
// and exchange/remote/.
#pragma once

int push_command(int argc, const char **argv, const char *prefix);
