/*
 * Drives a hardware check page with storage and signal readings, a timed test download, cloud
 * registration and a choice of cloud environment. The download's start and stop taps only queue 0
 * or 1, and ui_factory_update carries them out. While the page is shown, the same function also
 * works in ticks of about 100 ms that refresh the signal, poll the download and watch the wait for
 * the server. The download task belongs to the shared state from start_download until
 * stop_download or poll_download destroys it.
 */
#include "screens/setup/ui_factory.h"

#include "jobs/file_explorer.h"
#include "net/bx_app.h"
#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_curl.h"
#include "platform/qm_system.h"
#include "platform/qm_time.h"
#include "platform/qm_utils.h"
#include "platform/qm_wlan.h"
#include "platform/store_files.h"
#include "screens/setup/ui_factory_register.h"
#include "screens/popups/ui_popup.h"
#include "screens/ui_services.h"
#include "screens/ui_settings.h"
#include "screens/ui_texts.h"
#include "screens/ui_widget_kit.h"
#include "ui/ui_printer_api.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* TAG = "ui_factory";
constexpr const char* TEST_FILE = STORE_DOWNLOAD_TEST;
// The tick test uses a strict comparison, so ticks lie more than 100 ms apart.
constexpr uint64_t TICK_MS = 100;
// Registration gives up after 15 seconds without a connection.
constexpr uint64_t CONNECT_WAIT_MS = 15000;

enum {
    TEXT_CANCEL = 38,
    TEXT_TITLE = 196,
    TEXT_WIFI_OK = 197,
    TEXT_EMMC_OK = 199,
    TEXT_SIGNAL = 201,
    TEXT_DOWNLOAD = 202,
    TEXT_REGISTER = 205,
};

// The null defaults matter: set_visible, set_bar, show_env and the public view function test for
// them and so can run before the page is built.
struct Widgets {
    lv_obj_t* page = nullptr;
    lv_obj_t* title = nullptr;
    lv_obj_t* wifi_row = nullptr;
    lv_obj_t* storage_row = nullptr;
    lv_obj_t* signal_row = nullptr;
    lv_obj_t* download_button = nullptr;
    lv_obj_t* speed = nullptr;
    lv_obj_t* register_button = nullptr;
    lv_obj_t* env_button = nullptr;
    lv_obj_t* download_overlay = nullptr;
    lv_obj_t* download_text = nullptr;
    lv_obj_t* download_spinner = nullptr;
    lv_obj_t* bar = nullptr;
    lv_obj_t* overlay_speed = nullptr;
    lv_obj_t* stop_text = nullptr;
    lv_obj_t* register_overlay = nullptr;
    lv_obj_t* register_spinner = nullptr;
    lv_obj_t* env_dialog = nullptr;
    // The index equals the value of ui_cloud_env, which env_mark and env_switched rely on.
    lv_obj_t* env_choices[2] = {};  // test, production
};
Widgets widgets;

// Times are monotonic milliseconds. The task pointer is valid only while downloading is true.
struct State {
    // 0 selects the 100M file, 1 the 300M file.
    int size = 0;
    bool downloading = false;
    qm_curl_download_task_t* task = nullptr;
    uint64_t started = 0;
    uint64_t registered = 0;
    uint64_t last_tick = 0;
    // The last notice and the bar value are kept here so that ui_factory_view can report them
    // without asking the popup or the bar.
    std::string notice;
    unsigned bar = 0;
};
State state;
// 0 asks for a download to start, 1 for it to stop.
ScreenQueue factory_queue;

// The page's texts: size 16, 14 in the overlays and 12 on the small size buttons.
constexpr int TEXT_SIZE = 16, OVERLAY_TEXT_SIZE = 14, SMALL_TEXT_SIZE = 12;

lv_obj_t* label(lv_obj_t* parent, const char* text, uint32_t colour, int size = TEXT_SIZE)
{
    // Callers pass colours without alpha; 0x438DFF becomes the opaque 0xFF438DFF.
    return ui_kit::label(parent, text, 0xFF000000 | colour, size);
}

