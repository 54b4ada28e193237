// Tests of console printing: colour escapes become console attributes, text
// is shown from UTF-8, and streams that are not consoles get the bytes as
// they are. The console cases need a console (under Wine: a terminal on
// standard input) and are skipped without one.
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

constexpr WORD white_on_black = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

// A screen buffer of the process's console, written through a FILE.
class WinConsole : public ::testing::Test {
protected:
    HANDLE buffer = INVALID_HANDLE_VALUE;
    FILE *stream = nullptr;

    void SetUp() override
    {
        buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           CONSOLE_TEXTMODE_BUFFER, nullptr);
        if (buffer == INVALID_HANDLE_VALUE)
            GTEST_SKIP() << "no console attached";
        // The first console the printer sees gives it its default colours.
        ASSERT_TRUE(SetConsoleTextAttribute(buffer, white_on_black));
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(buffer), _O_WRONLY | _O_BINARY);
        ASSERT_GE(fd, 0);
        stream = _fdopen(fd, "wb");
        ASSERT_NE(stream, nullptr);
    }

    void TearDown() override
    {
        if (stream) {
            // Back to the default colours for whatever is written next.
            con_put_text("\033[m", stream);
            fclose(stream);
        }
    }

    void move_to(SHORT column, SHORT row)
    {
        COORD at = {column, row};
        SetConsoleCursorPosition(buffer, at);
    }

    std::wstring text_at(SHORT row, DWORD count)
    {
        std::wstring text(count, L'?');
        DWORD read = 0;
        COORD at = {0, row};
        ReadConsoleOutputCharacterW(buffer, &text[0], count, at, &read);
        text.resize(read);
        return text;
    }

    WORD attribute_at(SHORT column, SHORT row)
    {
        WORD attribute = 0;
        DWORD read = 0;
        COORD at = {column, row};
        ReadConsoleOutputAttribute(buffer, &attribute, 1, at, &read);
        return attribute;
    }

    SHORT cursor_column()
    {
        CONSOLE_SCREEN_BUFFER_INFO info;
        GetConsoleScreenBufferInfo(buffer, &info);
        return info.dwCursorPosition.X;
    }
};

TEST_F(WinConsole, ColoursBecomeAttributes)
{
    move_to(0, 0);
    EXPECT_EQ(con_print_stream(stream, "\033[31;1m%s\033[m%s", "red", " plain"),
              static_cast<int>(strlen("\033[31;1mred\033[m plain")));
    EXPECT_EQ(text_at(0, 9), L"red plain");
    EXPECT_EQ(attribute_at(0, 0), FOREGROUND_RED | FOREGROUND_INTENSITY);
    EXPECT_EQ(attribute_at(2, 0), FOREGROUND_RED | FOREGROUND_INTENSITY);
    EXPECT_EQ(attribute_at(4, 0), white_on_black);

    // Colour codes keep the intensity; 22 and 39 take back one part each.
    move_to(0, 1);
    ASSERT_EQ(con_put_text("\033[1;32ma\033[44mb\033[22mc\033[39md\033[49;0me", stream), 0);
    EXPECT_EQ(text_at(1, 5), L"abcde");
    EXPECT_EQ(attribute_at(0, 1), FOREGROUND_GREEN | FOREGROUND_INTENSITY);
    EXPECT_EQ(attribute_at(1, 1), FOREGROUND_GREEN | FOREGROUND_INTENSITY | BACKGROUND_BLUE);
    EXPECT_EQ(attribute_at(2, 1), FOREGROUND_GREEN | BACKGROUND_BLUE);
    EXPECT_EQ(attribute_at(3, 1), white_on_black | BACKGROUND_BLUE);
    EXPECT_EQ(attribute_at(4, 1), white_on_black);
}

