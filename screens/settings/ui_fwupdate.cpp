/*
 * Runs two firmware updates, one from the cloud and one from a USB disk, as state machines that UI
 * passes advance by polling background tasks. In the cloud flow the non-null task pointer in flow
 * is the current stage: download, optional decryption, unpacking, installation. The USB flow keeps
 * an explicit step number and starts at decryption. Both use the same files in the store, so
 * neither starts while the other runs. Flow state belongs to the UI thread; the offer, the schemes
 * and the status record are shared under shared_mutex.
 */
#include "screens/settings/ui_fwupdate.h"

#include "jobs/print_stats.h"
#include "net/bx_app.h"
#include "net/ota_dec.h"
#include "net/ota_install.h"
#include "net/zip_extract.h"
#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_curl.h"
#include "platform/qm_file_transforms.h"
#include "platform/qm_system.h"
#include "platform/qm_time.h"
#include "platform/qm_utils.h"
#include "platform/store_files.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"
#include "ui/ui_screen_queue.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <unistd.h>

namespace {

constexpr const char* TAG = "ui_support_device_info";
constexpr const char* STORE = STORE_ROOT;
constexpr const char* PACKAGE = STORE_FIRMWARE_PACKAGE;
constexpr const char* ARCHIVE = STORE_FIRMWARE_ARCHIVE;
constexpr const char* UNPACKED = STORE_FIRMWARE_FOLDER;
constexpr const char* USB_PACKAGE = "/mnt/exUDISK/update.bin";
// Looked for only so that they can be refused; neither path is ever handed to the installer.
constexpr const char* USB_IMAGES[] = {"/mnt/exUDISK/update/update_Pelk.swu", "/mnt/exUDISK/update/update.swu"};
constexpr uint64_t TICK_MS = 50;
constexpr uint32_t QUEUE_DEPTH = 32;

enum {
    CODE_DOWNLOAD = 10801,
    CODE_INSTALL = 10802,
    CODE_SPACE = 10803,
    CODE_NOT_WRITABLE = 10804,
    CODE_MD5 = 10805,
};

// Indexes into ui_text_table; english() looks up the same numbers for the log and the status
// record.
enum {
    TEXT_SPACE = 163,
    TEXT_UPDATING = 203,
    TEXT_UPDATE_FAILED = 210,
    TEXT_UNPACK_FAILED = 211,
    TEXT_UNPACKING = 212,
    TEXT_UNPACK_NOT_STARTED = 213,
    TEXT_MD5 = 214,
    TEXT_DOWNLOAD_FAILED = 215,
    TEXT_DOWNLOADING = 216,
    TEXT_INSTALLING = 217,
    TEXT_RESTARTING = 218,
    TEXT_VERIFY_FAILED = 232,
    TEXT_VERIFYING = 233,
};

// These values leave through UiFwupdateStatus::udisk_step, so renumbering them changes what its
// readers see. The value 3 is not used.
enum {
    UDISK_DECRYPT = 0,
    UDISK_DECRYPTING = 1,
    UDISK_INSTALL = 2,
    UDISK_INSTALLED = 4,
    UDISK_FAILED = 5,
    UDISK_IDLE = 6,
};

// The cross-thread parts: the request queue, the offer and what is shown.
std::mutex shared_mutex;
ScreenQueue& requests()
{
    // Created on first use, which C++ makes thread-safe for a local static, and never deleted, so
    // a late request from another thread still finds it.
    static ScreenQueue* queue = [] {
        auto* created = new ScreenQueue;
        created->create(sizeof(int), QUEUE_DEPTH);
        return created;
    }();
    return *queue;
}
UiFwupdateOffer offer = {"", "", 0};
std::string schemes = "https";
// Also the template that start() and ui_fwupdate_reset() copy to clear the record.
const UiFwupdateStatus IDLE = {"idle", 0, 0, "", {}, false, false, UDISK_IDLE, false};
UiFwupdateStatus shown = IDLE;
UiFwupdateView view = {nullptr, nullptr, nullptr, nullptr, nullptr};
bool (*print_check)() = nullptr;
const UiFwupdateCloud CLOUD_CLIENT = {bx_app_set_status,           bx_app_ota_state_start,
                                      bx_app_ota_state_downloading, bx_app_ota_state_updating,
                                      bx_app_ota_state_update_success, bx_app_ota_state_update_fail,
                                      bx_app_ota_state_download_fail};
UiFwupdateCloud cloud = CLOUD_CLIENT;

// The cloud flow's own state, on the UI thread only.
struct Flow {
    // step_running() takes a non-null pointer here as a running stage, so a failed creation must
    // put it back to null or later requests would be dropped for good.
    qm_curl_download_task_t* download = nullptr;
    ota_dec_thread_t* decryption = nullptr;
    qm_unz_task_t* unpacking = nullptr;
    ota_progress_t* progress = nullptr;
    // The percentage last sent to the cloud, not the one on the bar; reports are thinned out
    // against it.
    unsigned last_download_percent = 0;
    unsigned last_install_percent = 0;
    // The last step count read while installing. The closing report uses it for both total and
    // current step, so 6 steps end as updating(6, 6, 100).
    uint32_t install_steps = 0;
    uint64_t last_tick = 0;
    bool held = false;
    // Copied at the start, so an offer that arrives during a download cannot change the MD5 this
    // package is checked against.
    UiFwupdateOffer offer;
};
Flow flow;

// The U-disk flow's own state, on the UI thread only.
struct UdiskFlow {
    int step = UDISK_IDLE;
    ota_dec_thread_t* decryption = nullptr;
    qm_unz_task_t* unpacking = nullptr;
    ota_progress_t* progress = nullptr;
    uint64_t last_tick = 0;
};
UdiskFlow udisk;

const char* english(int text)
{
    const char* found = text > 0 && text < UI_TEXT_IDS ? ui_text_table[UI_LANGUAGE_ENGLISH][text] : nullptr;
    return found != nullptr ? found : "";
}

// Changes only the record. The bar on the page moves through set_bar().
void show(const char* stage, unsigned percent)
{
    std::lock_guard<std::mutex> lock(shared_mutex);
    shown.stage = stage;
    shown.percent = percent;
}

void set_bar(unsigned percent)
{
    {
        std::lock_guard<std::mutex> lock(shared_mutex);
        shown.percent = percent;
    }
    // The hook runs after the lock is released: shared_mutex is not recursive, so a hook that
    // asked for ui_fwupdate_status() under it would deadlock. The other hooks follow the same
    // rule.
    if (view.bar != nullptr)
        view.bar(percent);
}

// Shows the overlay with a status text (0 keeps the text).
void show_overlay(int text)
{
    {
        std::lock_guard<std::mutex> lock(shared_mutex);
        shown.overlay = true;
        if (text != 0)
            shown.texts.push_back(text);
    }
    if (view.overlay != nullptr)
        view.overlay(true, text);
}

void hide_overlay()
{
    {
        std::lock_guard<std::mutex> lock(shared_mutex);
        shown.overlay = false;
    }
    if (view.overlay != nullptr)
        view.overlay(false, 0);
}

void notice(int text)
{
    {
        std::lock_guard<std::mutex> lock(shared_mutex);
        shown.notice = english(text);
    }
    if (view.notice != nullptr)
        view.notice(text);
}

void wait_box(int text)
{
    {
        std::lock_guard<std::mutex> lock(shared_mutex);
        shown.wait_box = text != 0;
    }
    if (view.wait != nullptr)
        view.wait(text);
}

// A failure of the cloud flow: code 0 reports nothing to the cloud.
void fail(int code, int text)
{
    // Makes no cloud call itself; a caller with something to report sends it before coming here.
    LOG_ERROR(TAG, "firmware update failed: %d %s\n", code, english(text));
    {
        std::lock_guard<std::mutex> lock(shared_mutex);
        shown.stage = "failed";
        shown.code = code;
    }
    notice(text);
}

void set_udisk_step(int step)
{
    // The UI thread decides by udisk.step; shown.udisk_step is the copy that other threads may
    // read.
    udisk.step = step;
    std::lock_guard<std::mutex> lock(shared_mutex);
    shown.udisk_step = step;
}

bool readable(const char* path)
{
    std::string host = device_path(path);
    return !host.empty() && ::access(host.c_str(), R_OK) == 0;
}

bool printing_or_paused()
{
    if (print_check != nullptr)
        return print_check();
    PrintState state = print_stats_get_state();
    return state == PRINT_STATE_PRINTING || state == PRINT_STATE_PAUSED;
}

// The device restarts into the new firmware; the command runner runs it on
// the device and records it under a simulated root.
void reboot()
{
    command_runner_exec("reboot -d3 &");
}

std::string hex(const unsigned char* bytes, int count)
{
    // Room for 16 bytes as 32 digits and the terminator. A larger count or a failed conversion
    // gives an empty text.
    char text[2 * 16 + 1] = {};
    if (count > 16 || qm_bytes_to_hex(bytes, count, text) != 0)
        return "";
    return text;
}

// Takes either the package itself, when it is a plain ZIP, or the decrypted archive, and unpacks
// it into the store.
void start_unpacking(const char* archive)
{
    if (qm_unz_task_create(&flow.unpacking, archive, STORE, nullptr) != 0) {
        flow.unpacking = nullptr;
        cloud.set_status(1);
        hide_overlay();
        ui_fwupdate_clean();
        cloud.download_fail(CODE_DOWNLOAD);
        fail(CODE_DOWNLOAD, TEXT_UNPACK_NOT_STARTED);
        return;
    }
    show("unpacking", 0);
    show_overlay(TEXT_UNPACKING);
    set_bar(0);
}

void step_installation()
{
    ota_progress_info_t record = ota_progress_read(flow.progress);
    if (record.status == SWU_RUN) {
        unsigned percent = ota_progress_percent(record.steps, record.step, record.percent);
        // Reports go out in steps of at least 5, or on any fall. After 10, the values 11 to 14
        // stay silent, 15 is sent, and so is 9. The bar still moves on each pass.
        if (percent > flow.last_install_percent + 4 || percent < flow.last_install_percent) {
            LOG_INFO(TAG, "updating %u/%u %u%%\n", record.step, record.steps, record.percent);
            cloud.updating(static_cast<int32_t>(record.steps), static_cast<int32_t>(record.step),
                                      static_cast<int32_t>(record.percent));
            flow.last_install_percent = percent;
        }
        flow.install_steps = record.steps;
        set_bar(percent);
    } else if (record.status == SWU_DONE) {
        // The task ends before the files are removed, and the cloud hears of the success before
        // the reboot is asked for. The overlay is left up until the device goes down.
        ota_progress_thread_destory(&flow.progress);
        cloud.updating(static_cast<int32_t>(flow.install_steps), static_cast<int32_t>(flow.install_steps),
                                  100);
        show("rebooting", 100);
        set_bar(100);
        show_overlay(TEXT_RESTARTING);
        cloud.update_success();
        ui_fwupdate_clean();
        reboot();
    } else if (record.status == SWU_FAILURE) {
        // Counterpart of the set_status(0) made when the update started; the failure branches of a
        // started update make this call.
        cloud.set_status(1);
        ota_progress_thread_destory(&flow.progress);
        flow.last_install_percent = 0;
        hide_overlay();
        ui_fwupdate_clean();
        cloud.update_fail(CODE_INSTALL);
        set_bar(0);
        fail(CODE_INSTALL, TEXT_UPDATE_FAILED);
    }
}

void step_unpacking()
{
    uint64_t done = 0, total = 0;
    int state = qm_unz_task_get_progress(flow.unpacking, &done, &total);
    if (state == QM_UNZ_SUCCESS) {
        qm_unz_task_destory(&flow.unpacking);
        cloud.updating(6, 1, 0);
        set_bar(0);
        // The progress task is created before the installer is started. If that fails, nothing has
        // been installed yet and the flow can simply end here.
        if (ota_progress_thread_create(&flow.progress) != 0) {
            flow.progress = nullptr;
            cloud.set_status(1);
            hide_overlay();
            ui_fwupdate_clean();
            fail(CODE_INSTALL, TEXT_UPDATE_FAILED);
            return;
        }
        flow.last_install_percent = 0;
        flow.install_steps = 0;
        show("installing", 0);
        show_overlay(TEXT_INSTALLING);
        if (ota_swupdate_install(STORE) != 0) {
            // No image or no start: the progress client sees no updater
            // and reports the failure on the next passes.
            LOG_ERROR(TAG, "ota_swupdate_install failed\n");
        }
    } else if (state == QM_UNZ_FAILED) {
        qm_unz_task_destory(&flow.unpacking);
        cloud.set_status(1);
        hide_overlay();
        ui_fwupdate_clean();
        cloud.download_fail(CODE_DOWNLOAD);
        fail(CODE_DOWNLOAD, TEXT_UNPACK_FAILED);
    } else if (state == QM_UNZ_RUNNING && done != 0 && total != 0) {
        // Both counts are tested first, since total may still be 0 and would divide by zero. 30 of
        // 120 bytes gives 25.
        set_bar(static_cast<unsigned>(done * 100 / total));
    }
}

// Admits the package in three checks: it is readable, its MD5 equals the offer's, and its format
// decides whether decryption comes before unpacking.
void step_download_done()
{
    if (!readable(PACKAGE)) {
        cloud.set_status(1);
        hide_overlay();
        ui_fwupdate_clean();
        cloud.download_fail(CODE_DOWNLOAD);
        fail(0, TEXT_DOWNLOAD_FAILED);
        return;
    }
    unsigned char source[16] = {};
    unsigned char offered[16] = {};
    qm_md5(PACKAGE, source);
    // 32 hexadecimal digits make the 16 bytes compared below. An offer with a missing, short or
    // malformed MD5 is refused just like a mismatch.
    bool offered_ok = flow.offer.md5.size() == 32 && qm_hex_to_bytes(flow.offer.md5.c_str(), 16, offered) == 0;
    LOG_INFO(TAG, "src_md5: %s\n", hex(source, 16).c_str());
    LOG_INFO(TAG, "dst_md5: %s\n", hex(offered, 16).c_str());
    if (!offered_ok || std::memcmp(source, offered, 16) != 0) {
        cloud.set_status(1);
        ui_fwupdate_clean();
        hide_overlay();
        cloud.download_fail(CODE_MD5);
        fail(CODE_MD5, TEXT_MD5);
        return;
    }
    // A result of 0 means a ZIP, which is unpacked as it is. Anything else is decrypted into
    // ARCHIVE first, and step_decryption() goes on from there.
    if (qm_file_is_zip(PACKAGE, 0) == 0) {
        LOG_INFO(TAG, "ota normal pack\n");
        start_unpacking(PACKAGE);
        return;
    }
    LOG_INFO(TAG, "ota encrypt pack\n");
    if (ota_dec_thread_create(&flow.decryption, PACKAGE, ARCHIVE) != 0) {
        flow.decryption = nullptr;
        LOG_ERROR(TAG, "ota_dec_thread_create failed\n");
        cloud.set_status(1);
        ui_fwupdate_clean();
        hide_overlay();
        fail(0, TEXT_VERIFY_FAILED);
        return;
    }
    show("decrypting", 0);
    show_overlay(TEXT_VERIFYING);
    set_bar(0);
}

void step_download()
{
    uint64_t downloaded = 0, total = 0;
    int state = qm_curl_download_task_get_state(flow.download, &downloaded, &total);
    if (state == QM_CURL_DOWNLOAD_RUNNING && downloaded != 0 && total != 0) {
        unsigned percent = static_cast<unsigned>(downloaded * 100 / total);
        // 100 % goes out once: a transfer that holds its last byte for a
        // while is seen at 100 on many passes before it ends.
        bool first_full = percent > 99 && flow.last_download_percent < 100;
        // After 40 the next report is 45 or more, or any lower value. After 97 the margin alone
        // would need 102, so first_full is what lets 100 through.
        if (first_full || percent > flow.last_download_percent + 4 || percent < flow.last_download_percent) {
            cloud.downloading(static_cast<int32_t>(percent));
            flow.last_download_percent = percent;
        }
        set_bar(percent);
    } else if (state == QM_CURL_DOWNLOAD_FAILED) {
        qm_curl_download_task_destory(&flow.download);
        cloud.set_status(1);
        hide_overlay();
        ui_fwupdate_clean();
        cloud.download_fail(CODE_DOWNLOAD);
        set_bar(0);
        fail(CODE_DOWNLOAD, TEXT_DOWNLOAD_FAILED);
    } else if (state == QM_CURL_DOWNLOAD_DONE) {
        qm_curl_download_task_destory(&flow.download);
        // A small package can finish before any pass has seen it running, so the missing 100 is
        // sent here, before the package is checked.
        if (flow.last_download_percent < 100) {
            cloud.downloading(100);
            flow.last_download_percent = 100;
        }
        set_bar(100);
        step_download_done();
    }
}

void step_decryption()
{
    int state = ota_dec_thread_get_state(&flow.decryption);
    if (state == OTA_DEC_RUNNING)
        return;
    // Success and failure both end the task first, so its pointer no longer counts as a running
    // stage when unpacking starts or the files are removed.
    ota_dec_thread_destory(&flow.decryption);
    if (state == OTA_DEC_SUCCESS) {
        start_unpacking(ARCHIVE);
        return;
    }
    LOG_ERROR(TAG, "update_firmware_check failed\n");
    cloud.set_status(1);
    ui_fwupdate_clean();
    hide_overlay();
    fail(0, TEXT_VERIFY_FAILED);
}

bool step_running()
{
    // A held request is not a running step, so a USB update may still start while one waits.
    return flow.download != nullptr || flow.decryption != nullptr || flow.unpacking != nullptr ||
           flow.progress != nullptr;
}

bool udisk_running()
{
    // UDISK_INSTALLED still counts as running, which keeps both flows from starting again while
    // the device waits to restart. UDISK_FAILED does not, so the user can try again.
    return udisk.step != UDISK_IDLE && udisk.step != UDISK_FAILED;
}

// The refusals before the download only post their notice (and report their
// code): nothing is shown, the heaters stay on, the printer stays free.
void start()
{
    // Offer and schemes are copied under one lock, so the checks and the download below work on
    // values that no other thread can change.
    std::string allowed;
    {
        std::lock_guard<std::mutex> lock(shared_mutex);
        flow.offer = offer;
        allowed = schemes;
        UiFwupdateStatus fresh = IDLE;
        // The two USB fields belong to the other flow and must survive the clearing of the cloud
        // flow's record.
        fresh.udisk_step = shown.udisk_step;
        fresh.wait_box = shown.wait_box;
        shown = fresh;
    }
    if (::access(device_path(STORE).c_str(), W_OK) != 0) {
        cloud.download_fail(CODE_NOT_WRITABLE);
        fail(CODE_NOT_WRITABLE, TEXT_DOWNLOAD_FAILED);
        return;
    }
    // Leftovers of an earlier update go before the space check, so the room they took counts as
    // free.
    ui_fwupdate_clean();
    // The sign is tested before the cast: a size of -1 would become an enormous unsigned number. A
    // size of 0 or less is reported as lack of space.
    if (flow.offer.size <= 0 || qm_check_free_space(STORE, static_cast<uint64_t>(flow.offer.size)) != 0) {
        cloud.download_fail(CODE_SPACE);
        fail(CODE_SPACE, TEXT_SPACE);
        return;
    }
    if (qm_curl_download_task_create(&flow.download, flow.offer.url.c_str(), PACKAGE, allowed.c_str()) != 0) {
        flow.download = nullptr;
        // The cloud waits for the offer's outcome: it hears the failure.
        cloud.download_fail(CODE_DOWNLOAD);
        fail(0, TEXT_DOWNLOAD_FAILED);
        return;
    }
    if (view.started != nullptr)
        view.started();
    // The heaters go off before the update.
    ui_api_send_gcode("M104 S0");
    // M104 sets the target of the hot end and M140 that of the bed; neither command waits for the
    // cooling.
    ui_api_send_gcode("M140 S0");
    cloud.set_status(0);
    // Matches the downloading(0) sent below, so the next report is due at 5 percent.
    flow.last_download_percent = 0;
    show("downloading", 0);
    show_overlay(TEXT_DOWNLOADING);
    cloud.start();
    cloud.downloading(0);
}

void set_held(bool held)
{
    flow.held = held;
    std::lock_guard<std::mutex> lock(shared_mutex);
    shown.held = held;
}

// U-disk: a failure of the decryption or the unpacking.
void udisk_fail(int text)
{
    // Unlike fail(), this leaves the recorded stage and code alone, as those describe the cloud
    // flow. The USB outcome shows in the notice and in UDISK_FAILED.
    cloud.set_status(1);
    ui_fwupdate_clean();
    notice(text);
    hide_overlay();
    set_udisk_step(UDISK_FAILED);
}

void udisk_step_installation()
{
    // Only the two final states matter here. While the installer runs nothing changes: the wait
    // box stays open, and neither the bar nor the cloud gets a percentage.
    ota_progress_info_t record = ota_progress_read(udisk.progress);
    if (record.status == SWU_DONE) {
        set_udisk_step(UDISK_INSTALLED);
        ota_progress_thread_destory(&udisk.progress);
        ui_fwupdate_clean();
        LOG_INFO(TAG, "udisk update success\n");
        reboot();
    } else if (record.status == SWU_FAILURE) {
        set_udisk_step(UDISK_FAILED);
        ota_progress_thread_destory(&udisk.progress);
        ui_fwupdate_clean();
        LOG_INFO(TAG, "udisk update failed\n");
        cloud.set_status(1);
        // The wait box is closed before the notice is posted. On success it stays open until the
        // restart.
        if (shown.wait_box) {
            wait_box(0);
            notice(TEXT_UPDATE_FAILED);
        }
    }
}

void udisk_start_install()
{
    if (ota_progress_thread_create(&udisk.progress) != 0) {
        // The next pass tries again.
        udisk.progress = nullptr;
        // The step stays UDISK_INSTALL with no unpacking task, which is the case the last branch
        // of udisk_step() picks up.
        return;
    }
    hide_overlay();
    wait_box(TEXT_UPDATING);
    LOG_INFO(TAG, "udisk start update\n");
    // A failed start is only logged, as in step_unpacking(); the result is taken from the progress
    // record on later passes.
    if (ota_swupdate_install(STORE) != 0)
        LOG_ERROR(TAG, "ota_swupdate_install failed\n");
}

void udisk_step()
{
    // Has to come first: the step is still UDISK_INSTALL during the installation, so the last
    // branch below would otherwise start the installer again on each pass.
    if (udisk.progress != nullptr) {
        udisk_step_installation();
        return;
    }
    if (udisk.step == UDISK_DECRYPT) {
        if (ota_dec_thread_create(&udisk.decryption, USB_PACKAGE, ARCHIVE) != 0) {
            udisk.decryption = nullptr;
            LOG_ERROR(TAG, "ota_dec_thread_create failed\n");
            udisk_fail(TEXT_VERIFY_FAILED);
            return;
        }
        // Set only once the task exists, because the next branch needs both the step and the
        // pointer to go on.
        set_udisk_step(UDISK_DECRYPTING);
    } else if (udisk.step == UDISK_DECRYPTING && udisk.decryption != nullptr) {
        int state = ota_dec_thread_get_state(&udisk.decryption);
        if (state == OTA_DEC_RUNNING)
            return;
        ota_dec_thread_destory(&udisk.decryption);
        if (state != OTA_DEC_SUCCESS) {
            LOG_ERROR(TAG, "update_firmware_check failed\n");
            udisk_fail(TEXT_VERIFY_FAILED);
            return;
        }
        // Reached only after a successful decryption, so the archive unpacked here is always the
        // one that task wrote.
        if (qm_unz_task_create(&udisk.unpacking, ARCHIVE, STORE, nullptr) != 0) {
            udisk.unpacking = nullptr;
            udisk_fail(TEXT_UNPACK_NOT_STARTED);
            return;
        }
        show_overlay(TEXT_UNPACKING);
        set_udisk_step(UDISK_INSTALL);
    } else if (udisk.step == UDISK_INSTALL && udisk.unpacking != nullptr) {
        uint64_t done = 0, total = 0;
        int state = qm_unz_task_get_progress(udisk.unpacking, &done, &total);
        if (state == QM_UNZ_SUCCESS) {
            // With the task gone, the flow depends on udisk.progress: set, the installation is
            // followed; null, its start is tried again.
            qm_unz_task_destory(&udisk.unpacking);
            udisk_start_install();
        } else if (state == QM_UNZ_FAILED) {
            qm_unz_task_destory(&udisk.unpacking);
            udisk_fail(TEXT_UNPACK_FAILED);
        } else if (state == QM_UNZ_RUNNING && done != 0 && total != 0) {
            set_bar(static_cast<unsigned>(done * 100 / total));
        }
    } else if (udisk.step == UDISK_INSTALL) {
        // Unpacked, the progress task could not start before: again.
        udisk_start_install();
    }
}

} // namespace

