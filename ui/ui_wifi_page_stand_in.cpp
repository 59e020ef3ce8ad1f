// Until the screens exist, the Wi-Fi page keeps the request it was handed,
// writes it for the operator channel to "/run/wifi-page-request" (readable by
// the owner only: it holds the pass phrase) and queues its connect event; the
// interface's thread hands the request to the Wi-Fi manager when it runs the
// page's events, as the page will. It puts a network name or pass phrase in the log.
#include "ui/ui_wifi_page.h"

#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "platform/log.h"
#include "platform/qm_wlan.h"
#include "ui/ui_screen_queue.h"

#include <mutex>
#include <sys/stat.h>

namespace {

constexpr const char* REQUEST_FILE = "/run/wifi-page-request";

std::mutex page_mutex;
UiWifiRequest last_request = {0, "", "", WIFI_KEY_NONE};
// The page's screen queue; events beyond its length are dropped, as a full
// queue of the screens drops them.
constexpr uint32_t PAGE_QUEUE_LENGTH = 16;
ScreenQueue& page_events()
{
    static ScreenQueue* queue = [] {
        auto* created = new ScreenQueue;
        created->create(sizeof(int), PAGE_QUEUE_LENGTH);
        return created;
    }();
    return *queue;
}

std::string page_text(const char* text)
{
    std::string kept(text);
    if (kept.size() > WIFI_TEXT_MAX)
        kept.resize(WIFI_TEXT_MAX);
    return kept;
}

} // namespace

void ui_wifi_provision_connect(const char* ssid, const char* passphrase, int key_mgmt)
{
    if (ssid == nullptr || passphrase == nullptr)
        return;
    std::unique_lock<std::mutex> lock(page_mutex);
    last_request.requests += 1;
    last_request.ssid = page_text(ssid);
    last_request.passphrase = page_text(passphrase);
    last_request.key_mgmt = key_mgmt;
    if (device_make_dirs("/run")) {
        durable_write_file(REQUEST_FILE, last_request.ssid + "\n" + last_request.passphrase + "\n" +
                                             std::to_string(key_mgmt) + "\n");
        ::chmod(device_path(REQUEST_FILE).c_str(), 0600);
    }
    if (!page_events().put(UI_WIFI_EVENT_CONNECT)) {
        LOG_ERROR("ui_wifi", "connect request %d dropped: page queue full\n", last_request.requests);
        return;
    }
    LOG_INFO("ui_wifi", "connect request %d queued\n", last_request.requests);
}

int ui_wifi_page_update()
{
    int ran = 0;
    int event = 0;
    while (page_events().get(&event)) {
        ++ran;
        if (event != UI_WIFI_EVENT_CONNECT)
            continue;
        // The request as it stands now: a later one replaces an earlier one.
        UiWifiRequest request = ui_wifi_last_request();
        int result = qm_wlan_connect(request.ssid.c_str(), request.passphrase.c_str(), request.key_mgmt);
        LOG_INFO("ui_wifi", "connect request %d %s\n", request.requests, result == 0 ? "started" : "refused");
    }
    return ran;
}

UiWifiRequest ui_wifi_last_request()
{
    std::lock_guard<std::mutex> lock(page_mutex);
    return last_request;
}
