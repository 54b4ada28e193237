#include "base/config/ws_rules.h"

#include <cstring>

#include "base/report/report.h"

namespace {

// Row flags: the row is left out of the rules that an attribute simply set
// selects, because it loosens the checks or is not wanted by default.
constexpr unsigned rule_loosens_checks = 0x1;
constexpr unsigned rule_not_implied = 0x2;

struct ws_rule_row {
    const char *name;
    unsigned bits;
    unsigned flags;
};

// Looked up in order: an abbreviation selects the first row it begins.
const ws_rule_row ws_rule_rows[] = {
    {"trailing-space", ws_blank_at_eol | ws_blank_at_eof, 0},
    {"space-before-tab", ws_space_before_tab, 0},
    {"indent-with-non-tab", ws_indent_with_non_tab, 0},
    {"cr-at-eol", ws_cr_at_eol, rule_loosens_checks},
    {"blank-at-eol", ws_blank_at_eol, 0},
    {"blank-at-eof", ws_blank_at_eof, 0},
    {"tab-in-indent", ws_tab_in_indent, rule_not_implied},
};

// Skipped before each name.
const char name_separators[] = " \t\n\r";

} // namespace

unsigned ws_rules_from_text(const char *text)
{
    unsigned rules = ws_default_rules;
    if (!text)
        return rules;
    const char *at = text;
    for (;;) {
        at += strspn(at, name_separators);
        const char *comma = strchr(at, ',');
        size_t length = comma ? static_cast<size_t>(comma - at) : strlen(at);
        bool removing = length && *at == '-';
        if (removing) {
            at++;
            length--;
        }
        if (!length)
            break;
        for (const ws_rule_row &row : ws_rule_rows) {
            if (!strncmp(row.name, at, length)) {
                if (removing)
                    rules &= ~row.bits;
                else
                    rules |= row.bits;
                break;
            }
        }
        if (!comma)
            break;
        at = comma + 1;
    }
    if ((rules & ws_indent_with_non_tab) && (rules & ws_tab_in_indent))
        fatal_exit("the white-space rules indent-with-non-tab and tab-in-indent "
                   "exclude each other");
    return rules;
}

unsigned ws_rules_for_set_attribute()
{
    unsigned rules = 0;
    for (const ws_rule_row &row : ws_rule_rows)
        if (!(row.flags & (rule_loosens_checks | rule_not_implied)))
            rules |= row.bits;
    return rules;
}
