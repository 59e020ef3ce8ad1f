/*
 * Runs a firmware update as a chain of background tasks polled from the UI loop: download, MD5
 * check, decryption if the package is not a zip, unpacking, installation and reboot. Requests
 * arrive through a queue; start copies the offer and creates the download, and each step function
 * creates the next task when its own has finished. The task handles in flow tell which step runs
 * and belong to the UI thread alone. The offer, the allowed schemes and the shown status are
 * shared between threads under shared_mutex.
 */
#include "screens/ui_fwupdate.h"

#include "net/bx_app.h"
#include "net/ota_dec.h"
#include "net/ota_install.h"
#include "net/zip_extract.h"
#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_curl.h"
#include "platform/qm_file_transforms.h"
#include "platform/qm_system.h"
#include "platform/qm_time.h"
#include "platform/qm_utils.h"
#include "ui/ui_printer_api.h"
#include "ui/ui_screen_queue.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr const char* TAG = "ui_support_device_info";
constexpr const char* STORE = "/mnt/UDISK";
constexpr const char* PACKAGE = "/mnt/UDISK/update.bin";
constexpr const char* ARCHIVE = "/mnt/UDISK/update_firmware.zip";
constexpr const char* UNPACKED = "/mnt/UDISK/update";
constexpr uint64_t TICK_MS = 50;
constexpr uint32_t QUEUE_DEPTH = 32;

enum {
    CODE_DOWNLOAD = 10801,
    CODE_INSTALL = 10802,
    CODE_SPACE = 10803,
    CODE_NOT_WRITABLE = 10804,
    CODE_MD5 = 10805,
};

// The cross-thread parts: the request queue, the offer and what is shown.
std::mutex shared_mutex;
ScreenQueue& requests()
{
    // Created on the first call, whichever thread makes it; C++ runs a local static's initialiser
    // once even when threads race. The queue is never deleted.
    static ScreenQueue* queue = [] {
        auto* created = new ScreenQueue;
        created->create(sizeof(int), QUEUE_DEPTH);
        return created;
    }();
    return *queue;
}
UiFwupdateOffer offer = {"", "", 0};
std::string schemes = "https";
UiFwupdateStatus shown = {"idle", 0, 0, ""};

// The flow's own state, on the UI thread only.
struct Flow {
    // A non-null handle marks its step as running, both for step_running and for the polling in
    // ui_fwupdate_ota_update.
    qm_curl_download_task_t* download = nullptr;
    ota_dec_thread_t* decryption = nullptr;
    qm_unz_task_t* unpacking = nullptr;
    ota_progress_t* progress = nullptr;
    unsigned last_download_percent = 0;
    unsigned last_install_percent = 0;
    // The step count of the last running record, kept for the final report after the progress
    // client is gone.
    uint32_t install_steps = 0;
    uint64_t last_tick = 0;
    // A copy taken at start, so an offer that arrives during a run cannot change the MD5 the
    // package is checked against.
    UiFwupdateOffer offer;
};
Flow flow;

// Leaves the code and notice alone; start clears those. Takes shared_mutex, so it must not be
// called with it held.
void show(const char* stage, unsigned percent)
{
    std::lock_guard<std::mutex> lock(shared_mutex);
    shown.stage = stage;
    shown.percent = percent;
}

void set_bar(unsigned percent)
{
    std::lock_guard<std::mutex> lock(shared_mutex);
    shown.percent = percent;
}

// Only logs and sets the shown status, keeping the last percentage. Reports to the cloud are
// separate calls made by the callers.
void fail(int code, const char* notice)
{
    LOG_ERROR(TAG, "firmware update failed: %d %s\n", code, notice);
    std::lock_guard<std::mutex> lock(shared_mutex);
    shown.stage = "failed";
    shown.code = code;
    shown.notice = notice;
}

