// Base-85 text for binary data.
//
// Every group of up to four bytes becomes five characters of one fixed
// 85-character alphabet, most significant digit first; every writer and
// reader of base-85 text in vok uses this alphabet.
#pragma once

#include <cstddef>

extern const char b85_alphabet[86];

// Writes 5 characters per started group of 4 bytes and a NUL.
void b85_encode(char *output, const void *data, size_t length);
// Decodes into output_length bytes; 0, or -1 (reported) on a character
// outside the alphabet or a group whose value passes 32 bits.
int b85_decode(void *output, const char *text, size_t output_length);
