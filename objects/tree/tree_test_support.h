// Helpers of the unit tests that build trees in memory: the bytes of one
// tree entry, and objects added to the store's objects held in memory.
// Test code only; requires GoogleTest and the object store.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/text/hex.h"
#include "objects/store/object_store.h"

namespace tree_test {

// One entry in the tree object format: mode, name and the raw id.
inline std::string entry(const char *mode, const std::string &name, const content_id &id)
{
    return std::string(mode) + ' ' + name + '\0' +
           std::string(reinterpret_cast<const char *>(id.hash), content_id_size);
}

// The id of the bytes, held in memory as an object of the type.
inline content_id add(const std::string &bytes, int type)
{
    content_id id;
    EXPECT_EQ(odb_register_memory_object(bytes.data(), bytes.size(), type, &id), 0);
    return id;
}

} // namespace tree_test
