// The progress meter.
//
// Long operations show progress on standard error: a title, a count, a
// percentage when the total is known and, for byte streams, the amount
// moved and the recent throughput. Lines are printed when the percentage
// changes or the one-second timer ticked, so printing never slows the work;
// a delayed meter stays silent for its first seconds and for good when the
// work is by then further than its threshold. The timer and the tick flag
// are program-wide: only one meter runs at a time. Requires the platform's
// interval timer, alarm handler and time of day, and base/report/memory.h.
#pragma once

#include <cstdint>

// Throughput of a byte stream, averaged over the last 8 samples.
struct progress_throughput {
    uint64_t current_total;
    uint64_t previous_total;
    int64_t previous_seconds;     // time of the previous sample
    long previous_microseconds;
    unsigned byte_sum;            // of the samples in the ring
    unsigned time_sum;            // in 1/1024 s
    unsigned recent_bytes[8];
    unsigned recent_times[8];
    unsigned ring_index;          // 0..7
    char display[32];             // ", 1.50 KiB | 300 KiB/s"
};

struct progress_meter {
    const char *title;            // not owned
    unsigned last_value;          // progress_no_value until a line was shown
    unsigned total;               // 0: unknown
    int last_percent;             // -1 at start
    int delay;                    // ticks to wait before any output; -1: gave up
    int delay_threshold;          // percent
    progress_throughput *throughput;
};

constexpr unsigned progress_no_value = static_cast<unsigned>(-1);

// A new meter that prints nothing for delay seconds, and never when the work
// is by then more than threshold percent done. Starts the one-second timer.
progress_meter *progress_start_delayed(const char *title, unsigned total, int threshold,
                                       int delay);
// A meter without delay.
progress_meter *progress_start(const char *title, unsigned total);
// Shows the value when the meter exists.
void progress_show(progress_meter *meter, unsigned value);
// Shows the value with the closing text (null: a carriage return); 1 when a
// line was printed.
int progress_display(progress_meter *meter, unsigned value, const char *closing);
// Records that total bytes have been moved so far.
void progress_account_bytes(progress_meter *meter, uint64_t total);
// Prints the final line with ", message." when anything was shown, stops the
// timer and frees the meter; *holder becomes null. A null meter does nothing.
void progress_stop_with_message(progress_meter **holder, const char *message);
// progress_stop_with_message with "done".
void progress_stop(progress_meter **holder);
// Stops the timer, ignores its alarm and clears the tick flag.
void progress_clear_timer();
// The alarm handler: marks that a second has passed.
void progress_timer_tick(int signal);
// The display text of a byte total and a rate in bytes per 1/1024 s, at
// most 31 characters.
void progress_format_throughput(progress_throughput *throughput, uint64_t total, unsigned rate);
