// The Wi-Fi page's inbox in the interface core: the page's queue and the
// provisioned network. M8821 and the BLE provisioning service hand a network
// over from their own threads; the page (screens/ui_wifi) takes it on the
// interface's thread and connects. The key lives here only until the page
// took it: taking it wipes it. No network name or key goes to the log.
#include "ui/ui_wifi_page.h"

#include "platform/log.h"
#include "platform/qm_wlan.h"
#include "ui/ui_screen_queue.h"

#include <cstring>
#include <mutex>

char ui_wifi_provision_ssid[WIFI_TEXT_MAX + 1] = "";
char ui_wifi_provision_psk[WIFI_TEXT_MAX + 1] = "";
int ui_wifi_provision_key_mgmt = WIFI_KEY_WPA2_PSK;

namespace {

std::mutex page_mutex;
int request_count = 0;
UiWifiEventHandler page_handler = nullptr;

ScreenQueue& page_events()
{
    static ScreenQueue* queue = [] {
        auto* created = new ScreenQueue;
        created->create(sizeof(int), UI_WIFI_QUEUE_LENGTH);
        return created;
    }();
    return *queue;
}

void copy_text(char* field, const char* text)
{
    std::strncpy(field, text, WIFI_TEXT_MAX);
    field[WIFI_TEXT_MAX] = 0;
}

// The default run of a connect event while no page is installed (the host's
// own tests): connect with the request as it stands, then forget the key.
void connect_without_page()
{
    UiWifiProvision request;
    ui_wifi_take_provision(&request);
    int result = qm_wlan_connect(request.ssid, request.psk, request.key_mgmt);
    ui_wifi_wipe(request.psk, sizeof request.psk);
    LOG_INFO("ui_wifi", "connect request %s\n", result == 0 ? "started" : "refused");
}

} // namespace

void ui_wifi_wipe(void* buffer, size_t length)
{
    // Through a volatile pointer: the compiler may not drop a store to a
    // buffer that is about to die.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(buffer);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = 0;
}

void ui_wifi_provision_connect(const char* ssid, const char* passphrase, int key_mgmt)
{
    if (ssid == nullptr || passphrase == nullptr)
        return;
    std::unique_lock<std::mutex> lock(page_mutex);
    request_count += 1;
    copy_text(ui_wifi_provision_ssid, ssid);
    copy_text(ui_wifi_provision_psk, passphrase);
    ui_wifi_provision_key_mgmt = key_mgmt;
    if (!page_events().put(UI_WIFI_EVENT_CONNECT)) {
        LOG_ERROR("ui_wifi", "connect request %d dropped: page queue full\n", request_count);
        return;
    }
    LOG_INFO("ui_wifi", "connect request %d queued\n", request_count);
}

bool ui_wifi_page_push(int event)
{
    return page_events().put(event);
}

void ui_wifi_take_provision(UiWifiProvision* out)
{
    std::lock_guard<std::mutex> lock(page_mutex);
    std::memcpy(out->ssid, ui_wifi_provision_ssid, sizeof out->ssid);
    std::memcpy(out->psk, ui_wifi_provision_psk, sizeof out->psk);
    out->key_mgmt = ui_wifi_provision_key_mgmt;
    ui_wifi_wipe(ui_wifi_provision_psk, sizeof ui_wifi_provision_psk);
}

void ui_wifi_set_page_handler(UiWifiEventHandler handler)
{
    std::lock_guard<std::mutex> lock(page_mutex);
    page_handler = handler;
}

int ui_wifi_page_update()
{
    UiWifiEventHandler handler;
    {
        std::lock_guard<std::mutex> lock(page_mutex);
        handler = page_handler;
    }
    int ran = 0;
    int event = 0;
    while (page_events().get(&event)) {
        ++ran;
        if (handler != nullptr)
            handler(event);
        else if (event == UI_WIFI_EVENT_CONNECT)
            connect_without_page();
    }
    return ran;
}

UiWifiRequest ui_wifi_last_request()
{
    std::lock_guard<std::mutex> lock(page_mutex);
    return UiWifiRequest{request_count, ui_wifi_provision_ssid, ui_wifi_provision_psk, ui_wifi_provision_key_mgmt};
}
