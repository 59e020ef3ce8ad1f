// The test screen of the operator channel ("screen test"): a screen whose
// colours and corners a screenshot checks, so that a person or a test sees
// whether the interface reaches the panel upright and in its true colours.
// On a black screen: a red box over the top-left quarter, a green one over
// the top-right quarter and a blue one over the lower half.
//
// The widgets screen ("screen widgets") shows the library's widgets as the
// printer draws them, on black: a tab view over the top 200 lines (its bar
// on top, the first of two tabs active: pure green, the second magenta), a
// bar from x 16 to 255 at y 216 to 239 at three quarters (red indicator on
// a blue track), the "previous" and "next" image buttons of the picture set
// at (16, 256) and (184, 256), and the QR code of a known text below them.
#pragma once

constexpr int OPERATOR_WIDGETS_TAB_BAR_HEIGHT = 40;
constexpr int OPERATOR_WIDGETS_QR_X = 76;
constexpr int OPERATOR_WIDGETS_QR_Y = 344;
constexpr int OPERATOR_WIDGETS_QR_SIZE = 120;
constexpr char OPERATOR_WIDGETS_QR_TEXT[] = "PELK screen widgets";

#include <string>

// On the interface's thread, after lv_init: starts the timer that shows the
// test screen when asked (the interface's objects belong to that thread).
void operator_screen_start();

// On the channel's thread: "test" shows the test screen, "widgets" the
// widgets screen, and answers "ok" once a refresh has flushed it to the
// panel, or an error when the interface's loop did not within 5 s.
std::string operator_screen_request(const std::string& argument);
