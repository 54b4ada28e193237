// Object checking: whether a parsed object is well formed, and the objects
// it refers to.
//
// The checks look at a record of the object table (a tree's buffer, a
// commit's kept text, a tag's target) and hand every problem to a report
// callback with a severity (1 error, 2 warning); the callback's results are
// summed. Problems are never fatal. The integrity check, the tag command and
// the pack readers each pass their own callback; objchk_print_problem prints
// a problem as an error. Requires the object table, commits, trees and tags
// (objects/records/object_table.h, objects/commit/commit.h, objects/tree/tree.h,
// objects/records/tag.h), base/text/text_buf.h and base/report/report.h.
#pragma once

#include "objects/records/object_table.h"
#include "platform/platform.h"

// Severities of a problem.
constexpr int objchk_error = 1;
constexpr int objchk_warning = 2;

// Reports one problem of object (null when there is none to name); the
// result is added to the check's result.
typedef int (*objchk_report_fn)(repo_object *object, int severity, const char *format, ...)
    VOK_PRINTF(3, 4);

// Called with each object that another refers to and its type number
// (obj_link_any_type when the referrer does not say).
using objchk_link_fn = int (*)(repo_object *object, int type, void *data);
constexpr int obj_link_any_type = 8;

// An extra rule of strict checks for tree entry names: 1 when the name
// (length bytes) may be written into a working tree. Null: no such rule.
// The working-tree layer installs its path rule here.
extern int (*objchk_entry_name_rule)(const char *name, size_t length);

// The sum of the report results for the object's problems; 0 when it has
// none. strict refuses the group-writable file mode in trees.
int objchk_check_object(repo_object *object, int strict, objchk_report_fn report);
// Checks the identity line at *cursor (a NUL-terminated text) up to and
// including its '\n', moving the cursor past it: 0, or the report's result
// for the first problem.
int objchk_check_identity(const char **cursor, repo_object *object, objchk_report_fn report);
// Calls link for every object that object refers to: 0, the first non-zero
// result (a negative one stops at once), or -1 when the object cannot be
// read or names something it cannot.
int objchk_for_each_link(repo_object *object, objchk_link_fn link, void *data);
// The default report: prints "object <hex>: <problem>" as an error; 1.
int objchk_print_problem(repo_object *object, int severity, const char *format, ...)
    VOK_PRINTF(3, 4);
