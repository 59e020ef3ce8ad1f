/*
 * Turns a URL file, the factory settings and the printer's own MAC and serial into one POST, and
 * the answer into a stored identity. ui_factory_register_device runs the other functions in a
 * fixed order: pick the URL, load the settings, check the host, read the ids, send, parse, save. A
 * step that fails ends the run before the next one starts. Sending, ids, saving and notices go
 * through the shared hooks table, which is replaced without a lock and so must not be swapped
 * during a run.
 */
#include "screens/setup/ui_factory_register.h"

#include "net/bx_app.h"
#include "platform/device_path.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/qm_bt.h"
#include "platform/qm_curl.h"
#include "platform/qm_wlan.h"
#include "screens/popups/ui_popup.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace {

constexpr const char* TAG = "ui_factory";
constexpr const char* URL_FILE = "/mnt/exUDISK/bx_regist_url.txt";
// A longer file is read only up to this many bytes; JSON cut off midway does not parse and ends as
// BAD_FILE.
constexpr size_t URL_FILE_MAX = 512;
constexpr size_t RESPONSE_CAPACITY = 7168;
constexpr long TIMEOUT_S = 30;

// Owns a parsed tree, so that each early return frees it. Copying is deleted because two owners
// would delete the same root twice.
struct JsonTree {
    explicit JsonTree(json_item_t* root_) : root(root_) {}
    ~JsonTree() { json_delete(root); }
    JsonTree(const JsonTree&) = delete;
    JsonTree& operator=(const JsonTree&) = delete;
    json_item_t* root;
};

// Clears *found on a missing or non-string member but never sets it, so one flag started at true
// gathers the result of several calls. An empty string counts as found; a caller that needs text
// must test for it.
std::string member(const json_item_t* object, const char* key, bool* found)
{
    const json_item_t* item = json_get_object_item_case_sensitive(object, key);
    if (item == nullptr || !json_is_string(item) || item->text_value == nullptr) {
        *found = false;
        return "";
    }
    return item->text_value;
}

