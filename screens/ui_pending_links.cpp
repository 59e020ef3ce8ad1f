#include "screens/ui_pending_links.h"

#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/printer.h"
#include "motion/modules.h"
#include "motion/toolhead.h"
#include "screens/ui_runtime.h"

std::atomic<int> ui_print_started{0};

namespace {

Heater* heater(const char* name)
{
    Printer* printer = get_printer();
    PrinterHeaters* heaters = printer != nullptr ? find_heaters(*printer) : nullptr;
    return heaters != nullptr ? heaters->heater_by_name(name) : nullptr;
}

Heater::Status heater_status(const char* name)
{
    Heater* found = heater(name);
    return found != nullptr ? found->get_status() : Heater::Status{0, 0, 0};
}


} // namespace

void ui_api_get_nozzle_temp(double* out)
{
    *out = heater_status("extruder").temperature;
}

void ui_api_get_bed_temp(double* out)
{
    *out = heater_status("heater_bed").temperature;
}

void ui_api_get_nozzle_target(double* out)
{
    *out = heater_status("extruder").target;
}

void ui_api_get_bed_target(double* out)
{
    *out = heater_status("heater_bed").target;
}

void ui_api_set_nozzle_target(const int* degrees)
{
    if (Heater* found = heater("extruder"))
        found->write_target(static_cast<double>(*degrees));
}

void ui_api_set_bed_target(const int* degrees)
{
    if (Heater* found = heater("heater_bed"))
        found->write_target(static_cast<double>(*degrees));
}

void ui_api_abort_motion()
{
    Printer* printer = get_printer();
    if (ToolHead* toolhead = printer != nullptr ? find_toolhead(*printer) : nullptr)
        toolhead->request_stop();
}

UiPendingApi ui_pending_api = {ui_api_set_nozzle_target, ui_api_set_bed_target, ui_api_get_nozzle_temp,
                               ui_api_get_bed_temp,       ui_api_get_nozzle_target, ui_api_get_bed_target,
                               ui_api_abort_motion};

void ui_pending_api_reset()
{
    ui_pending_api = UiPendingApi{ui_api_set_nozzle_target, ui_api_set_bed_target, ui_api_get_nozzle_temp,
                                  ui_api_get_bed_temp,       ui_api_get_nozzle_target, ui_api_get_bed_target,
                                  ui_api_abort_motion};
}

UiSettingsView ui_settings_view()
{
    UiStartupSettings s = ui_imported_settings();
    return UiSettingsView{s.extrude_speed, s.retract_speed, s.retract_extrude_length, s.nozzle_max_temp - 15,
                          s.bed_max_temp - 15};
}

lv_obj_t* ui_main_tools_page_create()
{
    // Until the main screen has its tab view: one page filling the main
    // screen, always the active one.
    lv_obj_t* page = lv_obj_create(ui_main_screen_obj());
    lv_obj_remove_style_all(page);
    lv_obj_set_size(page, 272, 480);
    lv_obj_clear_flag(page, LV_OBJ_FLAG_SCROLLABLE);
    return page;
}

int ui_main_active_tab()
{
    return UI_MAIN_TAB_TOOLS;
}
