#include "base/text/hex.h"

int hex_to_content_id(const char *hex, unsigned char *id)
{
    for (size_t i = 0; i < content_id_size; i++) {
        // The second digit is only read once the first is valid, so a text
        // that ends early is never read past its NUL.
        int high = hex_digit_value[static_cast<unsigned char>(hex[2 * i])];
        if (high < 0)
            return -1;
        int low = hex_digit_value[static_cast<unsigned char>(hex[2 * i + 1])];
        if (low < 0)
            return -1;
        id[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return 0;
}

const char *hex_from_content_id(const unsigned char *id)
{
    static const char digits[] = "0123456789abcdef";
    static char buffers[4][50];
    static unsigned counter;
    char *text = buffers[++counter % 4];
    for (size_t i = 0; i < content_id_size; i++) {
        text[2 * i] = digits[id[i] >> 4];
        text[2 * i + 1] = digits[id[i] & 0xf];
    }
    text[content_id_hex_size] = '\0';
    return text;
}
