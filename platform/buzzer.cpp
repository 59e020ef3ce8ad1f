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
    int remaining = 0;
    int length = 0;
    int repeats = 0;
    int tick_count = 0;
    int beeps_done = 0;
    BuzzerRecord record = {0, -1, 0};
};

std::mutex buzzer_mutex;
BuzzerState state;

// The values the shell's "echo" would put there, written directly through
// the device access; a missing PWM device only loses the sound.
void write_text(const char* path, const char* text)
{
    qm_write_text(path, text);
}

void write_level(int level)
{
    state.level = level;
    write_text(PWM_ENABLE, level ? "1" : "0");
}

void request_locked(int type, int ticks, int repeats)
{
    if (!state.enabled)
        return;
    state.record = BuzzerRecord{state.record.requests + 1, type, ticks};
    state.remaining = 0;
    if (type == 2 || type == 4) {
        write_level(type == 2 ? 1 : 0);
        state.tick_count = 0;
        return;
    }
    state.pattern = type;
    state.repeats = repeats;
    state.remaining = ticks;
    state.length = ticks;
    state.tick_count = 0;
}

} // namespace

void buzzer_init()
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    state.enabled = true;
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
    if (state.repeats == 0 || state.remaining == 0)
        return;
    if ((state.pattern == 0 && state.tick_count % 30 == 0) || (state.pattern == 1 && state.tick_count % 150 == 0))
        write_level(!state.level);
    if (state.tick_count + 1 <= state.remaining) {
        ++state.tick_count;
        return;
    }
    state.tick_count = 0;
    state.remaining = 0;
    write_level(0);
    ++state.beeps_done;
    if (state.beeps_done < state.repeats) {
        state.remaining = state.length;
    } else {
        state.repeats = 0;
        state.beeps_done = 0;
    }
}

int buzzer_level()
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    return state.level;
}

BuzzerRecord buzzer_record()
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    return state.record;
}

void buzzer_reset()
{
    std::lock_guard<std::mutex> lock(buzzer_mutex);
    state = BuzzerState{};
}
