/*
 * Holds the steps the process entry calls in turn, from the platform services to the endless
 * interface loop. The boot frames are read early as PNG bytes and decoded only when shown,
 * straight to the framebuffer. Once the host is built, the operator channel gets its status
 * fields: small functions that run later on the channel's thread and look the printer's modules up
 * anew at each request. The interface loop then draws, records its timing and feeds the watchdog
 * on the main thread.
 */
#include "app/process_startup.h"
#include "app/print_status_fields.h"
#include "app/resonance_progress.h"
#include "app/ui_pass_timing.h"

#include "host/command_queues.h"
#include "mcu/modules.h"
#include "motion/modules.h"
#include "platform/log.h"
#include "host/printer.h"
#include "app/device_side.h"
#include "app/watchdog.h"
#include "platform/clock.h"
#include "mcu/mcu.h"
#include "motion/printer_extruder.h"
#include "motion/toolhead.h"
#include "platform/buzzer.h"
#include "platform/connectivity.h"
#include "platform/durable_file.h"
#include "platform/clock.h"
#include "platform/qm_gatt.h"
#include "platform/qm_tpool.h"
#include "jobs/file_explorer.h"
#include "ui/ui_fbdev.h"
#include "ui/lvgl/lvgl.h"
#include "ui/lvgl/img/lodepng.h"
#include "ui/ui_wifi_page.h"
#include "screens/ui_runtime.h"

#include <chrono>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <utility>

namespace {

// Connectivity checks of captive-portal kind: six answer 204 on "/generate_204",
// four answer 200. The host names are a setting of the build.
#ifndef PRINTER_CONNECTIVITY_CHECK_URLS
#define PRINTER_CONNECTIVITY_CHECK_URLS                                                                       \
    "http://connectivitycheck.gstatic.com/generate_204", "http://www.gstatic.com/generate_204",              \
        "http://clients3.google.com/generate_204", "http://connectivitycheck.android.com/generate_204",      \
        "http://play.googleapis.com/generate_204", "http://www.google.com/generate_204",                     \
        "http://captive.apple.com/library/test/success.html", "http://www.msftconnecttest.com/connecttest.txt", \
        "http://detectportal.firefox.com/success.txt", "http://nmcheck.gnome.org/"
#endif
// The size is fixed and qm_net_init is given the same 10 as its count, so a build that sets its
// own list must name exactly ten addresses: a shorter list would leave null pointers at the end.
const char* const connectivity_check_urls[10] = {PRINTER_CONNECTIVITY_CHECK_URLS};

} // namespace

void print_start_banner()
{
    std::random_device device("default");
    std::printf("random:%u;\n", device());
    std::printf("586 fdm start\n");
    // Standard output is usually buffered in full when it goes to a pipe or a file; the flush
    // makes the banner appear before the services start.
    std::fflush(stdout);
}

void start_platform_services()
{
    qm_tpool_init(16);
    logger_init();
    qm_uevent_init();
    qm_usb_device_init("/lib/modules/5.4.61");
    // The logger and the explorer are set up before restore_user_files, which may log and which
    // loads the explorer's history.
    explorer_init();
    restore_user_files();
    qm_disk_init();
    qm_net_init(0, "/tmp/resolv.conf", 15, 2000, 15, 2000, connectivity_check_urls, 10);
    // The provisioning service runs under the Bluetooth manager and hands
    // the phone's network to the Wi-Fi page.
    qm_gatt_set_wifi_connect(ui_wifi_provision_connect);
    // The provisioning callback and the GATT operations are both set before qm_bt_init starts the
    // manager that uses them.
    qm_bt_set_gatt_ops(qm_gatt_ops());
    qm_bt_init(0);
}

void restore_user_files()
{
    // Leftovers of interrupted saves are cleared before the history is read, and the history is
    // loaded before it is checked.
    int removed = durable_remove_stale_temporaries("/user");
    if (removed > 0)
        LOG_INFO("startup", "%d temporary files of cut saves removed from /user\n", removed);
    explorer_load_history();
    explorer_check_history();
}

