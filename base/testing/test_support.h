// The everyday helpers of the unit tests in one include: an environment
// variable set for a scope (scoped_env.h), a scratch directory
// (scratch_dir.h) and whole files, descriptors and streams as byte strings
// (file_text.h). Child processes (child_process.h), commands run through
// the shell (shell_command.h) and the program-wide state a test changes
// (program_state.h) have headers of their own. Test code only; requires
// what those headers require.
#pragma once

#include "base/testing/file_text.h"
#include "base/testing/scoped_env.h"
#include "base/testing/scratch_dir.h"
