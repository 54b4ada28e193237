// Asking the user for a password when a connection needs one.
//
// A program named by VOK_ASKPASS, else by the core.askpass setting, else by
// SSH_ASKPASS, is started with the prompt as its only argument and without
// a shell; the first line of its output is the answer. Without such a
// program the prompt is shown on the terminal (the console on Windows) and
// the answer read without echo. The answer is never traced or shown, and
// the copies made on the way are wiped. Requires child processes, the
// configuration's settings and the platform's password reader.
#pragma once

// The environment variables that name the asking program, in the order
// they are consulted (the setting comes between them).
extern const char conn_askpass_variable[];
extern const char conn_askpass_fallback_variable[];

// The answer as a new text (free it after wiping it with
// compat_wipe_memory). Fatal when the program cannot be started, read, or
// ends with a non-zero status, and when there is no program and no terminal
// to ask.
char *conn_prompt_password(const char *prompt);