// Builds a rounded button whose caption is its first child. Other functions find that caption with
// lv_obj_get_child(row, 0), so no child may be added ahead of it. The text argument is written
// without a check and must not be null.
lv_obj_t* row(lv_obj_t* parent, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h, uint32_t colour,
              lv_obj_t** text, int size = TEXT_SIZE)
{
    lv_obj_t* made = lv_btn_create(parent);
    lv_obj_set_size(made, w, h);
    lv_obj_set_pos(made, x, y);
    lv_obj_set_style_radius(made, 10, 0);
    lv_obj_set_style_bg_color(made, lv_color_hex(colour), 0);
    lv_obj_set_style_shadow_width(made, 0, 0);
    *text = label(made, "", 0xFFFFFF, size);
    lv_obj_center(*text);
    return made;
}

// Makes a hidden full-screen layer with a centred box and returns the layer; the box comes back
// through the last argument. It lives on the top layer, so changing screens does not hide it.
lv_obj_t* overlay(lv_coord_t w, lv_coord_t h, lv_obj_t** box)
{
    lv_obj_t* made = lv_obj_create(lv_layer_top());
    lv_obj_set_size(made, LV_PCT(100), LV_PCT(100));
    lv_obj_set_style_bg_color(made, lv_color_hex(0x1A2233), 0);
    // 204 of 255 is 80 percent, so the page stays faintly visible behind the box.
    lv_obj_set_style_bg_opa(made, 204, 0);
    lv_obj_set_style_border_width(made, 0, 0);
    lv_obj_clear_flag(made, LV_OBJ_FLAG_SCROLLABLE);
    // Being clickable, the layer takes taps outside the box, and the page below cannot be operated
    // while it is up.
    lv_obj_add_flag(made, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(made, LV_OBJ_FLAG_HIDDEN);
    *box = lv_obj_create(made);
    lv_obj_set_size(*box, w, h);
    lv_obj_center(*box);
    lv_obj_set_style_bg_color(*box, lv_color_hex(0x424242), 0);
    lv_obj_set_style_radius(*box, 16, 0);
    lv_obj_set_style_border_width(*box, 0, 0);
    lv_obj_clear_flag(*box, LV_OBJ_FLAG_SCROLLABLE);
    return made;
}

void set_visible(lv_obj_t* obj, bool visible)
{
    if (obj == nullptr)
        return;
    if (visible)
        lv_obj_clear_flag(obj, LV_OBJ_FLAG_HIDDEN);
    else
        lv_obj_add_flag(obj, LV_OBJ_FLAG_HIDDEN);
}

void notice(const char* text)
{
    state.notice = text;
    ui_popup_show_notice(nullptr, text, nullptr);
}

void set_bar(unsigned percent)
{
    // The value is stored even when there is no bar widget yet.
    state.bar = percent;
    if (widgets.bar != nullptr)
        lv_bar_set_value(widgets.bar, static_cast<int32_t>(percent), LV_ANIM_OFF);
}

bool exists(const char* path)
{
    // A path that cannot be mapped to a host path counts as a missing file.
    std::string host = device_path(path);
    return !host.empty() && ::access(host.c_str(), F_OK) == 0;
}

// The test file goes directly, never through a shell.
void remove_test_file()
{
    // A missing file is not an error, so this can be called whether or not the download wrote
    // anything.
    if (exists(TEST_FILE))
        qm_remove_tree_at(AT_FDCWD, device_path(TEST_FILE).c_str());
}

void show_env()
{
    // Only 1 shows as production; any other value shows as test.
    if (widgets.env_button != nullptr)
        lv_label_set_text(lv_obj_get_child(widgets.env_button, 0),
                          ui_settings.ui_cloud_env == 1 ? "测试环境:生产" : "测试环境:测试");
}

void show_signal()
{
    char text[128];
    // Without a connection the level is given as 0 and the radio is not asked.
    int level = qm_wlan_get_state() == QM_WLAN_STATE_CONNECTED ? qm_wlan_get_signal() : 0;
    std::snprintf(text, sizeof text, "%s(%d%%)", ui_text(TEXT_SIGNAL), level);
    lv_label_set_text(lv_obj_get_child(widgets.signal_row, 0), text);
}

// This page registers no language listener, so a language change made elsewhere reaches its
// captions through this handler at the next load.
void on_load(lv_event_t* event)
{
    ui_key_beep(event);
    lv_label_set_text(lv_obj_get_child(widgets.download_button, 0), ui_text(TEXT_DOWNLOAD));
    lv_label_set_text(widgets.stop_text, ui_text(TEXT_CANCEL));
    lv_label_set_text(widgets.title, ui_text(TEXT_TITLE));
    lv_label_set_text(lv_obj_get_child(widgets.register_button, 0), ui_text(TEXT_REGISTER));
    lv_label_set_text(lv_obj_get_child(widgets.wifi_row, 0), ui_text(TEXT_WIFI_OK));
    float capacity = 0, available = 0;
    explorer_get_local_space(&capacity, &available);
    char text[128];
    // The first figure is the used space: a capacity of 8 with 5.5 available reads
    // "(2.50GB/8.00GB)".
    std::snprintf(text, sizeof text, "%s(%.2fGB/%.2fGB)", ui_text(TEXT_EMMC_OK),
                  static_cast<double>(capacity - available), static_cast<double>(capacity));
    lv_label_set_text(lv_obj_get_child(widgets.storage_row, 0), text);
    show_signal();
    show_env();
}

void start_download()
{
    if (state.downloading)
        return;
    // A file left from an earlier run would make the existence check at the end of the download
    // succeed falsely, so it is removed first.
    if (exists(TEST_FILE)) {
        remove_test_file();
        qm_system("sync");
    }
    UiFactorySettings settings;
    ui_factory_settings_load(&settings);
    // The size is read once here; choosing another size during a download affects only the next
    // one.
    const std::string& url = settings.test_file_urls[state.size == 1 ? 1 : 0];
    LOG_INFO(TAG, "download url :%s\n", url.c_str());
    // An empty address is handled like a failed task: the pointer is set to null, downloading
    // stays false and the overlay never opens.
    if (url.empty() || qm_curl_download_task_create(&state.task, url.c_str(), TEST_FILE) != 0) {
        state.task = nullptr;
        notice("请检查网络情况。");
        return;
    }
    state.downloading = true;
    state.started = qm_time_monotonic_ms();
    ui_wait_spinner_start(widgets.download_spinner);
    lv_label_set_text(widgets.download_text, "文件下载中，请稍等");
    set_visible(widgets.download_overlay, true);
}

void stop_download()
{
    // A stop request that arrives after the download has ended does nothing.
    if (!state.downloading)
        return;
    // The task is destroyed before the file is removed, so the removal does not run alongside an
    // active download.
    qm_curl_download_task_destory(&state.task);
    state.downloading = false;
    set_bar(0);
    set_visible(widgets.download_overlay, false);
    remove_test_file();
}

// Expects a live task, which the caller checks. It ends the download on success or failure and
// otherwise updates the speed and the bar.
void poll_download()
{
    uint64_t downloaded = 0, total = 0;
    int task_state = qm_curl_download_task_get_state(state.task, &downloaded, &total);
    uint64_t elapsed = qm_time_monotonic_ms() - state.started;
    char text[64];
    if (task_state == QM_CURL_DOWNLOAD_DONE) {
        qm_curl_download_task_destory(&state.task);
        state.downloading = false;
        // Bytes per millisecond equal thousands of bytes per second, so no further factor is
        // needed. The division is in whole numbers: 104857600 bytes in 20000 ms give 5242, shown
        // as "5242KB/s". The test for 0 prevents a division by zero.
        double speed = elapsed == 0 ? 0.0 : static_cast<double>(total / elapsed);
        LOG_INFO(TAG, "download_speed:%.0fKB/s\n", speed);
        std::snprintf(text, sizeof text, "%.0fKB/s", speed);
        lv_label_set_text(widgets.speed, text);
        set_bar(100);
        set_visible(widgets.download_overlay, false);
        // A finished transfer does not prove that the file was stored, so its presence is checked
        // separately. The file then stays until the next start removes it.
        notice(exists(TEST_FILE) ? "文件下载完成" : "文件下载完成,但文件不存在");
    } else if (task_state == QM_CURL_DOWNLOAD_FAILED) {
        qm_curl_download_task_destory(&state.task);
        state.downloading = false;
        set_visible(widgets.download_overlay, false);
        notice("文件下载失败，请再尝试。");
        set_bar(0);
    } else if (downloaded != 0 && total != 0 && elapsed != 0) {
        std::snprintf(text, sizeof text, "speed:%.0fKB/s", static_cast<double>(downloaded / elapsed));
        lv_label_set_text(widgets.overlay_speed, text);
        // Multiplied before dividing, since whole-number division the other way round would give 0
        // until the end. 30 of 120 bytes become 3000 / 120 = 25 percent.
        set_bar(static_cast<unsigned>(downloaded * 100 / total));
    }
}

void size_clicked(lv_event_t* event)
{
    ui_key_beep(event);
    // The user data only tells the two buttons apart: null is the small file, anything else the
    // large one.
    ui_factory_select_size(lv_event_get_user_data(event) != nullptr ? 1 : 0);
}

// The dialog's two buttons show the environment in force: its button
// checked, the other released.
void env_mark(int env)
{
    for (int choice = 0; choice < 2; ++choice)
        lv_imgbtn_set_state(widgets.env_choices[choice],
                            choice == env ? LV_IMGBTN_STATE_CHECKED_RELEASED : LV_IMGBTN_STATE_RELEASED);
}

void env_open(lv_event_t* event)
{
    ui_key_beep(event);
    // Reduces the setting to 0 or 1, so that one of the two buttons is marked whatever value is
    // stored.
    env_mark(ui_settings.ui_cloud_env == 1 ? 1 : 0);
    set_visible(widgets.env_dialog, true);
}

// The two environment buttons act as one pair of radio buttons: a choice is
// persisted at once; unchecking the chosen one only checks it again.
void env_switched(lv_event_t* event)
{
    if (lv_event_get_code(event) != LV_EVENT_VALUE_CHANGED)
        return;
    ui_key_beep(event);
    lv_obj_t* tapped = lv_event_get_target(event);
    int env = tapped == widgets.env_choices[1] ? 1 : 0;
    // LVGL toggles a checkable button before it sends this event, so the state read here is the
    // new one. An unchecked button means the user tapped the choice already in force.
    if (!lv_obj_has_state(tapped, LV_STATE_CHECKED)) {
        env_mark(ui_settings.ui_cloud_env == 1 ? 1 : 0);
        return;
    }
    // The setting changes with the tap, before the dialog is confirmed. Choosing production sends
    // "M8815 S1", then "M8800".
    ui_settings.ui_cloud_env = static_cast<uint8_t>(env);
    env_mark(env);
    char line[32];
    std::snprintf(line, sizeof line, "M8815 S%d", env);
    ui_api_send_gcode(line);
    ui_api_send_gcode("M8800");
}

// Confirm: the cloud client takes the connection data of the environment chosen.
void env_confirmed(lv_event_t* event)
{
    ui_key_beep(event);
    // The choice is already stored by env_switched; confirming only makes the cloud client load
    // its data again and updates the caption on the page.
    bx_app_load_connect_info();
    show_env();
    set_visible(widgets.env_dialog, false);
}

lv_obj_t* env_choice(lv_obj_t* box, lv_coord_t y, const char* text)
{
    const char* images = "S:/app/resources/images/";
    auto path = [&](const char* name) { return std::string(images) + name; };
    lv_obj_t* button = lv_imgbtn_create(box);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_RELEASED, nullptr, path("common_cancel.png").c_str(), nullptr);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_PRESSED, nullptr, path("common_cancel_pressed.png").c_str(), nullptr);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_CHECKED_RELEASED, nullptr, path("common_confirm.png").c_str(), nullptr);
    lv_imgbtn_set_src(button, LV_IMGBTN_STATE_CHECKED_PRESSED, nullptr, path("common_confirm_pressed.png").c_str(),
                      nullptr);
    // Without this flag LVGL would neither toggle the button nor send the value change that
    // env_switched waits for.
    lv_obj_add_flag(button, LV_OBJ_FLAG_CHECKABLE);
    // Widens the touch area by 30 pixels on each side.
    lv_obj_set_ext_click_area(button, 30);
    lv_obj_align(button, LV_ALIGN_TOP_MID, 0, y);
    lv_obj_t* caption = label(button, text, 0xFFFFFF, OVERLAY_TEXT_SIZE);
    lv_obj_center(caption);
    lv_obj_add_event_cb(button, env_switched, LV_EVENT_VALUE_CHANGED, nullptr);
    return button;
}

