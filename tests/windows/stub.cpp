// A program for the tests to stand in for editors, pagers, viewers and
// external commands of the Windows build, where no POSIX shell can run the
// shell-script stubs of the native run.
//
// A copy of this program with steps appended (a line "--vok-test-steps--"
// and then one step a line) does what the steps say; tests/support/
// stub_steps.bash runs the same steps for the native build, and the
// tests' stub_program helper installs one or the other. Steps:
//   out FILE        later output goes to FILE (made anew); "out -": stdout
//   log FILE        later output goes to the end of FILE (made when missing)
//   args FORMAT     each argument as FORMAT with %s replaced by it, a line each
//   echo TEXT       TEXT and a line feed
//   pwd             the current directory, with '/' between its parts
//   cat PREFIX      standard input, PREFIX before every line
//   show PREFIX     the file named by the last argument, PREFIX before
//                   every line
//   drain           reads standard input to its end
//   replace OLD NEW in the file named by the last argument
//   append TEXT     TEXT and a line feed at the end of that file
//   empty           that file made empty
//   read NAME [REST] one line of standard input (nothing past its line
//                   feed) into the variable NAME; with REST, NAME gets its
//                   first word and REST what follows the blank after it
//   exec WORDS      runs the program and arguments of the words (each
//                   expanded on its own) with this program's standard
//                   input and output, and ends with its status
//   keep N FILE     FILE (made anew) a copy of the file named by argument
//                   N, with its permissions
//   run WORDS       runs the program named by the first word with the
//                   others as its arguments, sharing the standard streams;
//                   a run that fails ends the steps with its status. The
//                   words are split as the POSIX shell splits a command
//                   (blanks, '...', "..." and backslashes), then expanded
//   run-last        the same with the words of the last argument
//   exit STATUS     ends with STATUS (empty: 0)
// A step may be preceded by a condition: "?NAME " runs it only when the
// variable NAME is set and not empty, "?NAME=WORD " only when it is WORD,
// "?1=WORD " only when the first argument is WORD. "$NAME", "${NAME}" and
// "${NAME:-DEFAULT}" in the TEXT, FILE, STATUS and WORDS are replaced by the
// variable's value, "$1" to "$9" by that argument and "$*" by the arguments
// joined by blanks. A FILE, and a program run, that starts with '/' is a
// Unix path, on the drive that Wine maps to the Unix root.
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

const char steps_marker[] = "\n--vok-test-steps--\n";

std::string utf8(const wchar_t *text)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result(bytes > 0 ? static_cast<size_t>(bytes) : 1, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], bytes, nullptr, nullptr);
    result.resize(strlen(result.c_str()));
    return result;
}

std::wstring wide(const std::string &text)
{
    int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(units > 0 ? static_cast<size_t>(units) : 1, L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &result[0], units);
    result.resize(wcslen(result.c_str()));
    return result;
}

bool read_handle(HANDLE handle, std::string *content)
{
    char buffer[65536];
    DWORD got;
    while (ReadFile(handle, buffer, sizeof(buffer), &got, nullptr) && got)
        content->append(buffer, got);
    return true;
}

bool read_file(const std::string &path, std::string *content)
{
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    read_handle(handle, content);
    CloseHandle(handle);
    return true;
}

HANDLE make_file(const std::string &path)
{
    return CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void write_all(HANDLE handle, const std::string &text)
{
    DWORD put;
    for (size_t done = 0; done < text.size(); done += put)
        if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &put, nullptr) ||
            !put)
            return;
}

std::string variable(const std::string &name, bool *set)
{
    std::wstring wide_name = wide(name);
    DWORD units = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    *set = units != 0;
    if (!units)
        return "";
    std::wstring value(units, L'\0');
    GetEnvironmentVariableW(wide_name.c_str(), &value[0], units);
    return utf8(value.c_str());
}

