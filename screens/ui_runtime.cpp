// The interface's runtime: builds every screen in its fixed order, runs one
// pass of the screens' periodic work per loop, and holds what every screen
// shares (fonts, the core queue, the key click). LVGL objects are touched on
// the UI thread only; other threads reach the screens through their queues.
#include "screens/ui_runtime.h"
#include "screens/ui_shutdown_notice.h"

#include "screens/ui_cloud_files.h"
#include "screens/ui_devinfo.h"
#include "screens/ui_factory.h"
#include "screens/ui_boot.h"
#include "screens/ui_fwupdate.h"
#include "screens/ui_guide.h"
#include "screens/ui_autolevel.h"
#include "screens/ui_calib.h"
#include "screens/ui_filament.h"
#include "screens/ui_files.h"
#include "screens/ui_keyboard.h"
#include "screens/ui_keypad.h"
#include "screens/ui_language_page.h"
#include "screens/ui_main_screen.h"
#include "screens/ui_move.h"
#include "screens/ui_network.h"
#include "screens/ui_pending_links.h"
#include "screens/ui_popup.h"
#include "screens/ui_popup_dialogs.h"
#include "screens/ui_pid.h"
#include "screens/ui_preheat.h"
#include "screens/ui_selftest.h"
#include "screens/ui_settings.h"
#include "screens/ui_settings_tab.h"
#include "screens/ui_status_bar_page.h"
#include "screens/ui_texts.h"
#include "screens/ui_tools.h"
#include "screens/ui_vibration.h"
#include "screens/ui_wifi.h"

#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/printer.h"
#include "jobs/print_task.h"
#include "net/bx_app.h"
#include "params/printer_para.h"
#include "platform/buzzer.h"
#include "platform/log.h"
#include "ui/ui_wifi_page.h"

#include <atomic>
#include <cstring>
#include <mutex>

lv_ft_info_t ui_fonts[UI_FONT_COUNT];
ScreenQueue ui_core_queue;
ScreenQueue ui_status_bar;
uint8_t& ui_key_sound_enabled = ui_settings.ui_key_sound_enabled;

namespace {

constexpr const char* FONT_FILE = "/app/resources/fonts/font.ttf";

// The screens by name, in their creation order.
struct NamedScreen {
    const char* name;
    lv_obj_t* obj;
};
constexpr int MAX_SCREENS = 40;
NamedScreen screens[MAX_SCREENS];
int screen_count = 0;
lv_obj_t* main_screen = nullptr;

std::mutex state_mutex;
UiRuntimeState state = {false, 1, 0, false, "none", false};
UiStartupSettings imported = {};
std::atomic<bool> printing_asked{false};

lv_obj_t* add_screen(const char* name, lv_obj_t* obj)
{
    if (screen_count < MAX_SCREENS)
        screens[screen_count++] = NamedScreen{name, obj};
    return obj;
}

// A page whose content comes with its own screen module: its empty root in
// its place of the order.
void empty_screen(const char* name)
{
    add_screen(name, ui_screen_root_create());
}

void ui_fonts_init()
{
    lv_freetype_init(64, 64, 0x100000);
    for (int i = 0; i < UI_FONT_COUNT; ++i) {
        ui_fonts[i] = lv_ft_info_t{};
        ui_fonts[i].name = FONT_FILE;
        ui_fonts[i].weight = static_cast<uint16_t>(i + 10);
        ui_fonts[i].style = FT_FONT_STYLE_NORMAL;
        if (!lv_ft_font_init(&ui_fonts[i]))
            LOG_ERROR("ui", "font %s at %d px cannot be opened\n", FONT_FILE, i + 10);
    }
}

void main_screen_create()
{
    ui_main_create();
    main_screen = add_screen("main", ui_main_screen);
    // The pages the main screen's tabs build.
    empty_screen("printing");
    ui_printing_create();
    empty_screen("preheat");
    empty_screen("filament");
    add_screen("autolevel", ui_autolevel_create());
    add_screen("calibration", ui_calib_create());
}

// The active screen, or null before a display exists.
lv_obj_t* active_screen()
{
    lv_disp_t* disp = lv_disp_get_default();
    return disp != nullptr ? lv_disp_get_scr_act(disp) : nullptr;
}

bool busy_screen(lv_obj_t* screen)
{
    return screen != nullptr && (screen == ui_screen_named("printing") || screen == ui_screen_named("vibration"));
}

void publish_state()
{
    const char* name = ui_screen_name(active_screen());
    bool hidden = ui_status_bar.obj != nullptr && lv_obj_has_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
    std::lock_guard<std::mutex> lock(state_mutex);
    state.active_screen = name != nullptr ? name : "other";
    state.status_bar_hidden = hidden;
}

} // namespace

const lv_font_t* ui_font(int pixel_size)
{
    if (pixel_size < 10 || pixel_size >= 10 + UI_FONT_COUNT)
        return nullptr;
    return ui_fonts[pixel_size - 10].font;
}

lv_obj_t* ui_screen_root_create(lv_coord_t width, lv_coord_t height)
{
    lv_obj_t* root = lv_obj_create(nullptr);
    lv_obj_set_size(root, width, height);
    lv_obj_set_style_pad_all(root, 0, 0);
    lv_obj_set_style_border_width(root, 0, 0);
    lv_obj_set_style_bg_color(root, lv_color_hex(0xFF000000), 0);
    lv_obj_clear_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    return root;
}

