// codepage on a system without code pages: text is UTF-8 there, so both the
// ANSI and the OEM question ("-oem") get the UTF-8 code page number, 65001.
#include <cstdio>

int codepage_main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    const unsigned utf8_code_page = 65001;
    printf("%u\n", utf8_code_page);
    return 0;
}

int main(int argc, char **argv)
{
    return codepage_main(argc, argv);
}
