// The firmware-update page's cloud flow, until the page exists: a stand-in
// that keeps the offer, takes start requests from any thread and chains the
// services (download, MD5 check, decryption of an encrypted package,
// unpacking, installation, reboot), one step per pass of the UI loop. It
// reports each step through the cloud client's OTA state setters (which note
// it in the boot variable "ota_update_status" too, so the outcome survives
// the reboot) and keeps what the page would show.
#pragma once

#include <cstdint>
#include <string>

// The offer the cloud sent: URL, the package's MD5 as hexadecimal text, its size.
struct UiFwupdateOffer {
    std::string url;
    std::string md5;
    int32_t size;
};
void ui_fwupdate_set_offer(const UiFwupdateOffer& offer);

// Any thread: asks for the cloud update (event 0 of the page's queue); a
// request while a step runs is dropped.
void ui_fwupdate_request_ota();
// The cloud client's name for the same request.
void ui_fwupdate_get_progress();

// The flow's step function, on the UI thread.
void ui_fwupdate_ota_update();

// What the page shows: the stage ("idle", "downloading", "decrypting",
// "unpacking", "installing", "rebooting", "failed"), the bar's percentage,
// the failure code reported (10801 download or unpacking, 10802 install,
// 10803 space, 10804 store not writable, 10805 MD5; 0 none) and the notice.
struct UiFwupdateStatus {
    std::string stage;
    unsigned percent;
    int code;
    std::string notice;
};
UiFwupdateStatus ui_fwupdate_status();

// The package's scheme: what the download may follow ("https" unless set).
void ui_fwupdate_set_schemes(const std::string& schemes);
