#include "screens/tools/ui_shutdown_notice.h"

#include "screens/ui_pending_links.h"
#include "screens/popups/ui_popup.h"
#include "screens/tools/ui_preheat.h"
#include "screens/ui_services.h"
#include "screens/ui_texts.h"

#include "host/printer.h"
#include "platform/log.h"

#include <string>

namespace {

constexpr int TEXT_HINT = 179;  // "Warning: Troubleshooting in switch-off state"

bool shown = false;

} // namespace

void ui_shutdown_notice_update()
{
    if (shown)
        return;
    Printer* printer = get_printer();
    if (!printer->is_shutdown())
        return;
    shown = true;
    if (ui_preheat_fault_reported())
        return;
    std::string reason = printer->shutdown_reason();
    if (reason.empty())
        reason = "The printer stopped";
    LOG_ERROR("ui_shutdown", "printer shut down: %s\n", reason.c_str());
    // Nothing more runs: a print the interface followed has ended with it.
    if (ui_print_started != 0) {
        ui_print_started = 0;
        lv_disp_load_scr(ui_main_screen_obj());
    }
    ui_popup_close_waiting();
    ui_popup_show_heater_fault("", reason.c_str(), ui_preheat_reboot_result, ui_text(TEXT_HINT));
}

bool ui_shutdown_notice_shown()
{
    return shown;
}

void ui_shutdown_notice_reset()
{
    shown = false;
}