// Has the signature pthread_create asks for and never returns. Each round sleeps 10 ms after the
// tick, so ticks come slightly more than 10 ms apart.
void* buzzer_thread_main(void* /*unused*/)
{
    for (;;) {
        buzzer_tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return nullptr;
}

uint32_t lvgl_tick_ms()
{
    // The first call fixes the base, so LVGL's time starts near 0. The 32-bit result wraps after
    // about 49.7 days, which LVGL's elapsed-time arithmetic allows for.
    static const uint64_t base = qm_time_monotonic_ms();
    return static_cast<uint32_t>(qm_time_monotonic_ms() - base);
}

std::vector<std::vector<uint8_t>> load_boot_frames()
{
    // One slot for each of loading_0 to loading_20, so a frame keeps its place even when another
    // is missing. The S: paths need the drive that lv_draw_init registers, so that call must come
    // first.
    std::vector<std::vector<uint8_t>> frames(21);
    for (int i = 0; i < 21; ++i) {
        char path[128];
        std::snprintf(path, sizeof path, "S:/app/resources/images/loading_%d.png", i);
        unsigned char* bytes = nullptr;
        size_t size = 0;
        // A frame that cannot be read stays empty: the animation stops there.
        if (lodepng_load_file(&bytes, &size, path) == 0)
            frames[i].assign(bytes, bytes + size);
        std::free(bytes);
    }
    return frames;
}

int show_boot_animation(const std::vector<std::vector<uint8_t>>& frames)
{
    int shown = 0;
    for (const std::vector<uint8_t>& frame : frames) {
        unsigned char* rgba = nullptr;
        unsigned width = 0, height = 0;
        // An empty slot fails to decode and ends the animation like a frame of the wrong size. The
        // size check also guards the fixed area below, which must match the pixel buffer.
        if (lodepng_decode32(&rgba, &width, &height, frame.data(), frame.size()) != 0 || width != 272 ||
            height != 480) {
            std::free(rgba);
            break;
        }
        // The library's colour order: red and blue exchanged, as 32-bit pixels.
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const uint8_t* p = &rgba[i * 4];
            // The decoder gives the bytes R, G, B, A: 11 22 33 FF in hexadecimal becomes
            // 0xFF112233.
            pixels[i] = (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[0]) << 16) |
                        (static_cast<uint32_t>(p[1]) << 8) | p[2];
        }
        std::free(rgba);
        // LVGL areas include both end coordinates, so 0 to 271 is 272 pixels wide and 0 to 479 is
        // 480 high.
        lv_area_t area{0, 0, 271, 479};
        ui_fbdev_show_frame(nullptr, &area, pixels.data());
        ++shown;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return shown;
}

// Gives 0.0 when there is no tool head or no published value. It reads the published status text,
// not the tool head's working values, because the caller is not the host thread.
double published_max_accel()
{
    auto* toolhead = find_toolhead(*get_printer());
    if (toolhead == nullptr)
        return 0.0;
    std::map<std::string, std::string> status = toolhead->published_status();
    auto found = status.find("max_accel");
    return found != status.end() ? std::atof(found->second.c_str()) : 0.0;
}

