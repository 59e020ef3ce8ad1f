// Until the screens exist, the interface only keeps what it was told, so the
// start-up sequence and the operator channel can show it.
#include "screens/ui_runtime.h"

#include "screens/ui_fwupdate.h"

#include "jobs/print_task.h"
#include "net/bx_app.h"
#include "platform/log.h"
#include "ui/ui_wifi_page.h"

#include <mutex>
#include <string>

namespace {

std::mutex state_mutex;
UiRuntimeState state = {false, 1, 0, false, "none", false};
UiStartupSettings imported = {};

// The cloud's firmware offer starts the update page's flow.
void start_cloud_update(const bx_ota_info_t& offer)
{
    ui_fwupdate_set_offer(UiFwupdateOffer{offer.url, offer.md5, offer.size});
    ui_fwupdate_get_progress();
}

} // namespace

void ui_init()
{
    print_task_init();
    print_task_set_ui_hooks(ui_printing_prepare, ui_files_refresh_local);
    bx_app_set_ota_start_hook(start_cloud_update);
    std::lock_guard<std::mutex> lock(state_mutex);
    state.initialised = true;
    state.active_screen = "main";
}

void ui_update()
{
    // The cloud's print tasks, before the pages are updated.
    print_task_process();
    ui_wifi_page_update();
    // The firmware update's steps, unless a print or a calibration is shown.
    if (!ui_busy_page_active())
        ui_fwupdate_ota_update();
}

void ui_language_set(int language)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    state.language = language;
}

void ui_settings_import(UiStartupSettings settings)
{
    print_task_set_limits(settings.nozzle_max_temp, settings.bed_max_temp);
    print_task_set_filament_detection(settings.material_breakage_detection != 0);
    std::lock_guard<std::mutex> lock(state_mutex);
    imported = settings;
    state.settings_imported = true;
}

void ui_files_refresh_local()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    ++state.local_file_refreshes;
}

void ui_printing_prepare()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    state.active_screen = "printing";
}

void ui_show_first_boot_guide()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    state.active_screen = "boot_language";
    state.status_bar_hidden = true;
}

bool ui_busy_page_active()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return std::string(state.active_screen) == "printing";
}

UiRuntimeState ui_runtime_state()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return state;
}

UiStartupSettings ui_imported_settings()
{
    std::lock_guard<std::mutex> lock(state_mutex);
    return imported;
}
