// The firmware-update flows: the cloud update (offered by the cloud, started
// by the user or forced by the cloud client) and the U-disk update (a package
// on the USB disk, started by the user). Each runs one step per pass of the
// UI loop and only polls the pool tasks that download, decrypt, unpack and
// install; every step of the cloud flow goes to the cloud through the OTA
// state setters (which note it in the boot variable "ota_update_status", so
// the outcome survives the reboot). What the overlay, the bar and the notices
// show is kept here and handed to the page through its view hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The offer the cloud sent: URL, the package's MD5 as hexadecimal text, its size.
struct UiFwupdateOffer {
    std::string url;
    std::string md5;
    int32_t size;
};
void ui_fwupdate_set_offer(const UiFwupdateOffer& offer);

// Any thread: asks for the cloud update (event 0 of the flow's queue). A
// request while a step runs is dropped; one while a print is printing or
// paused waits for the print to end.
void ui_fwupdate_request_ota();
// The cloud client's name for the same request.
void ui_fwupdate_get_progress();

// The cloud flow's step function, on the UI thread.
void ui_fwupdate_ota_update();

// The U-disk flow, on the UI thread: the confirmation starts it; the step
// function runs it. Only "update.bin" from the USB disk is taken (its
// payload is verified by the decryption); an unpacked image lying on the
// disk is refused with notice 232.
void ui_fwupdate_udisk_start();
void ui_fwupdate_udisk_update();

// Removes the package, the decrypted archive and the unpacked folder of the
// internal store directly (links removed, never followed), then syncs.
void ui_fwupdate_clean();

// What the page shows: the stage ("idle", "downloading", "decrypting",
// "unpacking", "installing", "rebooting", "failed"), the bar's percentage,
// the failure code reported (10801 download or unpacking, 10802 install,
// 10803 space, 10804 store not writable, 10805 MD5; 0 none) and the notice.
// texts: the overlay's status texts (text ids) since the last start, in
// order; overlay: whether it is shown; held: a start waits for a print to
// end; udisk_step: the U-disk flow's step (0 decrypt, 1 decrypting,
// 2 install, 4 installed, 5 failed, 6 idle); wait_box: its wait box is open.
struct UiFwupdateStatus {
    std::string stage;
    unsigned percent;
    int code;
    std::string notice;
    std::vector<int> texts;
    bool overlay;
    bool held;
    int udisk_step;
    bool wait_box;
};
UiFwupdateStatus ui_fwupdate_status();

// The package's scheme: what the download may follow ("https" unless set).
void ui_fwupdate_set_schemes(const std::string& schemes);

// Where the flows show themselves (the support page's overlay, the popups);
// any hook may be null. overlay: shown or hidden with its status text id
// (0 keeps the text); bar: the progress bar; notice: a notice with a text id;
// wait: the wait box with a text id opened (text > 0) or closed (0);
// started: a cloud update has started its download.
struct UiFwupdateView {
    void (*overlay)(bool shown, int text);
    void (*bar)(unsigned percent);
    void (*notice)(int text);
    void (*wait)(int text);
    void (*started)();
};
void ui_fwupdate_set_view(const UiFwupdateView& view);

// Whether a print is printing or paused; the print statistics unless set
// (tests set their own; null restores it).
void ui_fwupdate_set_print_check(bool (*printing)());

// How the flows tell the cloud (the cloud client's setters unless set; tests
// record the order). Null restores the cloud client's.
struct UiFwupdateCloud {
    int (*set_status)(int32_t value);
    int (*start)();
    int (*downloading)(int32_t percent);
    int (*updating)(int32_t steps, int32_t step, int32_t percent);
    int (*update_success)();
    int (*update_fail)(int32_t code);
    int (*download_fail)(int32_t code);
};
void ui_fwupdate_set_cloud(const UiFwupdateCloud* cloud);

// Forgets both flows' state (a test's fresh start), ending their tasks.
void ui_fwupdate_reset();
