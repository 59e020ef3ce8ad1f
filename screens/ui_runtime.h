// The touch-screen interface as the process entry and the printer host see it.
#pragma once

#include "screens/ui_startup_settings.h"

// Builds every screen; called once after the printer host is built.
void ui_init();
// One pass of the interface's periodic work, on the main thread.
void ui_update();
void ui_language_set(int language);
void ui_settings_import(UiStartupSettings settings);
void ui_files_refresh_local();
void ui_printing_prepare();
// First boot: the first page of the guide becomes the active screen and the
// status bar is hidden.
void ui_show_first_boot_guide();
// True while the printing or the vibration-compensation page is shown.
bool ui_busy_page_active();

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
