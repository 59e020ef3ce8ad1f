#include "screens/tools/ui_shutdown_notice.h"

#include "screens/ui_pending_links.h"
#include "screens/popups/ui_popup.h"
#include "screens/tools/ui_preheat.h"
#include "screens/ui_services.h"
#include "screens/ui_status_bar_page.h"
#include "screens/ui_texts.h"

#include "host/printer.h"
#include "platform/log.h"

#include <string>

namespace {

constexpr int TEXT_HINT = 179;  // "Warning: Troubleshooting in switch-off state"

// Pages whose only way out is the end of the run they started: a shutdown
// ends the run without that end.
const char* const RUN_PAGES[] = {"vibration", "autolevel", "guide_selftest", "guide_level", "guide_shaper"};

bool shown = false;

std::string reason_text()
{
    std::string reason = get_printer()->shutdown_reason();
    return reason.empty() ? "The printer stopped" : reason;
}

// The box that explains the shutdown: the heater fault's own, else the host's reason.
void post_box()
{
    const char* heater_fault = ui_preheat_fault_text();
    const std::string text = heater_fault != nullptr ? heater_fault : reason_text();
    ui_popup_show_heater_fault("", text.c_str(), ui_preheat_reboot_result, ui_text(TEXT_HINT));
}

// Leaves a page that waits for a run of the printer for the main screen;
// true when it did.
bool leave_run_page()
{
    lv_obj_t* active = ui_active_screen();
    for (const char* name : RUN_PAGES) {
        if (active != nullptr && active == ui_screen_named(name)) {
            LOG_INFO("ui_shutdown", "left the %s page: its run cannot go on\n", name);
            lv_disp_load_scr(ui_main_screen_obj());
            return true;
        }
    }
    return false;
}

} // namespace

void ui_shutdown_notice_update()
{
    Printer* printer = get_printer();
    if (printer == nullptr || !printer->is_shutdown())
        return;
    const bool left = leave_run_page();
    // A wait box cannot end on a shut-down printer: what it waits for will not run.
    const bool waited = ui_popup_close_slot != nullptr;
    ui_popup_close_waiting();
    if (shown) {
        // Something was started after the box: the screen says again why it cannot run.
        if (left || waited) {
            ui_status_bar_set_hidden(false);
            post_box();
        }
        return;
    }
    shown = true;
    // Pages that hide the status bar while they run show it again: it says
    // the printer is shut down.
    ui_status_bar_set_hidden(false);
    // A heater fault has its own box, posted with it.
    if (ui_preheat_fault_reported())
        return;
    LOG_ERROR("ui_shutdown", "printer shut down: %s\n", reason_text().c_str());
    // Nothing more runs: a print the interface followed has ended with it.
    if (ui_print_started != 0) {
        ui_print_started = 0;
        lv_disp_load_scr(ui_main_screen_obj());
    }
    post_box();
}

bool ui_shutdown_notice_shown()
{
    return shown;
}

void ui_shutdown_notice_reset()
{
    shown = false;
}