void ui_fwupdate_clean()
{
    // Must not run while a task reads or writes these paths; the flows end their tasks before
    // calling it.
    for (const char* path : {PACKAGE, ARCHIVE, UNPACKED}) {
        std::string host = device_path(path);
        struct stat info;
        // lstat looks at the link itself, so a dangling link is found and removed too. A missing
        // path is no error, and a failed removal does not stop the others.
        if (!host.empty() && ::lstat(host.c_str(), &info) == 0 && !qm_remove_tree_at(AT_FDCWD, host.c_str()))
            LOG_ERROR(TAG, "could not remove %s\n", path);
    }
    qm_system("sync");
}

void ui_fwupdate_set_offer(const UiFwupdateOffer& new_offer)
{
    std::lock_guard<std::mutex> lock(shared_mutex);
    // Only stored: start() takes its copy when an update begins, so a running one keeps the offer
    // it has.
    offer = new_offer;
}

void ui_fwupdate_set_schemes(const std::string& allowed)
{
    std::lock_guard<std::mutex> lock(shared_mutex);
    schemes = allowed;
}

void ui_fwupdate_set_view(const UiFwupdateView& new_view)
{
    // The hooks, the cloud table and the print check are read without the lock, so set them on the
    // UI thread or before the flows run.
    view = new_view;
}

