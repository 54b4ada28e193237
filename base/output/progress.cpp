// The progress meter: throttled lines on standard error and the byte
// throughput of streams.
#include "base/output/progress.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"

namespace {

// Set by the alarm handler on the timer's thread, read and cleared by the
// thread that shows progress.
std::atomic<bool> progress_tick_flag{false};

// Reads and clears the flag in one step, so a tick set between a separate read and write cannot be
// lost. Relaxed order is enough because the flag guards no other data.
bool take_tick()
{
    return progress_tick_flag.exchange(false, std::memory_order_relaxed);
}

// The product is formed in 64 bits: 43000000 * 100 is already past the 32-bit range. The total
// must not be zero, so callers test it first.
unsigned percent_of(unsigned value, unsigned total)
{
    return static_cast<unsigned>(static_cast<uint64_t>(value) * 100 / total);
}

void start_timer()
{
    progress_tick_flag.store(false, std::memory_order_relaxed);
    // The handler is in place before the timer is armed, so the first alarm already finds it.
    win_set_signal_action(compat_alarm_signal, progress_timer_tick);
    interval_timer_value every_second = {1, 0, 1, 0};
    win_set_interval_timer(0, &every_second, nullptr);
}

} // namespace

void progress_timer_tick(int)
{
    progress_tick_flag.store(true, std::memory_order_relaxed);
}

void progress_clear_timer()
{
    interval_timer_value stop = {0, 0, 0, 0};
    win_set_interval_timer(0, &stop, nullptr);
    win_set_signal_action(compat_alarm_signal, SIG_IGN);
    // Cleared last, so that a tick arriving while the timer was being stopped does not survive
    // into the next meter.
    progress_tick_flag.store(false, std::memory_order_relaxed);
}

progress_meter *progress_start_delayed(const char *title, unsigned total, int threshold,
                                       int delay)
{
    // Each field is set by hand here; a field added to the struct needs its own line.
    progress_meter *meter = static_cast<progress_meter *>(mem_alloc(sizeof(progress_meter)));
    meter->title = title;
    meter->last_value = progress_no_value;
    meter->total = total;
    meter->last_percent = -1;
    meter->delay = delay;
    meter->delay_threshold = threshold;
    meter->throughput = nullptr;
    start_timer();
    return meter;
}

progress_meter *progress_start(const char *title, unsigned total)
{
    return progress_start_delayed(title, total, 0, 0);
}

// Accepts a null meter, so callers can report without testing whether progress is wanted;
// progress_display itself needs a real one.
void progress_show(progress_meter *meter, unsigned value)
{
    if (meter)
        progress_display(meter, value, nullptr);
}

int progress_display(progress_meter *meter, unsigned value, const char *closing)
{
    if (meter->delay < 0)
        return 0;
    if (meter->delay) {
        // Each tick counts down the delay once.
        if (!take_tick() || --meter->delay)
            return 0;
        if (meter->total &&
            percent_of(value, meter->total) > static_cast<unsigned>(meter->delay_threshold)) {
            // Nearly done already: stay silent for good.
            progress_clear_timer();
            meter->delay = -1;
            meter->total = 0;
            return 0;
        }
        // The countdown consumed the tick that ended the delay. It is put back so that the first
        // line appears at once, which a meter with unknown total needs in order to print.
        progress_tick_flag.store(true, std::memory_order_relaxed);
    }

    // Stored before the throttling below, so the final line shows the latest value even when its
    // own line was skipped.
    meter->last_value = value;
    const char *rate = meter->throughput ? meter->throughput->display : "";
    const char *end = closing ? closing : "\r";
    if (meter->total) {
        unsigned percent = percent_of(value, meter->total);
        // Taken before the comparison, so a tick is used up even when the percentage changed
        // anyway. The first call prints without a tick because last_percent starts at -1.
        bool ticked = take_tick();
        if (static_cast<int>(percent) == meter->last_percent && !ticked)
            return 0;
        meter->last_percent = static_cast<int>(percent);
        con_print_stream(stderr, "%s: %3u%% (%u/%u)%s%s", meter->title, percent, value,
                         meter->total, rate, end);
    } else {
        if (!take_tick())
            return 0;
        con_print_stream(stderr, "%s: %u%s%s", meter->title, value, rate, end);
    }
    fflush(stderr);
    // Drops a tick that came in while the line was being written, so that it does not cause an
    // immediate repeat.
    progress_tick_flag.store(false, std::memory_order_relaxed);
    return 1;
}