bool is_name_char(char c, bool first)
{
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

std::string expand(const std::string &text, const std::vector<std::string> &args)
{
    std::string result;
    for (size_t at = 0; at < text.size();) {
        if (text[at] != '$' || at + 1 >= text.size()) {
            result += text[at++];
            continue;
        }
        char next = text[at + 1];
        if (next == '*') {
            for (size_t i = 0; i < args.size(); i++)
                result += (i ? " " : "") + args[i];
            at += 2;
            continue;
        }
        if (next >= '1' && next <= '9') {
            size_t index = static_cast<size_t>(next - '1');
            if (index < args.size())
                result += args[index];
            at += 2;
            continue;
        }
        size_t start = at + 1;
        bool braced = text[start] == '{';
        if (braced)
            start++;
        size_t end = start;
        while (end < text.size() && is_name_char(text[end], end == start))
            end++;
        if (end == start) {
            result += text[at++];
            continue;
        }
        bool set;
        std::string value = variable(text.substr(start, end - start), &set);
        if (braced) {
            size_t close = text.find('}', end);
            if (close == std::string::npos) {
                result += text[at++];
                continue;
            }
            if (text.compare(end, 2, ":-") == 0 && value.empty())
                value = text.substr(end + 2, close - end - 2);
            end = close + 1;
        }
        result += value;
        at = end;
    }
    return result;
}

// A Unix absolute path in the Windows form that Wine maps to it.
std::string host_path(const std::string &path)
{
    return !path.empty() && path[0] == '/' ? "Z:" + path : path;
}

// One line of standard input, read a byte at a time so that what follows
// stays for the program that exec starts.
std::string read_input_line()
{
    std::string line;
    char c;
    DWORD got;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1 && c != '\n')
        line += c;
    return line;
}

void set_variable(const std::string &name, const std::string &value)
{
    SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

std::string replace_all(std::string text, const std::string &old_text, const std::string &new_text)
{
    if (old_text.empty())
        return text;
    for (size_t at = text.find(old_text); at != std::string::npos;
         at = text.find(old_text, at + new_text.size()))
        text.replace(at, old_text.size(), new_text);
    return text;
}

// The words of a command text as the POSIX shell splits them: blanks
// between words, '...' taken as it stands, "..." with backslashes before
// '"', '\\', '$' and '`' removed, and a backslash elsewhere taking the next
// character as it stands.
std::vector<std::string> shell_words(const std::string &text)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (size_t at = 0; at < text.size(); at++) {
        char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word)
                words.push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            size_t close = text.find('\'', at + 1);
            if (close == std::string::npos)
                close = text.size();
            word += text.substr(at + 1, close - at - 1);
            at = close;
        } else if (c == '"') {
            for (at++; at < text.size() && text[at] != '"'; at++) {
                if (text[at] == '\\' && at + 1 < text.size() && strchr("\"\\$`", text[at + 1]))
                    at++;
                word += text[at];
            }
        } else if (c == '\\' && at + 1 < text.size()) {
            word += text[++at];
        } else {
            word += c;
        }
    }
    if (in_word)
        words.push_back(word);
    return words;
}

// Runs the words as a program and its arguments with this program's
// standard handles: its exit status, or 127 when it cannot start.
int run_words(const std::vector<std::string> &words)
{
    if (words.empty())
        return 0;
    std::wstring line;
    for (const std::string &word : words) {
        if (!line.empty())
            line += L' ';
        // Quoted as the C runtime splits a command line back.
        std::wstring quoted = L"\"";
        size_t backslashes = 0;
        for (wchar_t c : wide(line.empty() ? host_path(word) : word)) {
            if (c == L'\\') {
                backslashes++;
                continue;
            }
            quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
            backslashes = 0;
            quoted += c;
        }
        quoted.append(2 * backslashes, L'\\');
        line += quoted + L"\"";
    }
    DWORD code;
    if (!child_run_and_wait(nullptr, line, nullptr, &code))
        return 127;
    return static_cast<int>(code);
}

std::string own_steps()
{
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    std::string image;
    if (!length || length >= 32768 || !read_file(utf8(path), &image))
        return "";
    size_t marker = image.rfind(steps_marker);
    return marker == std::string::npos ? "" : image.substr(marker + strlen(steps_marker));
}

} // namespace

