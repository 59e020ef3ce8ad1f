// The touch-screen interface as the process entry and the printer host see it.
#pragma once

#include "screens/ui_startup_settings.h"
// ui_language_set, the start-up's choice of language.
#include "screens/ui_texts.h"

// Builds every screen; called once after the printer host is built.
void ui_init();
// One pass of the interface's periodic work, on the main thread.
void ui_update();
void ui_settings_import(UiStartupSettings settings);
void ui_files_refresh_local();
// First boot: the first page of the guide becomes the active screen and the
// status bar is hidden.
void ui_show_first_boot_guide();

// What the interface shows, for the operator channel and tests.
struct UiRuntimeState {
    bool initialised;
    int language;
    int local_file_refreshes;
    bool settings_imported;
    const char* active_screen;
    bool status_bar_hidden;
};
UiRuntimeState ui_runtime_state();
UiStartupSettings ui_imported_settings();

// What the pages share (fonts, key click, named screens, core events), for
// the process and the tests that reach the screens through the runtime.
#include "screens/ui_services.h"