void progress_format_throughput(progress_throughput *throughput, uint64_t total, unsigned rate)
{
    char *text = throughput->display;
    size_t size = sizeof(throughput->display);
    int used;
    if (total > (uint64_t(1) << 30)) {
        // The divisor is just over a hundredth of a GiB, which keeps the two digits at 99 or
        // below. They are cut off, not rounded.
        used = snprintf(text, size, ", %u.%2.2u GiB", static_cast<unsigned>(total >> 30),
                        static_cast<unsigned>((total & ((uint64_t(1) << 30) - 1)) / 10737419));
    } else if (total > (uint64_t(1) << 20)) {
        // Adding 5243, about half a hundredth of a MiB, rounds to the nearest hundredth. The total
        // is at most 1 GiB here, so it fits 32 bits.
        unsigned x = static_cast<unsigned>(total) + 5243;
        used = snprintf(text, size, ", %u.%2.2u MiB", x >> 20, ((x & 0xfffff) * 25) >> 18);
    } else if (total > 1024) {
        // Same scheme with 1/1024 steps: 1536 + 5 = 1541 gives 1 whole and 517 left, and 517 * 25
        // >> 8 is 50, hence 1.50.
        unsigned x = static_cast<unsigned>(total) + 5;
        used = snprintf(text, size, ", %u.%2.2u KiB", x >> 10, ((x & 0x3ff) * 25) >> 8);
    } else {
        used = snprintf(text, size, ", %u bytes", static_cast<unsigned>(total));
    }
    // After an error or a cut-off text, size - used would no longer describe the room left for the
    // rate.
    if (used < 0 || static_cast<size_t>(used) >= size)
        return;
    // Bytes per 1/1024 s equal KiB per second, so the rate needs no conversion; above 1024 it is
    // shown in MiB.
    if (rate > 1024) {
        unsigned x = rate + 5;
        snprintf(text + used, size - used, " | %u.%2.2u MiB/s", x >> 10, ((x & 0x3ff) * 25) >> 8);
    } else if (rate) {
        snprintf(text + used, size - used, " | %u KiB/s", rate);
    }
}

void progress_account_bytes(progress_meter *meter, uint64_t total)
{
    if (!meter)
        return;
    time_of_day now;
    win_time_of_day(&now);
    progress_throughput *tp = meter->throughput;
    if (!tp) {
        tp = static_cast<progress_throughput *>(mem_alloc_zeroed(1, sizeof(progress_throughput)));
        meter->throughput = tp;
        // The first call only sets the starting point. The zeroed display text adds nothing to
        // lines until a sample is complete.
        tp->current_total = tp->previous_total = total;
        tp->previous_seconds = now.seconds;
        tp->previous_microseconds = now.microseconds;
        return;
    }
    tp->current_total = total;
    // Time in 1/1024 s, as 977 microseconds are about one unit. From 1.9 s to 2.5 s this is 1024 -
    // 409 = 615; the negative microsecond part corrects the whole second.
    int64_t elapsed = (now.seconds - tp->previous_seconds) * 1024 +
                      (now.microseconds - tp->previous_microseconds) / 977;
    // Samples span more than half a second. On an early return the previous sample stays, so the
    // time and bytes keep adding up for the next call.
    if (elapsed <= 512)
        return;
    unsigned span = static_cast<unsigned>(elapsed);
    unsigned bytes = static_cast<unsigned>(total - tp->previous_total);
    unsigned rate = (tp->byte_sum + bytes) / (tp->time_sum + span);
    // Replaces the oldest sample in the running sums. Unused slots are zero, and unsigned
    // wrap-around still gives the right sum when the new sample is smaller than the old one.
    tp->byte_sum += bytes - tp->recent_bytes[tp->ring_index];
    tp->time_sum += span - tp->recent_times[tp->ring_index];
    tp->recent_bytes[tp->ring_index] = bytes;
    tp->recent_times[tp->ring_index] = span;
    tp->ring_index = (tp->ring_index + 1) % 8;
    tp->previous_total = total;
    tp->previous_seconds = now.seconds;
    tp->previous_microseconds = now.microseconds;
    progress_format_throughput(tp, total, rate);
    // Only looks at the tick; progress_display takes it. This keeps the line moving while bytes
    // arrive but the count stands still.
    if (meter->last_value != progress_no_value &&
        progress_tick_flag.load(std::memory_order_relaxed))
        progress_display(meter, meter->last_value, nullptr);
}

void progress_stop_with_message(progress_meter **holder, const char *message)
{
    progress_meter *meter = *holder;
    if (!meter)
        return;
    *holder = nullptr;
    if (meter->last_value != progress_no_value) {
        progress_throughput *tp = meter->throughput;
        if (tp) {
            // No time is recorded until the first full sample; the rate is then 0 and is left out
            // of the text.
            unsigned rate = tp->time_sum ? tp->byte_sum / tp->time_sum : 0;
            progress_format_throughput(tp, tp->current_total, rate);
        }
        // A forced tick gets the closing line past the throttle, even when its percentage was
        // already printed.
        progress_tick_flag.store(true, std::memory_order_relaxed);
        text_buf closing;
        tbuf_scope keep(closing);
        tbuf_printf(&closing, ", %s.\n", message);
        progress_display(meter, meter->last_value, closing.data);
    }
    progress_clear_timer();
    free(meter->throughput);
    free(meter);
}

void progress_stop(progress_meter **holder)
{
    progress_stop_with_message(holder, "done");
}