// Each rendition code from the default colours (white on black): the
// attribute the next character is shown with.
TEST_F(WinConsole, EveryRenditionCode)
{
    constexpr WORD w = white_on_black;
    struct row {
        const char *parameters;
        WORD attribute;
    };
    const row rows[] = {
        {"1", w | FOREGROUND_INTENSITY},
        {"5", w | BACKGROUND_INTENSITY},
        {"1;22", w},
        {"5;25", w},
        {"30", 0},
        {"31", FOREGROUND_RED},
        {"32", FOREGROUND_GREEN},
        {"33", FOREGROUND_RED | FOREGROUND_GREEN},
        {"34", FOREGROUND_BLUE},
        {"35", FOREGROUND_RED | FOREGROUND_BLUE},
        {"36", FOREGROUND_GREEN | FOREGROUND_BLUE},
        {"37", w},
        {"40", w},
        {"41", w | BACKGROUND_RED},
        {"42", w | BACKGROUND_GREEN},
        {"43", w | BACKGROUND_RED | BACKGROUND_GREEN},
        {"44", w | BACKGROUND_BLUE},
        {"45", w | BACKGROUND_RED | BACKGROUND_BLUE},
        {"46", w | BACKGROUND_GREEN | BACKGROUND_BLUE},
        {"47", w | BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE},
        {"31;39", w},
        {"42;49", w},
        // Colours keep the intensity bits, and the last colour wins.
        {"1;31", FOREGROUND_RED | FOREGROUND_INTENSITY},
        {"31;1;34", FOREGROUND_BLUE | FOREGROUND_INTENSITY},
        {"5;41;47", w | BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE | BACKGROUND_INTENSITY},
        // Reverse exchanges the colour bits only; 27 and 0 end it.
        {"7", BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE},
        {"1;7", BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE | FOREGROUND_INTENSITY},
        {"32;44;7", FOREGROUND_BLUE | BACKGROUND_GREEN},
        {"7;27", w},
        {"31;7;0", w},
        // Codes without an effect here, and empty parameters read as 0.
        {"4", w},
        {"38", w},
        {"50", w},
        {"99999", w},
        {";31", FOREGROUND_RED},
        {"31;", w},
        {"", w},
    };
    SHORT column = 0, line = 12;
    for (const row &r : rows) {
        if (column > 60) {
            column = 0;
            line++;
        }
        move_to(column, line);
        std::string text = std::string("\033[0m\033[") + r.parameters + "mZ";
        ASSERT_EQ(con_put_text(text.c_str(), stream), 0) << r.parameters;
        EXPECT_EQ(text_at(line, static_cast<DWORD>(column) + 1).back(), L'Z') << r.parameters;
        EXPECT_EQ(attribute_at(column, line), r.attribute) << r.parameters;
        column += 2;
    }
}

TEST_F(WinConsole, ReverseExchangesColours)
{
    move_to(0, 2);
    ASSERT_EQ(con_put_text("\033[31m\033[7mX\033[27mY\033[m", stream), 0);
    EXPECT_EQ(text_at(2, 2), L"XY");
    EXPECT_EQ(attribute_at(0, 2), BACKGROUND_RED);
    EXPECT_EQ(attribute_at(1, 2), FOREGROUND_RED);
}

TEST_F(WinConsole, ClearToLineEndKeepsTheCursor)
{
    move_to(0, 3);
    ASSERT_EQ(con_put_text("abcdef", stream), 0);
    move_to(2, 3);
    ASSERT_EQ(con_put_text("\033[K", stream), 0);
    EXPECT_EQ(cursor_column(), 2);
    EXPECT_EQ(text_at(3, 6), L"ab    ");
}

TEST_F(WinConsole, OtherAndCutEscapesAreDropped)
{
    move_to(0, 4);
    ASSERT_EQ(con_put_text("a\033[5Xb\033[2Jc", stream), 0);
    EXPECT_EQ(text_at(4, 3), L"abc");
    EXPECT_EQ(cursor_column(), 3);

    // A text that ends inside an escape stops there.
    move_to(0, 5);
    ASSERT_EQ(con_put_text("de\033[3", stream), 0);
    EXPECT_EQ(cursor_column(), 2);
    EXPECT_EQ(text_at(5, 2), L"de");
}