lv_obj_t* ui_main_screen_obj()
{
    return main_screen;
}

lv_obj_t* ui_screen_named(const char* name)
{
    for (int i = 0; i < screen_count; ++i)
        if (std::strcmp(screens[i].name, name) == 0)
            return screens[i].obj;
    return nullptr;
}

const char* ui_screen_name(const lv_obj_t* screen)
{
    if (screen == nullptr)
        return nullptr;
    for (int i = 0; i < screen_count; ++i)
        if (screens[i].obj == screen)
            return screens[i].name;
    return nullptr;
}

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
    // Everything is built anew: a second call (a test's new library) forgets
    // the screens and listeners of the first.
    screen_count = 0;
    main_screen = nullptr;
    ui_language_listeners_reset();
    ui_fonts_init();

    add_screen("boot_language", ui_boot_language_create());
    add_screen("boot_area", ui_boot_widgets().area_root);
    add_screen("boot_welcome", ui_boot_widgets().welcome_root);
    add_screen("boot_network", ui_boot_network_create());
    add_screen("guide_start", ui_guide_start_create());
    add_screen("guide_udisk", ui_guide_udisk_create());
    add_screen("guide_selftest", ui_guide_selftest_create());
    add_screen("guide_level", ui_guide_level_create());
    add_screen("guide_filament", ui_guide_filament_create());
    add_screen("guide_shaper", ui_guide_shaper_create());
    add_screen("guide_test_print", ui_guide_test_print_create());
    main_screen_create();
    ui_status_bar_create();
    add_screen("support", ui_support_create());
    add_screen("devinfo", ui_devinfo_create());
    add_screen("move", ui_move_create());
    ui_popup_ring_init();
    add_screen("language", ui_language_page_create());
    add_screen("keypad", ui_keypad_create());
    add_screen("keyboard", ui_keyboard_create());
    add_screen("vibration", ui_vibration_create());
    add_screen("wifi", ui_wifi_create());
    add_screen("network", ui_network_create());
    add_screen("network_info", ui_network_widgets().info_root);
    add_screen("cloud_area", ui_network_widgets().area_root);
    add_screen("boot_cloud", ui_boot_cloud_create());
    add_screen("pid", ui_pid_create());
    add_screen("wifi_attr", ui_wifi_attr_create());
    add_screen("factory", ui_factory_create());
    // The print-task service comes with its own module.
    add_screen("selftest_step1", ui_selftest_step1_create());
    add_screen("selftest_step2", ui_selftest_step2_create());
    add_screen("selftest_step3", ui_selftest_step3_create());

    lv_disp_load_scr(main_screen);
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

void ui_core_on_host_event(void* data)
{
    if (data != nullptr)
        return;
    if (!ui_core_queue.put(UI_CORE_EVENT_SELF_TEST))
        LOG_ERROR("ui_core", "self-test request dropped: queue full\n");
}

void ui_core_drain_events()
{
    int event;
    while (ui_core_queue.get(&event)) {
        if (event != UI_CORE_EVENT_SELF_TEST)
            continue;
        LOG_INFO("ui_core", "self-test wizard requested\n");
        if (ui_status_bar.obj != nullptr)
            lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
        lv_obj_t* step1 = ui_screen_named("selftest_step1");
        if (step1 != nullptr)
            lv_disp_load_scr(step1);
    }
}

void ui_update()
{
    ui_popup_pump();
    if (printing_asked.exchange(false) && ui_screen_named("printing") != nullptr) {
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
    if (!busy_screen(active_screen())) {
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

void ui_wait_spinner_start(lv_obj_t* img)
{
    lv_anim_t a;
    lv_anim_init(&a);
    lv_anim_set_var(&a, img);
    lv_anim_set_exec_cb(&a, [](void* obj, int32_t angle) {
        lv_img_set_angle(static_cast<lv_obj_t*>(obj), static_cast<int16_t>(angle));
    });
    lv_anim_set_values(&a, 0, 3600);
    lv_anim_set_time(&a, 1500);
    lv_anim_set_path_cb(&a, lv_anim_path_linear);
    lv_anim_set_repeat_count(&a, LV_ANIM_REPEAT_INFINITE);
    lv_anim_start(&a);
}

void ui_key_beep(lv_event_t* /*event*/)
{
    if (ui_key_sound_enabled != 0)
        buzzer_request(0, 10);
}

void ui_runtime_note_language(int language)
{
    std::lock_guard<std::mutex> lock(state_mutex);
    state.language = language;
}

void ui_settings_import(UiStartupSettings settings)
{
    ui_settings_fill(ui_settings, settings);
    // The switches of the settings tab and the more-settings panel and the
    // device information labels show the record once their pages exist.
    print_task_set_limits(settings.nozzle_max_temp, settings.bed_max_temp);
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

void ui_printing_prepare()
{
    // Any thread: the UI thread loads the page at its next pass.
    printing_asked.store(true);
}

void ui_show_first_boot_guide()
{
    if (ui_screen_named("boot_language") != nullptr)
        lv_disp_load_scr(ui_screen_named("boot_language"));
    if (ui_status_bar.obj != nullptr)
        lv_obj_add_flag(ui_status_bar.obj, LV_OBJ_FLAG_HIDDEN);
    publish_state();
}

bool ui_busy_page_active()
{
    return busy_screen(active_screen());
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
