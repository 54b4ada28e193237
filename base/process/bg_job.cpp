/*
 * Runs a function on its own thread and links it to the caller through pipes or given descriptors.
 * job_start decides which ends belong to whom and launches job_thread_main, which notes the job in
 * a thread-local pointer that the fatal handler uses to end just that thread. The thread works on
 * the caller's bg_job, so the struct must stay in place until job_finish returns.
 */
#include "base/process/bg_job.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/report/report.h"

namespace {

bool jobs_started;
thread_record main_thread;
thread_local bg_job *current_job;

const char fatal_prefix_text[] = "fatal: ";

[[noreturn]] void job_fatal_handler(const char *format, va_list args)
{
    report_emit(fatal_prefix_text, format, args);
    thread_record self = thr_own_record();
    if (current_job && !thr_same_thread(&self, &main_thread)) {
        // Closing the job's ends lets the reader of its output see the end of the data instead of
        // waiting for more.
        if (current_job->job_in >= 0)
            close(current_job->job_in);
        if (current_job->job_out >= 0)
            close(current_job->job_out);
        thr_end_self(reinterpret_cast<void *>(static_cast<intptr_t>(exit_fatal)));
    }
    exit(exit_fatal);
}

void *job_thread_main(void *data)
{
    auto *job = static_cast<bg_job *>(data);
    current_job = job;
    int status = job->function(job->job_in, job->job_out, job->data);
    return reinterpret_cast<void *>(static_cast<intptr_t>(status));
}

} // namespace

int job_start(bg_job *job)
{
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
    bool made_in = job->in < 0, made_out = job->out < 0;
    if (made_in && win_pipe_pair(in_pipe)) {
        // close can change errno, so it is kept for the message.
        int saved = errno;
        // A descriptor given by the caller is closed on failure too, so the caller must not close
        // it again.
        if (job->out > 0)
            close(job->out);
        return report_error("cannot create pipe: %s", strerror(saved));
    }
    if (made_out && win_pipe_pair(out_pipe)) {
        int saved = errno;
        if (made_in) {
            close(in_pipe[0]);
            close(in_pipe[1]);
        } else if (job->in > 0) {
            close(job->in);
        }
        return report_error("cannot create pipe: %s", strerror(saved));
    }
    // With in = -1 the job reads in_pipe[0] and the caller gets in_pipe[1]; with in = 0, job_in is
    // -1.
    job->job_in = made_in ? in_pipe[0] : job->in > 0 ? job->in : -1;
    job->job_out = made_out ? out_pipe[1] : job->out > 0 ? job->out : -1;
    if (made_in)
        job->in = in_pipe[1];
    if (made_out)
        job->out = out_pipe[0];

    // This comes before the launch so that a fatal error in the first job already finds the
    // handler. The thread that makes this first call is the one treated as the main thread.
    if (!jobs_started) {
        jobs_started = true;
        main_thread = thr_own_record();
        fatal_set_handler(job_fatal_handler);
    }

    int failure = thr_launch(&job->thread, nullptr, job_thread_main, job);
    if (failure) {
        report_error("cannot start thread: %s", strerror(failure));
        if (job->job_in >= 0)
            close(job->job_in);
        if (job->job_out >= 0)
            close(job->job_out);
        if (made_in)
            close(job->in);
        if (made_out)
            close(job->out);
        return -1;
    }
    return 0;
}

int job_finish(bg_job *job)
{
    void *result = nullptr;
    int failure = thr_wait_end(&job->thread, &result);
    if (failure)
        return report_error("waiting for the background job failed: %s", strerror(failure));
    return static_cast<int>(reinterpret_cast<intptr_t>(result));
}