// The environment dialog on the top layer: the two choices in a box, the
// confirm button below it.
void env_dialog_create()
{
    lv_obj_t* box = nullptr;
    widgets.env_dialog = overlay(240, 250, &box);
    lv_obj_align(box, LV_ALIGN_TOP_MID, 0, 73);
    lv_obj_t* title = label(box, "测试环境", 0xFFFFFF);
    lv_obj_align(title, LV_ALIGN_TOP_MID, 0, 31);
    // The order has to match the environment values: 0 is test, 1 is production.
    widgets.env_choices[0] = env_choice(box, 83, "测试");
    widgets.env_choices[1] = env_choice(box, 157, "生产");
    // A child of the overlay, not of the box. The box runs from y 73 to 323, so at 353 this button
    // stands 30 pixels below it.
    lv_obj_t* confirm = lv_imgbtn_create(widgets.env_dialog);
    lv_imgbtn_set_src(confirm, LV_IMGBTN_STATE_RELEASED, nullptr, "S:/app/resources/images/46.png", nullptr);
    lv_imgbtn_set_src(confirm, LV_IMGBTN_STATE_PRESSED, nullptr, "S:/app/resources/images/47.png", nullptr);
    lv_obj_align(confirm, LV_ALIGN_TOP_MID, 0, 353);
    lv_obj_add_event_cb(confirm, env_confirmed, LV_EVENT_CLICKED, nullptr);
}

} // namespace

