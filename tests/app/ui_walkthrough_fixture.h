// A user at the simulated touch screen, from power-on to Wi-Fi: the printer
// program, mcu-sim and the simulated devices on a fresh temporary root,
// driven only by scripted touches (and the devices a person would plug or
// switch) through the operator channel. Each step ends in a screenshot that
// must equal its reviewed reference (tests/app/walkthrough/) exactly, except
// the listed areas of live values, which the step checks through what the
// screen's objects say. Screenshots of the run are kept in walkthrough/
// beside the test program; UI_REFERENCE_REWRITE=1 rewrites the references
// (scripts/ui-references.sh, for review; CI never does).
#pragma once

#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"
#include "tests/support/reference_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class UiWalkthroughTest : public PrintMachineFixture<::testing::Test> {
protected:
    UiWalkthroughTest();

    // The steps, in the order a user takes them; each asserts what it needs
    // of the one before.
    void power_on();                  // boot frames, then the home screen and its status bar
    void browse_print_tab();          // the Local list and its second page; a USB disk's list
    void open_fixture_preview();      // the preview of the fixture
    void print_fixture();             // the printing page while it prints
    void pause_resume_to_complete();  // pause, resume, the complete box, home again
    void change_settings();           // filament detection, Move and All Home, the fan box
    void join_wifi();                 // scan, join a secured network with the keyboard
    void chinese_and_back();          // the language changed and changed back
    void restart_keeps_settings();    // the printer restarted on the same root

    // Once the screen stands still (two captures a few interface passes
    // apart equal outside `live`), keeps it as walkthrough/<name>.png and
    // compares it with its reference.
    void check_screen(const std::string& name, const std::vector<reference_image::LiveArea>& live = {});

    // The status bar's temperature pairs, live on every screen that shows it.
    static const std::vector<reference_image::LiveArea>& status_bar_temperatures();
    // `a` and the status bar's temperatures together.
    static std::vector<reference_image::LiveArea> with_status_bar(std::vector<reference_image::LiveArea> a);

    // The printer program started on the root as it stands; waits until its
    // MCU is ready.
    void start_printer();
    // The status bar's nozzle and bed pairs read the simulated heaters
    // (current within a degree of the simulator's heater, and the targets
    // the printer holds).
    void expect_status_bar_reads_heaters();
};
