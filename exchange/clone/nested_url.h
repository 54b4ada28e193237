// The URL a nested repository is copied from.
//
// The link configuration file of a work tree names, per nested repository,
// the URL to copy it from. That file comes from another repository and is
// not to be trusted: nested_url_resolve refuses a URL that is empty or
// begins with '-' (a program would read it as an option), and turns one
// that begins with "./" or "../" into a URL relative to base (the
// superproject's remote URL, or its own directory when it has none): "./"
// stays at base, each "../" drops base's last component (after its last
// '/', or after the ':' of a "host:path" text without one). A relative URL
// that would climb above base's first component (its root, host or drive)
// is refused. Requires base/report/memory.h only.
#pragma once

// Why the URL is never to be used (a fixed text), or null when it may be.
const char *nested_url_refusal(const char *url);
// A new text, or null with *reason set to a fixed text saying why the URL
// is refused.
char *nested_url_resolve(const char *url, const char *base, const char **reason);