void ui_factory_select_size(int size)
{
    // Any value other than 1 falls back to the small file, so the state holds only 0 or 1.
    state.size = size == 1 ? 1 : 0;
    char text[128];
    std::snprintf(text, sizeof text, "%s 文件大小:%s", ui_text(TEXT_DOWNLOAD), state.size == 1 ? "300M" : "100M");
    if (widgets.download_button != nullptr)
        lv_label_set_text(lv_obj_get_child(widgets.download_button, 0), text);
}

// Only queues the request. It is carried out by ui_factory_update, and not before the page is
// shown.
void ui_factory_start_download()
{
    factory_queue.put(0);
}

// The update polls before it reads the queue, so if the download ends in the same pass, this
// request finds nothing to stop.
void ui_factory_stop_download()
{
    factory_queue.put(1);
}

// The overlay opens only if the registration was saved. From then on the update waits for the
// cloud connection, and the time stored at the end starts its 15 seconds.
void ui_factory_register()
{
    ui_key_beep(nullptr);
    if (ui_factory_register_device(ui_settings.ui_cloud_area, ui_settings.ui_cloud_env) !=
        UiFactoryRegistration::SAVED)
        return;
    ui_wait_spinner_start(widgets.register_spinner);
    set_visible(widgets.register_overlay, true);
    state.registered = qm_time_monotonic_ms();
}