std::string lower(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int save_identity(const UiFactoryIdentity& identity)
{
    // All six arguments are C strings, so the compiler would not notice a swapped pair; keep them
    // in the order of the declaration.
    return bx_app_save_connect_info(identity.device_unionid.c_str(), identity.device_key.c_str(),
                                    identity.machine_code.c_str(), identity.ca_crt.c_str(),
                                    identity.device_crt.c_str(), identity.device_pk.c_str());
}

void popup_notice(const char* text)
{
    ui_popup_show_notice(nullptr, text, nullptr);
}

int curl_post(const char* url, const char* body, size_t length, char* response, size_t capacity, long timeout)
{
    return qm_curl_post(url, body, length, response, capacity, timeout);
}

const UiFactoryRegisterHooks DEFAULTS = {curl_post, qm_wlan_get_mac, qm_get_serial_number, save_identity,
                                         popup_notice};
UiFactoryRegisterHooks hooks = DEFAULTS;

std::string read_limited(const std::string& device, size_t limit, bool* found)
{
    std::ifstream in(device_path(device), std::ios::binary);
    *found = static_cast<bool>(in);
    // Room for the whole limit first, trimmed below to what was read: a 200-byte file gives 200
    // bytes, one that did not open gives none.
    std::string text(limit, '\0');
    in.read(&text[0], static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

} // namespace

bool ui_factory_settings_load(UiFactorySettings* settings)
{
    *settings = UiFactorySettings{};
    bool found = false;
    std::string text = read_limited(UI_FACTORY_SETTINGS_PATH, 64 * 1024, &found);
    if (!found)
        return false;
    JsonTree tree(json_parse_with_length(text.data(), text.size()));
    if (tree.root == nullptr || !json_is_object(tree.root))
        return false;
    bool ok = true;
    settings->access_id = member(tree.root, "access_id", &ok);
    settings->access_key = member(tree.root, "access_key", &ok);
    // Only the id and the key decide success. Without a host list registration_hosts stays empty,
    // and ui_factory_url_allowed then refuses every URL.
    const json_item_t* hosts = json_get_object_item_case_sensitive(tree.root, "registration_hosts");
    for (int i = 0; hosts != nullptr && i < json_get_array_size(hosts); ++i) {
        const json_item_t* host = json_get_array_item(hosts, i);
        if (json_is_string(host) && host->text_value != nullptr && host->text_value[0] != '\0')
            settings->registration_hosts.emplace_back(lower(host->text_value));
    }
    const json_item_t* urls = json_get_object_item_case_sensitive(tree.root, "test_file_urls");
    // The index is kept from file to setting: an entry that is no string leaves its own slot empty
    // and does not shift the other.
    for (int i = 0; urls != nullptr && i < 2 && i < json_get_array_size(urls); ++i) {
        const json_item_t* url = json_get_array_item(urls, i);
        if (json_is_string(url) && url->text_value != nullptr)
            settings->test_file_urls[i] = url->text_value;
    }
    if (!ok)
        *settings = UiFactorySettings{};
    return ok;
}

std::string ui_factory_registration_url(const char* url_file_text, int area, int env)
{
    if (url_file_text == nullptr)
        return "";
    JsonTree tree(json_parse(url_file_text));
    if (tree.root == nullptr || !json_is_object(tree.root))
        return "";
    bool ok = true;
    std::string china_debug = member(tree.root, "china_debug", &ok);
    std::string china_release = member(tree.root, "china_release", &ok);
    std::string global_debug = member(tree.root, "global_debug", &ok);
    std::string global_release = member(tree.root, "global_release", &ok);
    if (!ok)
        return "";
    // Any env other than 1 selects the debug pair: area 1 with env 0 gives china_debug. If the
    // chosen member is itself an empty string, the caller sees the same empty result as for a
    // malformed file.
    if (env == 1)
        return area == 1 ? china_release : global_release;
    return area == 1 ? china_debug : global_debug;
}

bool ui_factory_url_allowed(const std::string& url, const std::vector<std::string>& hosts)
{
    const std::string scheme = "https://";
    if (url.size() <= scheme.size() || lower(url.substr(0, scheme.size())) != scheme)
        return false;
    size_t end = url.find_first_of("/?#", scheme.size());
    // The authority ends at the first slash, question mark or hash: "Host:8443/v1?x" after the
    // scheme gives "Host:8443", and below it the host "host". The port is not compared.
    std::string authority = url.substr(scheme.size(), end == std::string::npos ? std::string::npos : end - scheme.size());
    // A user part ("host@elsewhere") or any odd character would let the
    // request go elsewhere than the host it seems to name.
    for (char c : authority) {
        unsigned char u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) || c == '.' || c == '-' || c == ':'))
            return false;
    }
    std::string host = lower(authority.substr(0, authority.find(':')));
    if (host.empty())
        return false;
    // Whole names must match: an entry for a domain does not admit its subdomains.
    for (const std::string& allowed : hosts)
        if (lower(allowed) == host)
            return true;
    return false;
}

UiFactoryAnswer ui_factory_parse_answer(const char* answer, UiFactoryIdentity* identity)
{
    // The word may stand anywhere in the text, so it is only a first filter; the structure checks
    // below must still pass.
    if (answer == nullptr || lower(answer).find("success") == std::string::npos)
        return UiFactoryAnswer::REFUSED;
    JsonTree tree(json_parse(answer));
    if (tree.root == nullptr)
        return UiFactoryAnswer::REFUSED;
    const json_item_t* data = json_get_object_item_case_sensitive(tree.root, "data");
    if (data == nullptr || !json_is_object(data))
        return UiFactoryAnswer::REFUSED;
    bool ok = true;
    UiFactoryIdentity found;
    found.device_unionid = member(data, "device_unionid", &ok);
    found.device_key = member(data, "device_key", &ok);
    found.machine_code = member(data, "machine_code", &ok);
    found.ca_crt = member(data, "ca_crt", &ok);
    found.device_crt = member(data, "device_crt", &ok);
    found.device_pk = member(data, "device_pk", &ok);
    // The members were gathered in a local, so *identity stays untouched unless the answer is
    // ACCEPTED.
    if (!ok)
        return UiFactoryAnswer::INCOMPLETE;
    *identity = found;
    return UiFactoryAnswer::ACCEPTED;
}

