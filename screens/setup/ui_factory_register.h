// Device registration of the factory page: the maker's registration service
// gives the printer its cloud identity. The service's URL comes from a file
// on the USB stick, so it is checked before anything is sent: HTTPS only,
// and its host must be one of the factory image's registration hosts. The
// access id and key are settings of the factory image: they go to that
// service only and are never shown or logged.
#pragma once

#include <string>
#include <vector>

// The factory image's settings (a JSON file of the image, read through the
// device path helper): "access_id", "access_key", "registration_hosts" (a
// list) and "test_file_urls" (the 100M and the 300M test file).
struct UiFactorySettings {
    std::string access_id;
    std::string access_key;
    std::vector<std::string> registration_hosts;
    std::string test_file_urls[2];
};
constexpr const char* UI_FACTORY_SETTINGS_PATH = "/etc/factory/factory_settings.json";
// Reads the settings file; false (and empty settings) when it is missing or
// malformed.
bool ui_factory_settings_load(UiFactorySettings* settings);

// The URL file's member for the area (1 China, else global) and environment
// (1 production, 0 test): empty when the text is no JSON object or lacks any
// of the four members.
std::string ui_factory_registration_url(const char* url_file_text, int area, int env);
// Whether the URL is "https://" with a host (no user part) among the hosts,
// compared without regard to case.
bool ui_factory_url_allowed(const std::string& url, const std::vector<std::string>& hosts);

// The answer's cloud identity, when the answer says "success" (any case),
// parses as JSON and has a complete "data" object.
struct UiFactoryIdentity {
    std::string device_unionid, device_key, machine_code, ca_crt, device_crt, device_pk;
};
enum class UiFactoryAnswer { ACCEPTED, REFUSED, INCOMPLETE };
UiFactoryAnswer ui_factory_parse_answer(const char* answer, UiFactoryIdentity* identity);

// How registration reaches the outside; tests set recorders, null restores
// the platform's (curl, Wi-Fi, serial number, cloud client, popups).
struct UiFactoryRegisterHooks {
    int (*post)(const char* url, const char* body, size_t length, char* response, size_t capacity, long timeout);
    int (*mac)(char* buffer, size_t length);
    int (*serial)(char* buffer, size_t length);
    int (*save)(const UiFactoryIdentity& identity);
    void (*notice)(const char* text);
};
void ui_factory_register_set_hooks(const UiFactoryRegisterHooks* hooks);

// The outcome of one registration (the notices say it to the user).
enum class UiFactoryRegistration {
    NO_FILE,        // "未找到注册文件"
    BAD_FILE,       // "注册文件格式错误"
    HOST_REFUSED,   // "注册地址不可信", nothing sent
    NO_SETTINGS,    // "缺少出厂注册配置", nothing sent
    NO_DEVICE_ID,   // MAC or serial unreadable: silent
    FAILED,         // "设备注册失败"
    SAVED,          // identity stored; the page waits for the connection
};
// The registration button: area and environment of the UI settings.
UiFactoryRegistration ui_factory_register_device(int area, int env);