lv_obj_t* ui_factory_create()
{
    // Widgets and state are reset together, so no task, time or overlay pointer from an earlier
    // page is carried over.
    widgets = Widgets{};
    state = State{};
    lv_obj_t* page = ui_screen_root_create();
    widgets.page = page;
    lv_obj_t* back = lv_btn_create(page);
    lv_obj_set_size(back, 100, 50);
    lv_obj_set_pos(back, 0, 34);
    lv_obj_set_style_bg_opa(back, LV_OPA_TRANSP, 0);
    lv_obj_add_event_cb(
        back,
        [](lv_event_t* event) {
            ui_key_beep(event);
            if (ui_screen_named("network") != nullptr)
                lv_disp_load_scr(ui_screen_named("network"));
        },
        LV_EVENT_CLICKED, nullptr);
    lv_obj_t* icon = lv_img_create(page);
    lv_img_set_src(icon, "S:/app/resources/images/setting_back_icon.png");
    lv_obj_set_pos(icon, 0, 34);
    widgets.title = label(page, ui_text(TEXT_TITLE), 0xFFFFFF);
    lv_obj_align(widgets.title, LV_ALIGN_TOP_MID, 0, 52);
    lv_obj_t* text = nullptr;
    widgets.wifi_row = row(page, 10, 84, 252, 44, 0x1F1F1F, &text);
    lv_label_set_text(text, ui_text(TEXT_WIFI_OK));
    // This row and the signal row stay empty here; on_load fills them with current readings when
    // the page is shown.
    widgets.storage_row = row(page, 10, 138, 252, 44, 0x1F1F1F, &text);
    widgets.signal_row = row(page, 10, 192, 252, 44, 0x1F1F1F, &text);
    // The size buttons stand on the signal row, where the factory line has them.
    lv_obj_t* small = row(page, 10, 190, 40, 40, 0x438DFF, &text, SMALL_TEXT_SIZE);
    lv_label_set_text(text, "100M");
    lv_obj_add_event_cb(small, size_clicked, LV_EVENT_CLICKED, nullptr);
    lv_obj_t* large = row(page, 220, 190, 40, 40, 0x438DFF, &text, SMALL_TEXT_SIZE);
    lv_label_set_text(text, "300M");
    // Passes itself as user data only to be non-null, which size_clicked reads as the large file.
    lv_obj_add_event_cb(large, size_clicked, LV_EVENT_CLICKED, large);
    widgets.download_button = row(page, 10, 250, 252, 44, 0x438DFF, &text);
    char first[96];
    // 100M matches the initial size 0 in the fresh state.
    std::snprintf(first, sizeof first, "%s 100M", ui_text(TEXT_DOWNLOAD));
    lv_label_set_text(text, first);
    lv_obj_add_event_cb(
        widgets.download_button, [](lv_event_t* event) { ui_key_beep(event); ui_factory_start_download(); },
        LV_EVENT_CLICKED, nullptr);
    widgets.speed = label(page, "0KB/s", 0x438DFF);
    lv_obj_align(widgets.speed, LV_ALIGN_TOP_MID, 0, 300);
    widgets.register_button = row(page, 10, 365, 252, 44, 0x438DFF, &text);
    lv_label_set_text(text, ui_text(TEXT_REGISTER));
    lv_obj_add_event_cb(
        widgets.register_button, [](lv_event_t*) { ui_factory_register(); }, LV_EVENT_CLICKED, nullptr);
    widgets.env_button = row(page, 10, 420, 252, 44, 0x438DFF, &text);
    lv_obj_add_event_cb(widgets.env_button, env_open, LV_EVENT_CLICKED, nullptr);
    show_env();

    lv_obj_t* box = nullptr;
    widgets.download_overlay = overlay(240, 300, &box);
    widgets.download_text = label(box, "文件下载中，请稍等。", 0xFFFFFF, OVERLAY_TEXT_SIZE);
    lv_obj_align(widgets.download_text, LV_ALIGN_CENTER, 0, -60);
    widgets.download_spinner = lv_img_create(box);
    lv_img_set_src(widgets.download_spinner, "S:/app/resources/images/wait_img.png");
    lv_obj_align(widgets.download_spinner, LV_ALIGN_TOP_MID, 0, 15);
    widgets.bar = lv_bar_create(box);
    lv_obj_set_size(widgets.bar, 200, 20);
    lv_bar_set_range(widgets.bar, 0, 100);
    lv_obj_align(widgets.bar, LV_ALIGN_CENTER, 0, 0);
    widgets.overlay_speed = label(box, "speed:0KB/s", 0xFFFFFF, OVERLAY_TEXT_SIZE);
    lv_obj_align(widgets.overlay_speed, LV_ALIGN_TOP_MID, 0, 180);
    lv_obj_t* stop = row(box, 90, 220, 60, 60, 0x438DFF, &widgets.stop_text, OVERLAY_TEXT_SIZE);
    lv_label_set_text(widgets.stop_text, ui_text(TEXT_CANCEL));
    lv_obj_add_event_cb(
        stop, [](lv_event_t* event) { ui_key_beep(event); ui_factory_stop_download(); }, LV_EVENT_CLICKED,
        nullptr);
    // The box variable is used again, so widgets for the download box must be created above this
    // point.
    widgets.register_overlay = overlay(240, 140, &box);
    lv_obj_t* connecting = label(box, "连接服务器中，请稍等。", 0xFFFFFF, OVERLAY_TEXT_SIZE);
    // Below the spinner, as on the Wi-Fi page's connecting box.
    lv_obj_align(connecting, LV_ALIGN_CENTER, 0, 15);
    widgets.register_spinner = lv_img_create(box);
    lv_img_set_src(widgets.register_spinner, "S:/app/resources/images/wait_img.png");
    lv_obj_align(widgets.register_spinner, LV_ALIGN_TOP_MID, 0, 15);

    env_dialog_create();

    lv_obj_add_event_cb(page, on_load, LV_EVENT_SCREEN_LOAD_START, nullptr);
    factory_queue.create(sizeof(int), 32);
    return page;
}

