// The process entry: brings the device up in a fixed order, waits for the
// printer host, builds the interface, shows the boot animation, arms the
// watchdog and runs the interface loop for the rest of the process's life.
#include "app/device_side.h"
#include "app/module_table.h"
#include "app/printer_host_thread.h"
#include "app/process_startup.h"
#include "app/stop_signals.h"
#include "app/test_prints.h"
#include "app/ui_pass_timing.h"
#include "app/watchdog.h"
#include "host/printer.h"
#include "jobs/gcode_preview.h"
#include "jobs/modules.h"
#include "jobs/print_stats.h"
#include "net/bx_app.h"
#include "params/printer_para.h"
#include "platform/buzzer.h"
#include "platform/connectivity.h"
#include "platform/crypto_exit.h"
#include "platform/log.h"
#include "ui/ui_fbdev.h"
#include "ui/lvgl/lvgl.h"
#include "ui/ui_printer_api.h"
#include "screens/ui_runtime.h"
#include "ui/ui_touch.h"
#include "ui/ui_wifi_page.h"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <vector>

// Ends the process during start-up while the host, buzzer and platform
// threads still run: the static objects they use must not be destroyed
// under them, so only the standard streams are flushed.
[[noreturn]] static void end_while_threads_run(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

int main(int argc, char** argv)
{
    keep_crypto_state_past_exit();
    // Before any thread: Ctrl-C and a stop of the system end the program
    // through its own clean stop, whatever runs then.
    start_stop_signal_watch();
    // Only the test fixtures give these: ./run.sh and the device never do.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--dormant-modules")
            use_dormant_modules(true);
        if (std::string(argv[i]) == "--api-server")
            use_api_server(true);
    }
    ui_touch_set_environment();
    set_device_io(make_device_io());
    set_command_player(make_command_player());
    print_start_banner();
    start_platform_services();

    lv_init();
    // The refresh draws into the framebuffer; the boot frames read through the drive S it registers.
    lv_draw_init();
    lv_tick_set_source(lvgl_tick_ms);
    buzzer_init();
    ui_fbdev_init(3);
    int width = 0, height = 0;
    ui_fbdev_get_sizes(&width, &height);

    sem_init(&host_ready_semaphore, 0, 0);
    pthread_t host_thread, buzzer_thread;
    pthread_create(&host_thread, nullptr, printer_host_thread, nullptr);
    pthread_create(&buzzer_thread, nullptr, buzzer_thread_main, nullptr);

    bx_app_init();
    register_ui_callbacks();
    ui_api_set_max_accel_source(published_max_accel);
    // The preview's metadata goes to the statistics of the printer running then.
    gcode_preview_set_file_info_sink([](const SliceParam& info) {
        Printer* printer = get_printer();
        if (printer != nullptr && find_print_stats(*printer) != nullptr)
            find_print_stats(*printer)->set_file_info(info);
    });

    std::vector<std::vector<uint8_t>> boot_frames = load_boot_frames();

    size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    uint32_t* draw_buffer = pixels == 0 ? nullptr : ui_draw_buffer_alloc(pixels * 4);
    if (draw_buffer == nullptr) {
        ui_fbdev_exit();
        std::printf("malloc draw buffer fail\n");
        end_while_threads_run(1);
    }
    static lv_disp_draw_buf_t draw_buf;
    lv_disp_draw_buf_init(&draw_buf, draw_buffer, nullptr, static_cast<uint32_t>(pixels));
    static lv_disp_drv_t display;
    lv_disp_drv_init(&display);
    display.hor_res = static_cast<lv_coord_t>(width);
    display.ver_res = static_cast<lv_coord_t>(height);
    display.draw_buf = &draw_buf;
    // The port's flush, counted so that the loop tells a full refresh apart.
    display.flush_cb = ui_pass_flush;
    display.sw_rotate = 1;
    display.rotated = LV_DISP_ROT_270;
    lv_disp_drv_register(&display);
    // Without its touch panel the device cannot be used.
    if (ui_touch_init() != 0) {
        ui_fbdev_exit();
        end_while_threads_run(1);
    }
    static lv_indev_drv_t touch;
    lv_indev_drv_init(&touch);
    touch.type = LV_INDEV_TYPE_POINTER;
    touch.read_cb = ui_touch_read;
    lv_indev_drv_register(&touch);

    // The host thread may take a while to set the drivers up: the operator
    // hears meanwhile that the printer is starting.
    if (!start_operator_side_starting())
        LOG_ERROR("main", "operator channel not available\n");
    sem_wait(&host_ready_semaphore);
    if (host_start_failed()) {
        stop_operator_side();
        ui_fbdev_exit();
        logger_deinit();
        return 1;
    }
    const StartupSettings& settings = host_startup_settings();

    ui_init();
    qm_wlan_enable(settings.wifi);
    ui_language_set(settings.language & 0xFF);
    copy_test_prints();
    ui_settings_import(settings.ui);
    if (settings.boot == 0) {
        qm_bt_enable(1);
        ui_show_first_boot_guide();
    }
    show_boot_animation(boot_frames);

    bx_app_set_settings(settings.ui.area, settings.ui.run_mode, settings.ui.material_breakage_detection);
    bx_app_load_connect_info();
    buzzer_request(0, 100);
    open_watchdog(0);
    logger_write("main", LOG_LEVEL_INFO, "__FILE__", 284, "fdm %d start %s\n", 2, "3.0.3");
    logger_write("main", LOG_LEVEL_INFO, "__FILE__", 285, "cur cfg version : %s\n",
                 settings.device_cfg_version.c_str());

    start_operator_channel();
    run_ui_loop();
}
