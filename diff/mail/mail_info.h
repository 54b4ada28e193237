// Splitting one e-mail message into its commit message, its patch and its
// header information.
//
// Reads folded headers, encoded words (base-64 and quoted-printable),
// multipart bodies with nested boundaries (up to five), the base-64 and
// quoted-printable transfer encodings (base-64 decoded bit by bit, so the
// last bytes of a padded group are kept), re-encoding of text into the
// target encoding, header lines repeated at the top of the body, and a cut
// line of dashes with a scissors mark that discards the text above it.
// Requires base/text/utf8.h for the re-encoding and base/report.
#pragma once

#include <cstdio>
#include <string>

struct mail_settings {
    bool keep_subject = false;
    bool keep_brackets = false;
    bool inbody_headers = true;
    bool scissors = false;
    std::string target = "UTF-8"; // empty: no conversion
};

// Reads the message from in, writes the message text to msg and the patch
// to patch, and the header block to info. 0, or 1 after a boundary error
// (reported). Conversion failures are fatal.
int mail_split_message(const mail_settings *settings, FILE *in, FILE *msg, FILE *patch, FILE *info);

// Decoders of transfer encodings: base-64 skips characters outside its
// alphabet; quoted-printable stops at a soft line break. With underscore
// set, '_' stands for a blank (encoded words).
std::string mail_decode_base64(const std::string &text);
std::string mail_decode_qp(const std::string &text, bool underscore);

// 1 when the line is a cut line of dashes with a scissors mark, else 0.
int mail_is_cut_line(const std::string &line);
