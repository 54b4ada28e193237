#include "exchange/clone/clone_names.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/report/memory.h"

namespace {

const char repo_suffix[] = ".vok";
const char bundle_suffix[] = ".bundle";

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool ends_with(const std::string &text, const char *suffix)
{
    size_t length = strlen(suffix);
    return text.size() >= length && !text.compare(text.size() - length, length, suffix);
}

} // namespace

char *repocopy_guess_dir_name(const char *source, int is_bundle, int is_bare)
{
    std::string text = source;
    while (!text.empty() && (is_separator(text.back()) || isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    // "dir/.vok" names the repository of dir.
    const size_t suffix_length = strlen(repo_suffix);
    if (text.size() > suffix_length && ends_with(text, repo_suffix) &&
        is_separator(text[text.size() - suffix_length - 1])) {
        text.resize(text.size() - suffix_length);
        while (!text.empty() && is_separator(text.back()))
            text.pop_back();
    }
    size_t cut = text.find_last_of("/:\\");
    if (cut != std::string::npos)
        text.erase(0, cut + 1);
    const char *suffix = is_bundle ? bundle_suffix : repo_suffix;
    if (ends_with(text, suffix) && text.size() > strlen(suffix))
        text.resize(text.size() - strlen(suffix));
    if (is_bare)
        text += repo_suffix;

    std::string clean;
    bool blank = false;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (iscntrl(byte) || isspace(byte)) {
            blank = true;
            continue;
        }
        if (blank && !clean.empty())
            clean += ' ';
        blank = false;
        clean += c;
    }
    while (!clean.empty() && is_separator(clean.back()))
        clean.pop_back();
    return mem_dup_text(clean.c_str());
}

char *repocopy_drop_password(const char *url, int *dropped)
{
    *dropped = 0;
    const char *scheme_end = strstr(url, "://");
    if (!scheme_end)
        return mem_dup_text(url);
    const char *authority = scheme_end + 3;
    size_t authority_length = strcspn(authority, "/");
    std::string host_part(authority, authority_length);
    size_t at = host_part.rfind('@');
    if (at == std::string::npos)
        return mem_dup_text(url);
    size_t colon = host_part.find(':');
    if (colon == std::string::npos || colon > at)
        return mem_dup_text(url);
    *dropped = 1;
    std::string made(url, static_cast<size_t>(authority - url));
    made.append(host_part, 0, colon);
    made.append(host_part, at, std::string::npos);
    made += authority + authority_length;
    return mem_dup_text(made.c_str());
}
