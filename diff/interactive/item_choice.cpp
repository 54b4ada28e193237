// Reading choices of list items.
#include "diff/interactive/item_choice.h"


namespace {

const char separators[] = ", \t";

// Reads a number of one or more digits at *at: 0 when there is none.
size_t read_number(const std::string &word, size_t *at)
{
    size_t start = *at, value = 0;
    while (*at < word.size() && word[*at] >= '0' && word[*at] <= '9') {
        // A number already above this bound ends the reading with 0, the same result as no digits.
        // Items count from 1, so read_range can treat 0 as naming nothing.
        if (value > 1000000000)
            return 0;
        value = value * 10 + static_cast<size_t>(word[*at] - '0');
        (*at)++;
    }
    return *at == start ? 0 : value;
}

// The range of items a word names: false when it names none.
bool read_range(const std::string &word, size_t count, size_t *first, size_t *last)
{
    if (word == "*") {
        *first = 1;
        *last = count;
        return count > 0;
    }
    size_t at = 0;
    *first = read_number(word, &at);
    if (!*first)
        return false;
    *last = *first;
    // With 8 items "5-" gives 5 to 8, "5-6" gives 5 to 6 and a plain "5" keeps last equal to
    // first.
    if (at < word.size() && word[at] == '-') {
        at++;
        *last = at == word.size() ? count : read_number(word, &at);
    }
    // The word must be used up, which refuses "2-4x". An unreadable end is 0 and fails the test
    // against first.
    return at == word.size() && *last >= *first && *last <= count;
}

} // namespace

bool item_choice_apply(const std::string &line, std::vector<bool> *marks, std::string *bad_word)
{
    // Words are applied from left to right to a copy, so "* -2" leaves all but item 2 chosen, and
    // a bad word late in the line changes nothing.
    std::vector<bool> result = *marks;
    size_t at = line.find_first_not_of(separators);
    while (at != std::string::npos) {
        size_t end = line.find_first_of(separators, at);
        std::string word = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? end : line.find_first_not_of(separators, end);
        bool choose = true;
        std::string range = word;
        // A lone "-" is left as it is and refused by read_range.
        if (range.size() > 1 && range[0] == '-') {
            choose = false;
            range.erase(0, 1);
        }
        size_t first, last;
        if (!read_range(range, result.size(), &first, &last)) {
            *bad_word = word;
            return false;
        }
        for (size_t i = first; i <= last; i++)
            result[i - 1] = choose;
    }
    *marks = result;
    return true;
}
