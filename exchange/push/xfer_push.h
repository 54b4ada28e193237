// Pushing through a transport channel: the mappings are matched against
// the references the other side advertises, the back-end sends what is to
// change, the outcome is shown, and the local copies of the other side's
// references and (when asked) the upstream settings are recorded.
// Requires exchange/transport/transport.h and the rest of exchange/push/.
#pragma once

struct xfer_channel;

// 0 success; -1 when the matching failed, 1 when the channel cannot push
// or its other side could not be reached, otherwise the back-end's result, with 1 added when some reference failed.
// *not_forward tells whether a refusal was a non-fast-forward.
int xfer_push(xfer_channel *channel, int count, const char *const *texts, unsigned flags,
              int *not_forward);