void start_operator_channel()
{
    std::vector<DeviceStatusField> fields = {
        {"host", [] { return std::string("ready"); }},
        {"shutdown", [] { return std::string(get_printer()->is_shutdown() ? "1" : "0"); }},
        {"mcu",
         [] {
             MCU* mcu = find_mcu(*get_printer());
             return mcu != nullptr ? mcu->state_text() : std::string("none");
         }},
        {"screen", [] { return std::string(ui_runtime_state().active_screen); }},
        {"ui_queue", [] { return std::to_string(ui_command_queue.size()); }},
        // Kept atomic by the extruder, so the channel's thread may read it.
        {"extruder.pressure_advance",
         [] {
             PrinterExtruder* extruder = find_extruder(*get_printer());
             return extruder != nullptr ? std::to_string(extruder->pressure_advance()) : std::string("none");
         }},
    };
    // The tool head's status as the host thread last published it.
    for (const char* key : {"position", "extruder", "homed_axes", "max_velocity", "max_accel", "max_accel_to_decel",
                            "square_corner_velocity", "print_time", "estimated_print_time", "stalls"}) {
        // The captured key points to a string literal, so it outlives this function. "none" means
        // there is no tool head, an empty value that the key was not published.
        fields.push_back({std::string("toolhead.") + key, [key] {
                              auto* toolhead = find_toolhead(*get_printer());
                              if (toolhead == nullptr)
                                  return std::string("none");
                              std::map<std::string, std::string> status = toolhead->published_status();
                              auto found = status.find(key);
                              return found != status.end() ? found->second : std::string();
                          }});
    }
    // These fields share one snapshot, taken by the first and released by the last, so they must
    // stay together and in this order.
    for (DeviceStatusField& field : print_status_fields(*get_printer()))
        fields.push_back(std::move(field));
    for (DeviceStatusField& field : machine_status_fields(*get_printer()))
        fields.push_back(std::move(field));
    for (DeviceStatusField& field : resonance_progress_fields())
        fields.push_back(std::move(field));
    // The interface loop's passes (sums, in microseconds) for benchmarks.
    std::vector<DeviceStatusField> ui_fields = {
        {"ui.passes", [] { return std::to_string(ui_pass_timing().passes); }},
        {"ui.pass_us_total", [] { return std::to_string(ui_pass_timing().total_us); }},
        {"ui.pass_us_max", [] { return std::to_string(ui_pass_timing().max_us); }},
        {"ui.full_refreshes", [] { return std::to_string(ui_pass_timing().full_refreshes); }},
        {"ui.full_refresh_us_total", [] { return std::to_string(ui_pass_timing().full_total_us); }},
        {"ui.full_refresh_us_max", [] { return std::to_string(ui_pass_timing().full_max_us); }},
    };
    // Each of these is read separately, so a pass may end between two of them. The mean pass is
    // the total over the count: 500000 us in 100 passes is 5000 us.
    fields.insert(fields.end(), ui_fields.begin(), ui_fields.end());
    if (!start_operator_side(fields))
        LOG_ERROR("main", "operator channel not available\n");
}

void run_ui_loop()
{
    double last_keepalive = monotonic_seconds();
    lv_disp_t* display = lv_disp_get_default();
    // The product is the same whichever way the screen is turned: 272 by 480 gives 130560 pixels.
    // Without a display it is 0.
    size_t screen_pixels = display == nullptr ? 0
                                              : static_cast<size_t>(display->driver->hor_res) *
                                                    static_cast<size_t>(display->driver->ver_res);
    for (;;) {
        double pass_start = monotonic_seconds();
        ui_update();
        lv_timer_handler();
        double now = monotonic_seconds();
        // The time covers drawing and event handling only, not the keepalive or the sleep below.
        ui_pass_record(now - pass_start, screen_pixels);
        // With the last keepalive at 5.0 s, a pass ending at 5.9 s gives none and one ending at
        // 6.01 s does. A pass that hangs above never gets here, so this loop then stops feeding
        // the watchdog.
        if (std::fabs(now - last_keepalive) > 1.0) {
            watchdog_keepalive();
            // The next one comes a second after this one was given, not after
            // the pass's end: a loop kept off the processor in between would
            // otherwise give it sooner than a second after.
            last_keepalive = monotonic_seconds();
        }
        // The longer sleep limits a busy page to about 12 passes a second, against at most 100
        // otherwise. Both stay far below the one-second keepalive interval.
        std::this_thread::sleep_for(std::chrono::milliseconds(ui_busy_page_active() ? 80 : 10));
    }
}