// Standard output's writer hands over blocks that may end inside a
// character or an escape: the rest comes with the next block.
TEST_F(WinConsole, StandardOutputBlocksJoinAtTheirEnds)
{
    fflush(stdout);
    int saved = _dup(1);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(_dup2(_fileno(stream), 1), 0);
    move_to(0, 8);
    for (const char *piece : {"a\033", "[3", "1mr\xc3", "\xa4", "d\033[", "m", "e"})
        EXPECT_EQ(compat_write_stdout(piece, strlen(piece)), static_cast<long>(strlen(piece))) << piece;
    _dup2(saved, 1);
    _close(saved);
    EXPECT_EQ(text_at(8, 5), L"ar\u00e4de");
    EXPECT_EQ(attribute_at(0, 8), white_on_black);
    EXPECT_EQ(attribute_at(1, 8), FOREGROUND_RED);
    EXPECT_EQ(attribute_at(3, 8), FOREGROUND_RED);
    EXPECT_EQ(attribute_at(4, 8), white_on_black);
}

TEST_F(WinConsole, Utf8TextIsShownAsCharacters)
{
    move_to(0, 6);
    ASSERT_EQ(con_put_text("h\xc3\xa4st \xe2\x82\xac", stream), 0);
    EXPECT_EQ(cursor_column(), 6);
    EXPECT_EQ(text_at(6, 6), L"h\u00e4st \u20ac");
}

TEST_F(WinConsole, LongTextIsFormattedWhole)
{
    std::string long_text(1000, 'x');
    move_to(0, 7);
    EXPECT_EQ(con_print_stream(stream, "%s|", long_text.c_str()), 1001);
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(buffer, &info);
    // 1001 characters from the start of row 7.
    EXPECT_EQ((info.dwCursorPosition.Y - 7) * info.dwSize.X + info.dwCursorPosition.X, 1001);
}

TEST_F(WinConsole, RedirectedStreamGetsBytes)
{
    // What starting the pager does: the stream stays, its descriptor is
    // replaced by a pipe after the stream was seen as a console.
    move_to(0, 9);
    ASSERT_EQ(con_put_text("seen", stream), 0);
    EXPECT_EQ(text_at(9, 4), L"seen");
    int ends[2];
    ASSERT_EQ(_pipe(ends, 4096, O_BINARY), 0);
    // (This also closes the screen buffer's handle.)
    ASSERT_EQ(_dup2(ends[1], _fileno(stream)), 0);
    _close(ends[1]);
    ASSERT_EQ(con_put_text("\033[31mpiped", stream), 0);
    fclose(stream);
    stream = nullptr;
    char got[64] = {0};
    EXPECT_EQ(_read(ends[0], got, sizeof(got) - 1), 10);
    EXPECT_STREQ(got, "\033[31mpiped");
    _close(ends[0]);
}

TEST(WinConsolePipe, EscapesPassUnchanged)
{
    int ends[2];
    ASSERT_EQ(_pipe(ends, 4096, O_BINARY), 0);
    FILE *out = _fdopen(ends[1], "wb");
    ASSERT_NE(out, nullptr);
    const char text[] = "\033[31mred\033[m h\xc3\xa4st\n";
    EXPECT_EQ(con_print_stream(out, "%s", text), static_cast<int>(strlen(text)));
    EXPECT_EQ(con_put_text(text, out), 0);
    fclose(out);
    std::string got;
    char chunk[256];
    int count;
    while ((count = _read(ends[0], chunk, sizeof(chunk))) > 0)
        got.append(chunk, static_cast<size_t>(count));
    _close(ends[0]);
    EXPECT_EQ(got, std::string(text) + text);
}

} // namespace
