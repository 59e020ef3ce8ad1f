// The interface's runtime: builds every screen in its fixed order, runs one
// pass of the screens' periodic work per loop and imports the settings; it is
// the one file that knows every page. LVGL objects are touched on the UI
// thread only; other threads reach the screens through their queues.
#include "screens/ui_runtime.h"
#include "screens/tools/ui_shutdown_notice.h"

#include "screens/print/ui_cloud_files.h"
#include "screens/settings/ui_devinfo.h"
#include "screens/setup/ui_factory.h"
#include "screens/setup/ui_boot.h"
#include "screens/settings/ui_fwupdate.h"
#include "screens/setup/ui_guide.h"
#include "screens/settings/ui_autolevel.h"
#include "screens/settings/ui_calib.h"
#include "screens/tools/ui_filament.h"
#include "screens/print/ui_files.h"
#include "screens/popups/ui_keyboard.h"
#include "screens/popups/ui_keypad.h"
#include "screens/settings/ui_language_page.h"
#include "screens/ui_main_screen.h"
#include "screens/tools/ui_move.h"
#include "screens/network/ui_network.h"
#include "screens/ui_pending_links.h"
#include "screens/popups/ui_popup.h"
#include "screens/popups/ui_popup_dialogs.h"
#include "screens/settings/ui_pid.h"
#include "screens/tools/ui_preheat.h"
#include "screens/setup/ui_selftest.h"
#include "screens/ui_settings.h"
#include "screens/settings/ui_settings_tab.h"
#include "screens/ui_status_bar_page.h"
#include "screens/ui_texts.h"
#include "screens/tools/ui_tools.h"
#include "screens/settings/ui_vibration.h"
#include "screens/network/ui_wifi.h"

#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/printer.h"
#include "jobs/print_task.h"
#include "net/bx_app.h"
#include "params/printer_para.h"
#include "platform/log.h"
#include "ui/ui_wifi_page.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex state_mutex;
UiRuntimeState state = {false, 1, 0, false, "none", false};
UiStartupSettings imported = {};

// A page whose content comes with its own screen module: its empty root in
// its place of the order.
void empty_screen(const char* name)
{
    ui_screen_add(name, ui_screen_root_create());
}

void main_screen_create()
{
    ui_main_create();
    ui_screen_add("main", ui_main_screen);
    // The pages the main screen's tabs build.
    empty_screen("printing");
    ui_printing_create();
    empty_screen("preheat");
    empty_screen("filament");
    ui_screen_add("autolevel", ui_autolevel_create());
    ui_screen_add("calibration", ui_calib_create());
}

void publish_state()
{
    const char* name = ui_screen_name(ui_active_screen());
    bool hidden = ui_status_bar.obj != nullptr && lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
    std::lock_guard<std::mutex> lock(state_mutex);
    state.active_screen = name != nullptr ? name : "other";
    state.status_bar_hidden = hidden;
}

} // namespace

// The print-task service's notices, named by their English text, appear in
// the user's language in a notice box; a text the table lacks as it is.
static void post_print_task_notice(const char* text)
{
    const char* shown = text;
    for (int id = 0; id < UI_TEXTS_USED; ++id) {
        const char* english = ui_text_table[UI_LANGUAGE_ENGLISH][id];
        if (english != nullptr && std::strcmp(english, text) == 0) {
            // Any thread may post: the language as the runtime last noted it.
            const int language = ui_runtime_state().language == UI_LANGUAGE_CHINESE ? UI_LANGUAGE_CHINESE
                                                                                     : UI_LANGUAGE_ENGLISH;
            shown = ui_text_table[language][id];
            break;
        }
    }
    ui_popup_show_notice(nullptr, shown, nullptr);
}

// The speed mode the cloud's settings named, shown as if the user had picked it.
static void select_cloud_speed_mode(int index)
{
    ui_speed_mode = index;
    ui_popup_speed_choice = index;
    ui_speed_percent = ui_speed_mode_percent(index);
}

// The cloud's firmware offer starts the update page's flow.
static void start_cloud_update(const bx_ota_info_t& offer)
{
    ui_fwupdate_set_offer(UiFwupdateOffer{offer.url, offer.md5, offer.size});
    ui_fwupdate_get_progress();
}

