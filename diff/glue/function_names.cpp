/*
 * Compiles regular expressions into a heap-allocated set and installs it as the function-line
 * finder of an emit configuration. The set travels in find_function_data and comes back to
 * ldiff_find_function as its last argument. The configuration owns it through a plain pointer, so
 * it must be freed through one configuration, not again through a copy.
 */
#include "diff/glue/function_names.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/report/report.h"
#include "platform/regex.h"

struct ldiff_function_patterns {
    struct pattern {
        regex_t expression;
        bool negate;
    };
    std::vector<pattern> patterns;
};

void ldiff_set_function_patterns(ldiff_emit_config *config, const char *text, int regex_flags)
{
    // Releases a set from an earlier call, which would leak when the fields are overwritten below.
    ldiff_free_function_patterns(config);
    ldiff_function_patterns *set = new ldiff_function_patterns;
    const char *at = text;
    while (*at) {
        const char *newline = strchr(at, '\n');
        std::string line(at, newline ? static_cast<size_t>(newline - at) : strlen(at));
        at = newline ? newline + 1 : at + line.size();
        ldiff_function_patterns::pattern p;
        p.negate = !line.empty() && line[0] == '!';
        if (p.negate) {
            // at already stands behind this line, so the end of the text here means no pattern
            // follows, even after a final newline.
            if (!*at)
                fatal_exit("last expression must not be negated: %s", line.c_str());
            line.erase(0, 1);
        }
        if (regcomp(&p.expression, line.c_str(), regex_flags))
            fatal_exit("invalid regular expression: %s", line.c_str());
        set->patterns.push_back(p);
    }
    config->find_function = ldiff_find_function;
    config->find_function_data = set;
}

void ldiff_free_function_patterns(ldiff_emit_config *config)
{
    ldiff_function_patterns *set = static_cast<ldiff_function_patterns *>(config->find_function_data);
    // The data belongs to this code just when the finder does; another finder's data is left
    // alone.
    if (set && config->find_function == ldiff_find_function) {
        for (auto &p : set->patterns)
            regfree(&p.expression);
        delete set;
    }
    if (config->find_function == ldiff_find_function) {
        config->find_function = nullptr;
        config->find_function_data = nullptr;
    }
}

long ldiff_find_function(const char *line, size_t length, char *out, size_t capacity,
                         void *data)
{
    const ldiff_function_patterns *set = static_cast<const ldiff_function_patterns *>(data);
    if (length && line[length - 1] == '\n') {
        length--;
        if (length && line[length - 1] == '\r')
            length--;
    }
    // regexec needs a terminating NUL, which the line does not bring along.
    std::string text(line, length);
    for (const auto &p : set->patterns) {
        regmatch_t match[2];
        if (regexec(&p.expression, text.c_str(), 2, match, 0))
            continue;
        if (p.negate)
            return -1;
        // rm_so is -1 when the group took no part or the pattern has none.
        const regmatch_t &m = match[1].rm_so >= 0 ? match[1] : match[0];
        const char *start = text.c_str() + m.rm_so;
        size_t size = static_cast<size_t>(m.rm_eo - m.rm_so);
        // The cut comes before the trimming, so a name cut right after a blank loses that blank
        // too.
        if (size > capacity)
            size = capacity;
        while (size && isspace(static_cast<unsigned char>(start[size - 1])))
            size--;
        memcpy(out, start, size);
        return static_cast<long>(size);
    }
    return -1;
}
