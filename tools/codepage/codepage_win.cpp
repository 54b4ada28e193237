// codepage: prints the active ANSI code page, or the OEM code page when the
// first argument begins with "-oem", as a decimal number and a line feed.
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>

int codepage_main(int argc, char **argv)
{
    bool oem = argc >= 2 && !strncmp(argv[1], "-oem", 4);
    printf("%u\n", oem ? GetOEMCP() : GetACP());
    return 0;
}

int main(int argc, char **argv)
{
    // The line ends with a line feed alone, not the CR LF of a text stream.
    _setmode(_fileno(stdout), _O_BINARY);
    return codepage_main(argc, argv);
}
