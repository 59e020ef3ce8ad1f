// The beeper: PWM channel 4 of "/sys/class/pwm/pwmchip0/" (2.5 kHz, half duty),
// switched through its enable file in short patterns advanced by a 10 ms tick.
// The sysfs files are written directly (sysfs_write.h), on the calling thread;
// one lock guards the state for each request and each tick.
#pragma once

// Exports and configures the channel and enables requests.
void buzzer_init();
// Type 0: toggle every 300 ms; 1: every 1.5 s; 2: on; 4: off; other: no toggling.
void buzzer_request(int type, int ticks);
void buzzer_request_repeat(int type, int ticks, int repeats);
// One 10 ms step; called only by the buzzer thread.
void buzzer_tick();

// The level last written to the enable file (0 or 1).
int buzzer_level();
// The requests taken since buzzer_init (a key click is type 0 for 10 ticks,
// the start beep type 0 for 100), and the last one's type (-1: none) and ticks.
struct BuzzerRecord {
    int requests;
    int type;
    int ticks;
};
BuzzerRecord buzzer_record();
// Forgets everything, as before buzzer_init (tests).
void buzzer_reset();