void ui_factory_update()
{
    uint64_t now = qm_time_monotonic_ms();
    if (widgets.page == nullptr)
        return;
    if (lv_scr_act() != widgets.page) {
        // Kept current while the page is hidden, so the first tick comes more than 100 ms after
        // the return. Queued requests wait until then as well, because this branch leaves before
        // the queue is read.
        state.last_tick = now;
        return;
    }
    if (now - state.last_tick > TICK_MS) {
        state.last_tick = now;
        show_signal();
        if (state.downloading && state.task != nullptr)
            poll_download();
        // The overlay's visibility is itself the sign that a registration is waiting; there is no
        // separate flag.
        if (!lv_obj_has_flag(widgets.register_overlay, LV_OBJ_FLAG_HIDDEN)) {
            // Tested before the timeout, so a connection that is found after 15 seconds still
            // counts as a success.
            if (bx_app_get_connect_state() == 4) {
                set_visible(widgets.register_overlay, false);
                notice("服务器连接成功");
            } else if (now - state.registered > CONNECT_WAIT_MS) {
                set_visible(widgets.register_overlay, false);
                notice("服务器连接超时，请重试");
            }
        }
    }
    int event = -1;
    // Read on every pass, not only on ticks, so a tap is answered without waiting for the next 100
    // ms.
    while (factory_queue.get(&event)) {
        if (event == 0)
            start_download();
        else if (event == 1)
            stop_download();
    }
}

// Returns a snapshot with copied texts. Widgets that do not exist yet read as hidden or as empty
// strings.
UiFactoryView ui_factory_view()
{
    auto shown = [](lv_obj_t* obj) { return obj != nullptr && !lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN); };
    auto text = [](lv_obj_t* obj) { return obj != nullptr ? std::string(lv_label_get_text(obj)) : std::string(); };
    return UiFactoryView{state.downloading,
                         shown(widgets.download_overlay),
                         shown(widgets.register_overlay),
                         state.bar,
                         text(widgets.speed),
                         text(widgets.overlay_speed),
                         widgets.download_button != nullptr ? text(lv_obj_get_child(widgets.download_button, 0))
                                                            : std::string(),
                         state.notice};
}
