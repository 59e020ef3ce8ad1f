// The test screen of the operator channel ("screen test"): a screen whose
// colours and corners a screenshot checks, so that a person or a test sees
// whether the interface reaches the panel upright and in its true colours.
// On a black screen: a red box over the top-left quarter, a green one over
// the top-right quarter and a blue one over the lower half.
#pragma once

#include <string>

// On the interface's thread, after lv_init: starts the timer that shows the
// test screen when asked (the interface's objects belong to that thread).
void operator_screen_start();

// On the channel's thread: "test" shows the test screen and answers "ok"
// once a refresh has flushed it to the panel, or an error when the
// interface's loop did not within 5 s.
std::string operator_screen_request(const std::string& argument);
