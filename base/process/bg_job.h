// Background jobs: a function run on a thread of its own, with pipe ends of
// its own.
//
// A bg_job can make a pipe for its input (the caller gets the write end) or
// for its output (the caller gets the read end), or be given descriptors.
// Once the first job has started, a fatal error inside a job ends only that
// job's thread, with status 128, which job_finish returns; in the main thread
// it still ends the process. Requires the platform's threads and pipes and
// base/report/report.h.
#pragma once

#include "platform/platform.h"

// The job's work: reads in (or -1), writes out (or -1); its result is the
// job's status.
using job_fn = int (*)(int in, int out, void *data);

struct bg_job {
    job_fn function;
    void *data;
    // < 0 make a pipe and store its write end here, 0 none, > 0 the job reads it.
    int in;
    // < 0 make a pipe and store its read end here, 0 none, > 0 the job writes it.
    int out;
    thread_record thread;
    int job_in;  // the job's own input descriptor, -1 none
    int job_out; // the job's own output descriptor, -1 none
};

// 0 started, -1 failed (reported).
int job_start(bg_job *job);
// Waits for the job: its status, or -1 when the wait fails (reported).
int job_finish(bg_job *job);