void ui_factory_register_set_hooks(const UiFactoryRegisterHooks* new_hooks)
{
    hooks = new_hooks != nullptr ? *new_hooks : DEFAULTS;
}

UiFactoryRegistration ui_factory_register_device(int area, int env)
{
    bool found = false;
    std::string text = read_limited(URL_FILE, URL_FILE_MAX, &found);
    if (!found) {
        LOG_INFO(TAG, "未找到注册文件\n");
        hooks.notice("未找到注册文件");
        return UiFactoryRegistration::NO_FILE;
    }
    std::string url = ui_factory_registration_url(text.c_str(), area, env);
    if (url.empty()) {
        LOG_INFO(TAG, "注册文件格式错误\n %s \n", text.c_str());
        hooks.notice("注册文件格式错误");
        return UiFactoryRegistration::BAD_FILE;
    }
    LOG_INFO(TAG, "cur register_url:%s\n", url.c_str());
    UiFactorySettings settings;
    // Loading lets empty strings through, so the id and key are tested for that here.
    if (!ui_factory_settings_load(&settings) || settings.access_id.empty() || settings.access_key.empty()) {
        LOG_ERROR(TAG, "factory registration settings missing\n");
        hooks.notice("缺少出厂注册配置");
        return UiFactoryRegistration::NO_SETTINGS;
    }
    if (!ui_factory_url_allowed(url, settings.registration_hosts)) {
        LOG_ERROR(TAG, "registration URL refused: not an HTTPS URL of a registration host\n");
        hooks.notice("注册地址不可信");
        return UiFactoryRegistration::HOST_REFUSED;
    }
    char mac[64] = {};
    char serial[256] = {};
    if (hooks.mac(mac, sizeof mac) != 0 || hooks.serial(serial, sizeof serial) != 0)
        return UiFactoryRegistration::NO_DEVICE_ID;
    json_item_t* body_tree = json_create_object();
    json_add_string_to_object(body_tree, "access_id", settings.access_id.c_str());
    json_add_string_to_object(body_tree, "access_key", settings.access_key.c_str());
    json_add_string_to_object(body_tree, "machine_id", serial);
    json_add_string_to_object(body_tree, "machine_mac", mac);
    char* body = json_print(body_tree);
    json_delete(body_tree);
    if (body == nullptr) {
        hooks.notice("设备注册失败");
        return UiFactoryRegistration::FAILED;
    }
    // The zeroed extra byte keeps the answer terminated even if all 7168 bytes are filled; the
    // parser reads it as a C string.
    std::unique_ptr<char[]> response(new char[RESPONSE_CAPACITY + 1]());
    int posted = hooks.post(url.c_str(), body, std::strlen(body), response.get(), RESPONSE_CAPACITY, TIMEOUT_S);
    // The body holds the key: wiped before it goes back.
    std::memset(body, 0, std::strlen(body));
    json_free(body);
    UiFactoryIdentity identity;
    // The chain stops at the first failure: nothing is parsed after a failed POST and nothing
    // saved without a complete identity. REFUSED and INCOMPLETE both end as FAILED.
    if (posted != 0 || ui_factory_parse_answer(response.get(), &identity) != UiFactoryAnswer::ACCEPTED ||
        hooks.save(identity) != 0) {
        hooks.notice("设备注册失败");
        return UiFactoryRegistration::FAILED;
    }
    return UiFactoryRegistration::SAVED;
}
