// Device registration: the URL file chosen by area and environment, the
// checks before anything is sent and the answer's identity.
#include "screens/setup/ui_factory_register.h"
#include "tests/support/temp_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Dummies: the real credentials live only in the factory image.
const char* const SETTINGS = R"({"access_id": "DUMMYID000000000000000000",
 "access_key": "DUMMYKEY0000000000000000000000000000000000000000000000000000",
 "registration_hosts": ["reg-test.example.com", "Reg.Example.com"],
 "test_file_urls": ["https://files.example.com/tmp/100M.gcode", "https://files.example.com/tmp/300M.gcode"]})";
// One member for each pair of area and environment. SETTINGS lists both hosts used here, one of
// them with capitals, so the cases that post to the release host also show that the list is
// compared without regard to case.
const char* const URL_FILE = R"({"china_debug": "https://reg-test.example.com/cn/debug",
 "china_release": "https://reg.example.com/cn/release",
 "global_debug": "https://reg-test.example.com/global/debug",
 "global_release": "https://reg.example.com/global/release"})";
// An answer with all six members an identity needs. The recorder keeps two of them, so saving this
// one shows as "U1 PK".
const char* const COMPLETE_REPLY = R"({"code": 0, "msg": "SUCCESS", "data": {"device_unionid": "U1", "device_key": "K1",
 "machine_code": "M1", "ca_crt": "CA", "device_crt": "CRT", "device_pk": "PK"}})";

// The hooks below capture nothing, so they leave their records in variables of the file. These
// outlive a test and have to be emptied before the next one.
std::vector<std::string> posted_urls;
std::string posted_body;
std::string answer;
std::vector<std::string> register_notices;
std::vector<std::string> saved;

// Stands in for everything registration reaches outside itself, in this order: the post, the MAC
// address, the serial number, the storing of the identity and the notice to the user. The four
// hooks with a result return 0 for success, so a failure in these tests comes from the files or
// the answer.
const UiFactoryRegisterHooks REGISTER_RECORDER = {
    [](const char* url, const char* body, size_t length, char* response, size_t capacity, long) {
        posted_urls.emplace_back(url);
        // The body is taken by its length and does not depend on a terminating zero.
        posted_body.assign(body, length);
        std::strncpy(response, answer.c_str(), capacity);
        return 0;
    },
    [](char* buffer, size_t length) {
        std::strncpy(buffer, "aa:bb:cc:dd:ee:ff", length);
        return 0;
    },
    [](char* buffer, size_t length) {
        std::strncpy(buffer, "SN0001", length);
        return 0;
    },
    [](const UiFactoryIdentity& identity) {
        // The first and last members of the identity, joined by a space: enough to tell whose
        // identity was saved, and that it was filled to its end.
        saved.push_back(identity.device_unionid + " " + identity.device_pk);
        return 0;
    },
    [](const char* text) { register_notices.emplace_back(text); },
};

// Gives each test a device root of its own with the image settings in it, the recorder in place of
// the real hooks, and an answer that would succeed. A test changes just the part it is about.
class FactoryRegister : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.write_file(UI_FACTORY_SETTINGS_PATH, SETTINGS);
        ui_factory_register_set_hooks(&REGISTER_RECORDER);
        posted_urls.clear();
        posted_body.clear();
        register_notices.clear();
        saved.clear();
        answer = COMPLETE_REPLY;
    }
    // The code under test keeps the pointer, so the recorder is taken out again before other tests
    // of the program run.
    void TearDown() override { ui_factory_register_set_hooks(nullptr); }

    TempDeviceRoot root;
};

