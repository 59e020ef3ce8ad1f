// The operator's view of the running interface, as a person reads and
// touches it: the visible texts and pictures with their places (read on the
// interface's own thread, inside its loop) and taps that enter through the
// touch panel's script, so they reach the library as a finger's would.
#pragma once

#include <functional>
#include <string>

// On the interface's thread, once the UI library runs: starts the timer that
// answers the requests.
void operator_ui_start();
// True once the interface's loop runs the operator's requests.
bool operator_ui_running();
// Runs `work` on the interface's thread inside its loop and gives its answer:
// false when the loop did not run it within 5 s (it may still run later).
bool operator_ui_call(const std::function<std::string()>& work, std::string* answer);
// "texts": an entry per visible label ("text X Y W H <text>", line breaks as
// \n) and picture ("image X Y W H <source>"), active screen first, then the
// top layer, apart by " | "; "tap X Y": a press and release at the screen point (portrait
// 272 x 480); "tap-text TEXT": the same at the centre of a visible label;
// "show SCREEN": loads a screen by its name in the runtime's state;
// "sounds": what the buzzer was asked to sound ("requests=N type=T ticks=K").
std::string operator_ui_request(const std::string& argument);
// On the interface's thread: the "texts" answer, only what a person could
// see (on the screen, within the boxes that hold it).
std::string operator_ui_visible_texts();
