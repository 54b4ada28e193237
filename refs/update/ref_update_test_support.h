// Another writer that acts while a slower operation has resolved a
// reference but not yet locked it: arm it with the value it is to write
// (zero: it removes the reference) and it runs once, through
// ref_guard_before_lock, with the log message "meanwhile". Test code only;
// requires GoogleTest and refs/update/ref_update.h.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "refs/update/ref_update.h"

namespace ref_test {

inline content_id meanwhile_value;

inline void act_meanwhile(const char *name)
{
    ref_guard_before_lock = nullptr; // the other writer is not slowed down
    const content_id zero{};
    if (memcmp(meanwhile_value.hash, zero.hash, sizeof zero.hash)) {
        EXPECT_EQ(ref_update_or_report("meanwhile", name, meanwhile_value, nullptr, 0,
                                       ref_policy_report),
                  0)
            << name;
    } else {
        EXPECT_EQ(ref_remove(name, nullptr, 0), 0) << name;
    }
}

// Makes the next lock of a reference wait for the other writer, which
// leaves the value (or removes the reference).
inline void arm_meanwhile(const content_id &value)
{
    meanwhile_value = value;
    ref_guard_before_lock = act_meanwhile;
}

} // namespace ref_test