TEST(FactoryRegistrationUrl, TheAreaAndEnvironmentChooseTheMember)
{
    // Area 1 selects the china members and the other values used here the global ones, so area 2
    // with environment 1 gives global_release. Environment 0 means debug, 1 release.
    struct Case {
        int area;
        int env;
        const char* url;
    } cases[] = {
        {1, 0, "https://reg-test.example.com/cn/debug"},
        {1, 1, "https://reg.example.com/cn/release"},
        {0, 0, "https://reg-test.example.com/global/debug"},
        {0, 1, "https://reg.example.com/global/release"},
        {2, 1, "https://reg.example.com/global/release"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui_factory_registration_url(URL_FILE, c.area, c.env), c.url) << c.area << " " << c.env;
    // All four members are required, even those not asked for: area 0 with environment 0 wants
    // global_debug, which is present as "z", yet the result is empty because global_release is
    // missing.
    EXPECT_EQ(ui_factory_registration_url(R"({"china_debug": "x", "china_release": "y", "global_debug": "z"})", 0, 0),
              "");
    EXPECT_EQ(ui_factory_registration_url("not json", 0, 0), "");
}

TEST(FactoryRegistrationUrl, OnlyHttpsUrlsOfTheRegistrationHostsPass)
{
    // The list holds bare host names, without scheme or port.
    const std::vector<std::string> hosts = {"reg.example.com"};
    // Scheme and host are compared without regard to case, and a port may follow. The host must
    // match as a whole, so a longer name that merely begins with a listed one is refused. Text
    // before an @ is a user part and not the host. A backslash is refused even with a listed name
    // after the @, since URL readers disagree on where the host then ends. An empty host never
    // matches.
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://reg.example.com/register", true},
        {"HTTPS://REG.EXAMPLE.COM/register", true},
        {"https://reg.example.com:8443/register", true},
        {"https://reg.example.com", true},
        {"http://reg.example.com/register", false},
        {"https://evil.example.net/register", false},
        {"https://reg.example.com.evil.net/register", false},
        {"https://reg.example.com@evil.net/register", false},
        {"https://evil.net\\@reg.example.com/", false},
        {"https:///register", false},
        {"ftp://reg.example.com/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui_factory_url_allowed(c.url, hosts), c.allowed) << c.url;
}

TEST(FactoryRegistrationAnswer, SuccessNeedsTheWordJsonAndACompleteData)
{
    // The rows separate the three results. INCOMPLETE needs the success word and a data object
    // with a member missing; without the word or without data the answer is REFUSED. The word
    // counts in either case and "code" may be absent, but it must be the msg of real JSON: the
    // last row contains it as plain text and is refused.
    struct Case {
        const char* name;
        std::string answer;
        UiFactoryAnswer result;
    } cases[] = {
        {"upper case", COMPLETE_REPLY, UiFactoryAnswer::ACCEPTED},
        {"lower case", R"({"msg": "success", "data": {"device_unionid": "U", "device_key": "K", "machine_code": "M",
          "ca_crt": "C", "device_crt": "D", "device_pk": "P"}})",
         UiFactoryAnswer::ACCEPTED},
        {"member missing", R"({"msg": "success", "data": {"device_unionid": "U", "device_key": "K",
          "machine_code": "M", "ca_crt": "C", "device_crt": "D"}})",
         UiFactoryAnswer::INCOMPLETE},
        {"no success", R"({"msg": "failed", "data": {}})", UiFactoryAnswer::REFUSED},
        {"no data", R"({"msg": "success"})", UiFactoryAnswer::REFUSED},
        {"not json", "success but no json", UiFactoryAnswer::REFUSED},
    };
    for (const Case& c : cases) {
        // A new identity for each row, so members read from an earlier answer can't complete a
        // later one.
        UiFactoryIdentity identity;
        EXPECT_EQ(ui_factory_parse_answer(c.answer.c_str(), &identity), c.result) << c.name;
    }
}

