// Signing tag texts with the configured signing program.
//
// The signing program is an outside program (GnuPG by default), named by
// the gpg.program setting and run directly, never through a shell. It
// gets the text to sign on standard input and the signing key as the value
// of its key option, and prints a detached, armoured signature, which is
// appended to the text. The key comes from the user.signingkey setting or
// the tag command's option; there is no built-in key. Requires
// base/process/run_command.h, base/config/config.h and tag_text.h.
#pragma once

#include "base/text/text_buf.h"

// The configured signing program (null: the default) and signing key
// (null: the tagger's name and e-mail).
extern const char *tag_signing_program_cfg;
extern const char *tag_signing_key_cfg;
// The longest signing key accepted.
constexpr size_t tag_signing_key_limit = 999;

// The signing program to run.
const char *tag_signing_program();
// Reads the two settings, hands every other key to cfg_default_handler.
int tag_signing_config(const char *key, const char *value, void *data);
// Replaces the signing key; fatal when it is too long.
void tag_set_signing_key(const char *key);

// Signs the text of the buffer with key: carriage returns are removed from
// the text first, so that what is signed is what is stored, and the
// signature the program prints is appended (its carriage returns removed
// too). 0, or -1 after an error (the buffer then holds the text alone).
int tag_sign_buffer(text_buf *buffer, const char *key);
