// Seams of the cloud client for tests: where the broker is, how fast the
// connect timer runs, whether the WAN is up, and a hook that holds the
// routine still (to fill its queue, or to keep it from connecting).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Replaces broker table entry 0..3 (the build's names otherwise).
void bx_app_testing_set_broker_url(int index, const char* url);
// The connect timer's period (3000 ms otherwise).
void bx_app_testing_set_timer_period_ms(uint64_t period_ms);
// What the WAN check answers (null: the network status module's).
void bx_app_testing_set_wan_check(int (*wan_up)());
// Holds the routine at the top of its next pass until released.
void bx_app_testing_hold_routine(bool hold);
// True while the routine waits at the hold.
bool bx_app_testing_routine_held();
// Wakes the routine's wait (after a test moved its clock).
void bx_app_testing_wake();
// Connect timer ticks so far, and connection attempts (logins sent).
uint64_t bx_app_testing_ticks();
uint64_t bx_app_testing_attempts();
int bx_app_testing_tls_failures();
// The login fields of the last attempt.
std::string bx_app_testing_user();
std::string bx_app_testing_password();
std::string bx_app_testing_client_id();
// Publishing goes to the hook instead of the broker, and a connection counts
// as existing (null restores the broker).
void bx_app_testing_set_publish_hook(void (*hook)(const char* topic, const char* text));
// Sets the connection state the listeners read.
void bx_app_testing_set_state(int state);
// Where the print's snapshots come from (empty: the printer's statistics).
struct PrintStatsInfo;
void bx_app_testing_set_snapshot(std::function<bool(PrintStatsInfo*)> source);
// The paused flag the commands read (-1: the printer's).
void bx_app_testing_set_paused(int paused);
// Forgets the registration loaded from the connect-info file, as a new
// process has none (a test that had one loaded puts this back).
void bx_app_testing_forget_connect_info();
// Stops the routine and frees the module, so a test can start it again.
void bx_app_deinit();
