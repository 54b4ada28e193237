// For tests that give a text setting of base/config/settings.h a value of
// their own: the value is stored as a copy for the length of a scope, and
// a copy of the earlier value is put back after. Test code only; requires
// base/config/settings.h and base/report/memory.h.
#pragma once

#include "base/config/settings.h"
#include "base/report/memory.h"

struct setting_text_scope {
    const char **slot;
    char *saved;
    setting_text_scope(const char **s, const char *value)
        : slot(s), saved(*s ? mem_dup_text(*s) : nullptr)
    {
        settings_set_text(slot, value);
    }
    // Keeps the current value, to be put back after.
    explicit setting_text_scope(const char **s) : slot(s), saved(*s ? mem_dup_text(*s) : nullptr)
    {
    }
    setting_text_scope(const setting_text_scope &) = delete;
    setting_text_scope &operator=(const setting_text_scope &) = delete;
    ~setting_text_scope() { settings_adopt_text(slot, saved); }
};