TEST_F(FactoryRegister, RegistrationPostsOnlyToATrustedHostAndSavesACompleteIdentity)
{
    // Besides the result, a row lists what each stage leaves behind, which shows how far
    // registration went. A refused host has nothing posted, one notice and nothing saved; an
    // incomplete answer has one URL posted but still nothing saved.
    struct Case {
        const char* name;
        const char* url_file;  // null: no file on the stick
        std::string answer;
        int area;
        int env;
        UiFactoryRegistration result;
        std::vector<std::string> posted;
        std::vector<std::string> notices;
        std::vector<std::string> saved;
    } cases[] = {
        {"complete answer", URL_FILE, COMPLETE_REPLY, 1, 0, UiFactoryRegistration::SAVED,
         {"https://reg-test.example.com/cn/debug"}, {}, {"U1 PK"}},
        {"incomplete answer", URL_FILE, R"({"msg": "SUCCESS", "data": {"device_unionid": "U1"}})", 0, 1,
         UiFactoryRegistration::FAILED, {"https://reg.example.com/global/release"}, {"设备注册失败"}, {}},
        {"no URL file", nullptr, COMPLETE_REPLY, 0, 0, UiFactoryRegistration::NO_FILE, {}, {"未找到注册文件"}, {}},
        {"malformed URL file", R"({"china_debug": "https://reg.example.com/"})", COMPLETE_REPLY, 0, 0,
         UiFactoryRegistration::BAD_FILE, {}, {"注册文件格式错误"}, {}},
        {"host not listed", R"({"china_debug": "https://collector.evil.net/", "china_release": "x",
          "global_debug": "x", "global_release": "x"})",
         COMPLETE_REPLY, 1, 0, UiFactoryRegistration::HOST_REFUSED, {}, {"注册地址不可信"}, {}},
        {"plain HTTP", R"({"china_debug": "http://reg.example.com/", "china_release": "x",
          "global_debug": "x", "global_release": "x"})",
         COMPLETE_REPLY, 1, 0, UiFactoryRegistration::HOST_REFUSED, {}, {"注册地址不可信"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        posted_urls.clear();
        register_notices.clear();
        saved.clear();
        answer = c.answer;
        // Takes away the file of the row before, or the row without a file would find it. The
        // result is ignored, as the first row has nothing to remove.
        std::remove(root.path("/mnt/exUDISK/bx_regist_url.txt").c_str());
        if (c.url_file != nullptr)
            root.write_file("/mnt/exUDISK/bx_regist_url.txt", c.url_file);
        EXPECT_EQ(ui_factory_register_device(c.area, c.env), c.result);
        EXPECT_EQ(posted_urls, c.posted);
        // Success brings no notice here, so the complete answer expects an empty list.
        EXPECT_EQ(register_notices, c.notices);
        EXPECT_EQ(saved, c.saved);
    }
}

TEST_F(FactoryRegister, TheBodyCarriesTheImageCredentialsAndTheDevice)
{
    root.write_file("/mnt/exUDISK/bx_regist_url.txt", URL_FILE);
    // The body exists only after a post, so the search below makes sense only once this holds.
    ASSERT_EQ(ui_factory_register_device(0, 1), UiFactoryRegistration::SAVED);
    // The parts contain a tab after the colon, as the body is printed; a writer with other spacing
    // would fail the search although its JSON meant the same. The key is looked for by its
    // beginning alone.
    for (const char* part : {"\"access_id\":\t\"DUMMYID000000000000000000\"", "DUMMYKEY000000",
                             "\"machine_id\":\t\"SN0001\"", "\"machine_mac\":\t\"aa:bb:cc:dd:ee:ff\""})
        EXPECT_NE(posted_body.find(part), std::string::npos) << part << "\n" << posted_body;
}

TEST_F(FactoryRegister, WithoutTheImageSettingsNothingIsSent)
{
    // Undoes what SetUp wrote. The URL file is put in place, so the missing settings are the one
    // reason left to stop, and they do so before the post.
    std::remove(root.path(UI_FACTORY_SETTINGS_PATH).c_str());
    root.write_file("/mnt/exUDISK/bx_regist_url.txt", URL_FILE);
    EXPECT_EQ(ui_factory_register_device(0, 1), UiFactoryRegistration::NO_SETTINGS);
    EXPECT_TRUE(posted_urls.empty());
}

} // namespace
