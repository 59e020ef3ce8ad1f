// What other threads hand the UI thread outside any page's own queue: the
// host's self-test request, the request to show the printing page, and the
// language the UI thread last set (read by any thread).
#pragma once

#include "ui/ui_screen_queue.h"

// Event 0 asks for the factory self-test wizard; others are ignored.
extern ScreenQueue ui_core_queue;
constexpr int UI_CORE_EVENT_SELF_TEST = 0;
// The host's hook (M8822 calls it with null on the host thread): queues the
// self-test request; any other argument is ignored.
void ui_core_on_host_event(void* data);
// Step 4 of ui_update: hides the status bar and opens step 1 of the
// self-test wizard for each request.
void ui_core_drain_events();

// Any thread: asks the UI thread to load the printing page at its next pass.
void ui_printing_prepare();
// The UI thread: whether the printing page was asked for since the last call.
bool ui_printing_take_request();

// What the language functions tell the runtime's state for other threads.
void ui_runtime_note_language(int language);
// The language last noted (1 before any).
int ui_noted_language();