void ui_fwupdate_set_cloud(const UiFwupdateCloud* reporter)
{
    // The table is copied, so the caller's may go away. Its members are called without a null
    // test, so each must be set, unlike the view's hooks.
    cloud = reporter != nullptr ? *reporter : CLOUD_CLIENT;
}

void ui_fwupdate_set_print_check(bool (*printing)())
{
    print_check = printing;
}

void ui_fwupdate_request_ota()
{
    std::lock_guard<std::mutex> lock(shared_mutex);
    requests().put(0);
}

void ui_fwupdate_get_progress()
{
    ui_fwupdate_request_ota();
}

void ui_fwupdate_ota_update()
{
    uint64_t now = qm_time_monotonic_ms();
    // The order of the calls below matters little but shows: a decryption started by
    // step_download() is polled in this same pass, other new tasks in the next.
    if (now - flow.last_tick > TICK_MS) {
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
    int event = -1;
    // Read on every call, not only on ticks, one event at a time. An event is used up even when a
    // running step makes it count for nothing.
    requests().get(&event);
    if (event == 0 && !step_running() && !flow.held)
        set_held(true);
    // A forced update never switches the heaters off under a print: the
    // start waits until the print has ended (or was cancelled).
    if (flow.held && !step_running() && !udisk_running() && !printing_or_paused()) {
        // Cleared before the start, so a refused start is not tried again on the next pass; a new
        // request is needed.
        set_held(false);
        start();
    }
}

void ui_fwupdate_udisk_start()
{
    if (udisk_running() || step_running())
        return;
    ui_fwupdate_clean();
    {
        std::lock_guard<std::mutex> lock(shared_mutex);
        // Only the texts and the notice are cleared; the stage, percentage and code of the last
        // cloud update stay readable.
        shown.texts.clear();
        shown.notice.clear();
    }
    // The package has precedence: when it is there, unpacked images beside it are not looked at.
    // With neither on the disk, the step stays as it was.
    if (readable(USB_PACKAGE)) {
        show_overlay(TEXT_VERIFYING);
        set_bar(0);
        cloud.set_status(0);
        set_udisk_step(UDISK_DECRYPT);
        return;
    }
    // An image lying unpacked on the disk carries no verification: refused.
    for (const char* image : USB_IMAGES) {
        if (readable(image)) {
            LOG_ERROR(TAG, "unverified image on the USB disk refused\n");
            notice(TEXT_VERIFY_FAILED);
            set_udisk_step(UDISK_FAILED);
            return;
        }
    }
}

void ui_fwupdate_udisk_update()
{
    uint64_t now = qm_time_monotonic_ms();
    // The USB flow keeps its own tick, so the two step functions do not delay each other. A gap of
    // exactly 50 ms still waits.
    if (now - udisk.last_tick <= TICK_MS)
        return;
    udisk.last_tick = now;
    if (udisk_running())
        udisk_step();
}

UiFwupdateStatus ui_fwupdate_status()
{
    std::lock_guard<std::mutex> lock(shared_mutex);
    // A copy made under the lock, so the caller can read its strings and list while the flows go
    // on.
    return shown;
}

void ui_fwupdate_reset()
{
    int event = 0;
    // Emptied first, or an old request would start an update on the next pass.
    while (requests().get(&event)) {
    }
    if (flow.download != nullptr)
        qm_curl_download_task_destory(&flow.download);
    for (ota_dec_thread_t** task : {&flow.decryption, &udisk.decryption})
        if (*task != nullptr)
            ota_dec_thread_destory(task);
    for (qm_unz_task_t** task : {&flow.unpacking, &udisk.unpacking})
        if (*task != nullptr)
            qm_unz_task_destory(task);
    for (ota_progress_t** task : {&flow.progress, &udisk.progress})
        if (*task != nullptr)
            ota_progress_thread_destory(task);
    // The tasks must be ended by now, as this overwrites the only pointers to them. The offer,
    // schemes, hooks and print check are kept.
    flow = Flow{};
    udisk = UdiskFlow{};
    std::lock_guard<std::mutex> lock(shared_mutex);
    shown = IDLE;
}