int main()
{
    int count = 0;
    wchar_t **wide_argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide_argv && i < count; i++)
        args.push_back(utf8(wide_argv[i]));

    HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE out = standard_output;
    std::string steps = own_steps();
    for (size_t at = 0; at < steps.size();) {
        size_t end = steps.find('\n', at);
        std::string line = steps.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? steps.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '?') {
            size_t blank = line.find(' ');
            std::string condition = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
            line = blank == std::string::npos ? "" : line.substr(blank + 1);
            bool holds;
            size_t equals = condition.find('=');
            if (equals != std::string::npos) {
                std::string name = condition.substr(0, equals);
                bool set;
                std::string value = name.size() == 1 && name[0] >= '1' && name[0] <= '9'
                                        ? expand("$" + name, args)
                                        : variable(name, &set);
                holds = value == condition.substr(equals + 1);
            } else {
                bool set;
                holds = !variable(condition, &set).empty();
            }
            if (!holds)
                continue;
        }
        size_t blank = line.find(' ');
        std::string verb = line.substr(0, blank);
        std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (verb.empty()) {
            continue;
        } else if (verb == "out" || verb == "log") {
            if (out != standard_output)
                CloseHandle(out);
            std::string target = expand(rest, args);
            if (target == "-") {
                out = standard_output;
            } else if (verb == "out") {
                out = make_file(host_path(target));
            } else {
                out = CreateFileW(wide(host_path(target)).c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
            }
        } else if (verb == "args") {
            for (const std::string &arg : args)
                write_all(out, replace_all(rest, "%s", arg) + "\n");
        } else if (verb == "echo") {
            write_all(out, expand(rest, args) + "\n");
        } else if (verb == "pwd") {
            wchar_t directory[32768];
            DWORD length = GetCurrentDirectoryW(32768, directory);
            std::string shown = length && length < 32768 ? utf8(directory) : "";
            for (char &c : shown)
                if (c == '\\')
                    c = '/';
            write_all(out, shown + "\n");
        } else if (verb == "cat" || verb == "drain" || verb == "show") {
            std::string input;
            if (verb != "show")
                read_handle(GetStdHandle(STD_INPUT_HANDLE), &input);
            else if (args.empty() || !read_file(args.back(), &input))
                return 2;
            if (verb == "drain")
                continue;
            std::string shown;
            for (size_t line_at = 0; line_at < input.size();) {
                size_t line_end = input.find('\n', line_at);
                size_t next = line_end == std::string::npos ? input.size() : line_end + 1;
                shown += rest + input.substr(line_at, next - line_at);
                line_at = next;
            }
            write_all(out, shown);
        } else if (verb == "replace") {
            size_t split = rest.find(' ');
            std::string content;
            if (args.empty() || split == std::string::npos || !read_file(args.back(), &content))
                return 2;
            HANDLE file = make_file(args.back());
            write_all(file, replace_all(content, rest.substr(0, split), rest.substr(split + 1)));
            CloseHandle(file);
        } else if (verb == "empty") {
            if (args.empty())
                return 2;
            HANDLE file = make_file(args.back());
            if (file == INVALID_HANDLE_VALUE)
                return 2;
            CloseHandle(file);
        } else if (verb == "append") {
            if (args.empty())
                return 2;
            HANDLE file = CreateFileW(wide(args.back()).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return 2;
            write_all(file, expand(rest, args) + "\n");
            CloseHandle(file);
        } else if (verb == "read") {
            size_t split = rest.find(' ');
            std::string input = read_input_line();
            if (split == std::string::npos) {
                set_variable(rest, input);
            } else {
                size_t word_end = input.find(' ');
                set_variable(rest.substr(0, split), input.substr(0, word_end));
                set_variable(rest.substr(split + 1),
                             word_end == std::string::npos ? "" : input.substr(word_end + 1));
            }
        } else if (verb == "exec") {
            std::vector<std::string> words;
            for (size_t word_at = 0; word_at < rest.size();) {
                size_t word_end = rest.find(' ', word_at);
                if (word_end == std::string::npos)
                    word_end = rest.size();
                if (word_end > word_at)
                    words.push_back(expand(rest.substr(word_at, word_end - word_at), args));
                word_at = word_end + 1;
            }
            return words.empty() ? 127 : run_words(words);
        } else if (verb == "keep") {
            size_t split = rest.find(' ');
            size_t index = static_cast<size_t>(atoi(rest.c_str()));
            if (split == std::string::npos || index < 1 || index > args.size() ||
                !CopyFileW(wide(args[index - 1]).c_str(),
                           wide(host_path(expand(rest.substr(split + 1), args))).c_str(), FALSE))
                return 2;
        } else if (verb == "run" || verb == "run-last") {
            std::vector<std::string> words;
            if (verb == "run-last") {
                if (!args.empty())
                    words = shell_words(args.back());
            } else {
                for (const std::string &word : shell_words(rest))
                    words.push_back(expand(word, args));
            }
            int status = run_words(words);
            if (status)
                return status;
        } else if (verb == "exit") {
            std::string status = expand(rest, args);
            return status.empty() ? 0 : atoi(status.c_str());
        } else {
            write_all(GetStdHandle(STD_ERROR_HANDLE), "stub: unknown step '" + verb + "'\n");
            return 2;
        }
    }
    return 0;
}