void ui_init()
{
    // The cloud's print tasks and firmware offers reach the interface here.
    print_task_init();
    print_task_set_ui_hooks(ui_printing_prepare, ui_files_redraw_rows);
    print_task_set_notice_hook(post_print_task_notice);
    print_task_set_dismiss_hook(ui_popup_dismiss_all);
    bx_app_set_ota_start_hook(start_cloud_update);
    // The cloud's pause, resume and stop are the printing page's, with its checks.
    bx_app_set_print_control({ui_printing_request_pause, ui_printing_request_resume, ui_printing_request_stop});
    print_task_set_speed_mode_hook(select_cloud_speed_mode);
    // The filament-detection box moves the settings tab's switch with it.
    ui_popup_set_settings_switch(ui_settings_filament_switch);
    // Everything is built anew: a second call (a test's new library) forgets
    // the screens and listeners of the first.
    ui_screen_registry_reset();
    ui_language_listeners_reset();
    ui_fonts_init();

    ui_screen_add("boot_language", ui_boot_language_create());
    ui_screen_add("boot_area", ui_boot_widgets().area_root);
    ui_screen_add("boot_welcome", ui_boot_widgets().welcome_root);
    ui_screen_add("boot_network", ui_boot_network_create());
    ui_screen_add("guide_start", ui_guide_start_create());
    ui_screen_add("guide_udisk", ui_guide_udisk_create());
    ui_screen_add("guide_selftest", ui_guide_selftest_create());
    ui_screen_add("guide_level", ui_guide_level_create());
    ui_screen_add("guide_filament", ui_guide_filament_create());
    ui_screen_add("guide_shaper", ui_guide_shaper_create());
    ui_screen_add("guide_test_print", ui_guide_test_print_create());
    main_screen_create();
    ui_status_bar_create();
    ui_screen_add("support", ui_support_create());
    ui_screen_add("devinfo", ui_devinfo_create());
    ui_screen_add("move", ui_move_create());
    ui_popup_ring_init();
    ui_screen_add("language", ui_language_page_create());
    ui_screen_add("keypad", ui_keypad_create());
    ui_screen_add("keyboard", ui_keyboard_create());
    ui_screen_add("vibration", ui_vibration_create());
    ui_screen_add("wifi", ui_wifi_create());
    ui_screen_add("network", ui_network_create());
    ui_screen_add("network_info", ui_network_widgets().info_root);
    ui_screen_add("cloud_area", ui_network_widgets().area_root);
    ui_screen_add("boot_cloud", ui_boot_cloud_create());
    ui_screen_add("pid", ui_pid_create());
    ui_screen_add("wifi_attr", ui_wifi_attr_create());
    ui_screen_add("factory", ui_factory_create());
    // The print-task service comes with its own module.
    ui_screen_add("selftest_step1", ui_selftest_step1_create());
    ui_screen_add("selftest_step2", ui_selftest_step2_create());
    ui_screen_add("selftest_step3", ui_selftest_step3_create());

    lv_disp_load_scr(ui_main_screen_obj());
    ui_core_queue.create(sizeof(int), 128);
    // The host's hook, once for the process: M8822 opens the self-test
    // wizard through it.
    static bool hooked = Printer_para::register_hook(ui_core_on_host_event) >= 0;
    (void)hooked;
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        state.initialised = true;
    }
    publish_state();
}

void ui_update()
{
    ui_popup_pump();
    if (ui_printing_take_request() && ui_screen_named("printing") != nullptr) {
        ui_printing_prepare_page();
        lv_disp_load_scr(ui_screen_named("printing"));
    }
    // Work that runs on every screen: the cloud's print tasks first.
    print_task_process();
    ui_status_bar_update();
    ui_guide_shaper_update();
    ui_vibration_update();
    ui_wifi_update();
    ui_network_update();
    ui_preheat_update();
    ui_move_update();
    ui_core_drain_events();
    ui_factory_update();
    ui_printing_update();
    ui_shutdown_notice_update();
    // The printing and vibration-compensation pages keep the pass short;
    // the other screens' events wait for another screen.
    if (!ui_busy_page_active()) {
        ui_fwupdate_ota_update();
        ui_fwupdate_udisk_update();
        ui_cloud_files_update();
        ui_devinfo_update();
        ui_filament_update();
        ui_guide_selftest_update();
        ui_selftest_update();
        ui_guide_level_update();
        ui_guide_filament_update();
        ui_autolevel_update();
        ui_pid_update();
        ui_preview_update();
        ui_boot_update();
    }
    publish_state();
}

void ui_settings_import(UiStartupSettings settings)
{
    ui_settings_fill(ui_settings, settings);
    // The switches of the settings tab and the more-settings panel and the
    // device information labels show the record once their pages exist.
    // The cloud's targets go no higher than the screen's own.
    print_task_set_limits(ui_settings.ui_nozzle_target_max, ui_settings.ui_bed_target_max);
    print_task_set_filament_detection(settings.material_breakage_detection != 0);
    ui_settings_tab_show_record();
    ui_devinfo_show_record();
    std::lock_guard<std::mutex> lock(state_mutex);
    imported = settings;
    state.settings_imported = true;
}

void ui_files_refresh_local()
{
    {
        std::lock_guard<std::mutex> lock(state_mutex);
        ++state.local_file_refreshes;
    }
    ui_files_refresh_local_page();
}

void ui_show_first_boot_guide()
{
    if (ui_screen_named("boot_language") != nullptr)
        lv_disp_load_scr(ui_screen_named("boot_language"));
    if (ui_status_bar.obj != nullptr)
        lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
    publish_state();
}

UiRuntimeState ui_runtime_state()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    UiRuntimeState shown = state;
    shown.language = ui_noted_language();
    return shown;
}

UiStartupSettings ui_imported_settings()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return imported;
}
