/*
 * Runs beep patterns as a small state machine behind one mutex. A request stores a pattern, a
 * length in ticks and a repeat count, or sets the level at once for steady on and off; each tick
 * then advances the stored pattern, toggles the output at fixed counts and silences it at the end
 * of a beep. Requests are dropped until initialisation has configured the PWM channel and set the
 * enabled flag.
 */
#include "platform/buzzer.h"

#include "platform/qm_system.h"

#include <mutex>

namespace {

const char* const PWM_EXPORT = "/sys/class/pwm/pwmchip0/export";
const char* const PWM_PERIOD = "/sys/class/pwm/pwmchip0/pwm4/period";
const char* const PWM_DUTY = "/sys/class/pwm/pwmchip0/pwm4/duty_cycle";
const char* const PWM_ENABLE = "/sys/class/pwm/pwmchip0/pwm4/enable";

struct BuzzerState {
    bool enabled = false;
    int level = 0;
    int pattern = 0;
    // The beep's length in ticks while one runs, and 0 when idle. It is not counted down;
    // tick_count counts up towards it.
    int remaining = 0;
    int length = 0;
    int repeats = 0;
    int tick_count = 0;
    int beeps_done = 0;
    BuzzerRecord record = {0, -1, 0};
};

std::mutex buzzer_mutex;
BuzzerState buzzer;

// The values the shell's "echo" would put there, written directly through
// the device access; a missing PWM device only loses the sound.
void write_text(const char* path, const char* text)
{
    qm_write_text(path, text);
}

void write_level(int level)
{
    buzzer.level = level;
    write_text(PWM_ENABLE, level ? "1" : "0");
}

// The caller must hold buzzer_mutex.
void request_locked(int type, int ticks, int repeats)
{
    if (!buzzer.enabled)
        return;
    buzzer.record = BuzzerRecord{buzzer.record.requests + 1, type, ticks};
    // Zero here stops a running pattern, so the steady levels of types 2 and 4 are not toggled by
    // later ticks.
    buzzer.remaining = 0;
    if (type == 2 || type == 4) {
        write_level(type == 2 ? 1 : 0);
        buzzer.tick_count = 0;
        return;
    }
    buzzer.pattern = type;
    buzzer.repeats = repeats;
    buzzer.remaining = ticks;
    buzzer.length = ticks;
    buzzer.tick_count = 0;
}

} // namespace

void buzzer_init()
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    buzzer.enabled = true;
    // The export comes first because the pwm4 files exist only afterwards. The period precedes the
    // duty cycle because the kernel refuses a duty longer than the period. Both are in
    // nanoseconds: 400000 gives 2.5 kHz, and 200000 is half of it.
    write_text(PWM_EXPORT, "4");
    write_text(PWM_PERIOD, "400000");
    write_text(PWM_DUTY, "200000");
}

void buzzer_request(int type, int ticks)
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    request_locked(type, ticks, 1);
}

void buzzer_request_repeat(int type, int ticks, int repeats)
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    request_locked(type, ticks, repeats);
}

void buzzer_tick()
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    if (buzzer.repeats == 0 || buzzer.remaining == 0)
        return;
    if ((buzzer.pattern == 0 && buzzer.tick_count % 30 == 0) || (buzzer.pattern == 1 && buzzer.tick_count % 150 == 0))
        write_level(!buzzer.level);
    // With type 0 for 10 ticks, the first tick switches the sound on at count 0 and the eleventh
    // finds 11 > 10 and ends it, so it sounds for 10 tick periods, 100 ms.
    if (buzzer.tick_count + 1 <= buzzer.remaining) {
        ++buzzer.tick_count;
        return;
    }
    buzzer.tick_count = 0;
    buzzer.remaining = 0;
    write_level(0);
    ++buzzer.beeps_done;
    if (buzzer.beeps_done < buzzer.repeats) {
        // The next beep starts at count 0 on the following tick, so for types 0 and 1 the gap
        // between repeats is a single tick.
        buzzer.remaining = buzzer.length;
    } else {
        buzzer.repeats = 0;
        buzzer.beeps_done = 0;
    }
}

int buzzer_level()
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    return buzzer.level;
}

BuzzerRecord buzzer_record()
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    return buzzer.record;
}

void buzzer_reset()
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    // Only the memory is cleared; the PWM files keep their last values.
    buzzer = BuzzerState{};
}