// The old package, archive and unpacked folder go; removed here rather than
// through "rm -r", so no path reaches a shell.
void clean()
{
    for (const char* path : {PACKAGE, ARCHIVE, UNPACKED}) {
        // An empty or missing path is skipped, so clean can run at any stage.
        std::string host = device_path(path);
        if (!host.empty() && ::access(host.c_str(), F_OK) == 0)
            qm_remove_tree_at(AT_FDCWD, host.c_str());
    }
    qm_system("sync");
}

std::string hex(const unsigned char* bytes, int count)
{
    char text[2 * 16 + 1] = {};
    // The buffer holds 16 bytes as 32 digits and a terminator; a larger count returns before
    // anything is written.
    if (count > 16 || qm_bytes_to_hex(bytes, count, text) != 0)
        return "";
    return text;
}

// Unpacks into STORE from either the plain package or the decrypted archive. A failed start
// removes the files and ends the update.
bool start_unpacking(const char* archive)
{
    if (qm_unz_task_create(&flow.unpacking, archive, STORE, nullptr) != 0) {
        clean();
        bx_app_ota_state_download_fail(CODE_DOWNLOAD);
        fail(CODE_DOWNLOAD, "Firmware decompression failed.");
        return false;
    }
    show("unpacking", 0);
    return true;
}

// Reads one progress record per tick. A status other than running, done or failure changes
// nothing, so the step is polled again.
void step_installation()
{
    ota_progress_info_t record = ota_progress_read(flow.progress);
    if (record.status == SWU_RUN) {
        unsigned percent = ota_progress_percent(record.steps, record.step, record.percent);
        // Reports a rise of at least 5 points or any fall, to spare the cloud client a call per
        // tick. After 10, a 14 is silent, while 15 and 9 are sent. The bar below still moves every
        // time.
        if (percent > flow.last_install_percent + 4 || percent < flow.last_install_percent) {
            LOG_INFO(TAG, "updating %u/%u %u%%\n", record.step, record.steps, record.percent);
            bx_app_ota_state_updating(static_cast<int32_t>(record.steps), static_cast<int32_t>(record.step),
                                      static_cast<int32_t>(record.percent));
            flow.last_install_percent = percent;
        }
        flow.install_steps = record.steps;
        set_bar(percent);
    } else if (record.status == SWU_DONE) {
        ota_progress_thread_destory(&flow.progress);
        show("rebooting", 100);
        // Gives the remembered count as both total and current step, which reads as the last step
        // at 100%.
        bx_app_ota_state_updating(static_cast<int32_t>(flow.install_steps), static_cast<int32_t>(flow.install_steps),
                                  100);
        bx_app_ota_state_update_success();
        clean();
        // Started last, after the success report and the cleanup with its sync; the "&" lets the
        // call return without waiting for the reboot.
        qm_system("reboot -d3 &");
    } else if (record.status == SWU_FAILURE) {
        ota_progress_thread_destory(&flow.progress);
        flow.last_install_percent = 0;
        clean();
        bx_app_ota_state_update_fail(CODE_INSTALL);
        fail(CODE_INSTALL, "Firmware update failed");
    }
}

void step_unpacking()
{
    uint64_t done = 0, total = 0;
    int state = qm_unz_task_get_progress(flow.unpacking, &done, &total);
    if (state == QM_UNZ_SUCCESS) {
        qm_unz_task_destory(&flow.unpacking);
        // Reports step 1 of 6 at 0% before the updater has given any count of its own.
        bx_app_ota_state_updating(6, 1, 0);
        // The progress client exists before the installation is started, so it is there to report
        // a start that fails.
        if (ota_progress_thread_create(&flow.progress) != 0) {
            clean();
            fail(CODE_INSTALL, "Firmware update failed");
            return;
        }
        flow.last_install_percent = 0;
        flow.install_steps = 0;
        show("installing", 0);
        if (ota_swupdate_install(STORE) != 0) {
            // No image or no start: the progress client sees no updater
            // and reports the failure on the next passes.
            LOG_ERROR(TAG, "ota_swupdate_install failed\n");
        }
    } else if (state == QM_UNZ_FAILED) {
        qm_unz_task_destory(&flow.unpacking);
        clean();
        bx_app_ota_state_download_fail(CODE_DOWNLOAD);
        fail(CODE_DOWNLOAD, "Firmware decompression failed.");
    } else if (state == QM_UNZ_RUNNING && done != 0 && total != 0) {
        set_bar(static_cast<unsigned>(done * 100 / total));
    }
}

// Decides what follows a finished download: an unreadable file or a wrong MD5 ends the update, a
// zip is unpacked directly, and anything else goes to decryption first.
void step_download_done()
{
    if (::access(device_path(PACKAGE).c_str(), R_OK) != 0) {
        clean();
        bx_app_ota_state_download_fail(CODE_DOWNLOAD);
        fail(CODE_DOWNLOAD, "Firmware download failed");
        return;
    }
    unsigned char source[16] = {};
    unsigned char offered[16] = {};
    qm_md5(PACKAGE, source);
    // The offer must hold exactly 32 hexadecimal digits. Text that cannot be converted is treated
    // like a mismatch, so an offer without an MD5 is refused.
    bool offered_ok = flow.offer.md5.size() == 32 && qm_hex_to_bytes(flow.offer.md5.c_str(), 16, offered) == 0;
    LOG_INFO(TAG, "src_md5: %s\n", hex(source, 16).c_str());
    LOG_INFO(TAG, "dst_md5: %s\n", hex(offered, 16).c_str());
    if (!offered_ok || std::memcmp(source, offered, 16) != 0) {
        clean();
        bx_app_ota_state_download_fail(CODE_MD5);
        fail(CODE_MD5, "MD5 check failed.");
        return;
    }
    // Zero means a zip here, not "false".
    if (qm_file_is_zip(PACKAGE, 0) == 0) {
        LOG_INFO(TAG, "ota normal pack\n");
        start_unpacking(PACKAGE);
        return;
    }
    LOG_INFO(TAG, "ota encrypt pack\n");
    if (ota_dec_thread_create(&flow.decryption, PACKAGE, ARCHIVE) != 0) {
        LOG_ERROR(TAG, "ota_dec_thread_create failed\n");
        clean();
        fail(0, "Firmware verification failed");
        return;
    }
    show("decrypting", 0);
}

void step_download()
{
    uint64_t downloaded = 0, total = 0;
    int state = qm_curl_download_task_get_state(flow.download, &downloaded, &total);
    if (state == QM_CURL_DOWNLOAD_RUNNING && downloaded != 0 && total != 0) {
        unsigned percent = static_cast<unsigned>(downloaded * 100 / total);
        // The same 5-point rule as for the installation, except that 100 is always sent. After 40,
        // a 44 is silent, while 45 and 39 are sent.
        if (percent > 99 || percent > flow.last_download_percent + 4 || percent < flow.last_download_percent) {
            bx_app_ota_state_downloading(static_cast<int32_t>(percent));
            flow.last_download_percent = percent;
        }
        set_bar(percent);
    } else if (state == QM_CURL_DOWNLOAD_FAILED) {
        qm_curl_download_task_destory(&flow.download);
        clean();
        bx_app_ota_state_download_fail(CODE_DOWNLOAD);
        fail(CODE_DOWNLOAD, "Firmware download failed");
    } else if (state == QM_CURL_DOWNLOAD_DONE) {
        // The download is torn down before the next step is created, so two steps do not overlap.
        qm_curl_download_task_destory(&flow.download);
        bx_app_ota_state_downloading(100);
        set_bar(100);
        step_download_done();
    }
}

void step_decryption()
{
    int state = ota_dec_thread_get_state(&flow.decryption);
    if (state == OTA_DEC_RUNNING)
        return;
    // The state was read beforehand, because the thread's handle is given up here. Every state
    // except running and success counts as a failure.
    ota_dec_thread_destory(&flow.decryption);
    if (state == OTA_DEC_SUCCESS) {
        start_unpacking(ARCHIVE);
        return;
    }
    LOG_ERROR(TAG, "update_firmware_check failed\n");
    clean();
    fail(0, "Firmware verification failed");
}

bool step_running()
{
    return flow.download != nullptr || flow.decryption != nullptr || flow.unpacking != nullptr ||
           flow.progress != nullptr;
}

// Checks the store and creates the download; a failed check ends the attempt with its notice and
// no task running. Call it only when step_running is false, or the running task's handle would be
// overwritten.
void start()
{
    std::string allowed;
    {
        // Held only for the copies: fail and show lock the same non-recursive mutex, so calling
        // them inside this block would deadlock.
        std::lock_guard<std::mutex> lock(shared_mutex);
        flow.offer = offer;
        allowed = schemes;
        shown = UiFwupdateStatus{"idle", 0, 0, ""};
    }
    if (::access(device_path(STORE).c_str(), W_OK) != 0) {
        bx_app_ota_state_download_fail(CODE_NOT_WRITABLE);
        fail(CODE_NOT_WRITABLE, "Firmware download failed");
        return;
    }
    // Old files go before the space check, so the room they took counts as free.
    clean();
    // The size is tested first because a negative value would become a huge one in the unsigned
    // cast.
    if (flow.offer.size <= 0 || qm_check_free_space(STORE, static_cast<uint64_t>(flow.offer.size)) != 0) {
        bx_app_ota_state_download_fail(CODE_SPACE);
        fail(CODE_SPACE, "Insufficient local storage capacity, please delete the files");
        return;
    }
    // The heaters are switched off only once this succeeds; a download that cannot start leaves
    // them as they were.
    if (qm_curl_download_task_create(&flow.download, flow.offer.url.c_str(), PACKAGE, allowed.c_str()) != 0) {
        fail(0, "Firmware download failed");
        return;
    }
    // The heaters go off before the update.
    ui_api_send_gcode("M104 S0");
    ui_api_send_gcode("M140 S0");
    flow.last_download_percent = 0;
    show("downloading", 0);
    bx_app_ota_state_start();
    bx_app_ota_state_downloading(0);
}

} // namespace

void ui_fwupdate_set_offer(const UiFwupdateOffer& new_offer)
{
    std::lock_guard<std::mutex> lock(shared_mutex);
    offer = new_offer;
}

void ui_fwupdate_set_schemes(const std::string& allowed)
{
    std::lock_guard<std::mutex> lock(shared_mutex);
    schemes = allowed;
}

void ui_fwupdate_request_ota()
{
    // Only queues the event, so any thread may call it; whether a run starts is decided on the UI
    // thread.
    requests().put(0);
}

void ui_fwupdate_get_progress()
{
    ui_fwupdate_request_ota();
}

void ui_fwupdate_ota_update()
{
    uint64_t now = qm_time_monotonic_ms();
    // Tasks are polled at most once in about 50 ms, however often the UI loop passes.
    if (now - flow.last_tick > TICK_MS) {
        // Later steps are polled before the ones that start them, so a new installation or
        // unpacking is first looked at on the next tick. Decryption comes after the download and
        // can be polled in the same pass.
        if (flow.progress != nullptr)
            step_installation();
        if (flow.unpacking != nullptr)
            step_unpacking();
        if (flow.download != nullptr)
            step_download();
        if (flow.decryption != nullptr)
            step_decryption();
        flow.last_tick = now;
    }
    // One request is taken per pass, outside the tick limit. It leaves the queue even while a step
    // runs, which is how such a request is dropped rather than run later.
    int event = -1;
    requests().get(&event);
    if (event == 0 && !step_running())
        start();
}

UiFwupdateStatus ui_fwupdate_status()
{
    // The whole status is copied under the lock, so stage, code and notice are not read halfway
    // through an update of them.
    std::lock_guard<std::mutex> lock(shared_mutex);
    return shown;
}
