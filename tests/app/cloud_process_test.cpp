// The cloud road through the printer program: the print machine of ./run.sh
// on a fresh root joins a scripted Wi-Fi network (its WAN check answered on
// loopback), takes a local broker with the test CA and a registration, and a
// test "cloud" client sends it print tasks whose files a local HTTPS server
// holds, recording every report; the simulator shows what moved.
#include "tests/app/print_machine_fixture.h"

#include "net/bx_report.h"
#include "platform/json.h"
#include "platform/device_path.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/operator/operator_channel.h"
#include "tests/app/touch_screen_driver.h"
#include "tests/support/cloud_broker.h"
#include "tests/support/file_end_steps.h"
#include "tests/support/firmware_package.h"
#include "tests/net/webrtc_viewer.h"
#include "tests/support/https_test_server.h"
#include "tests/support/steps_answer.h"
#include "tests/support/wait_for_text.h"
#include "tests/support/wait_until.h"
#include "tests/support/zip_builder.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* DEVICE_ID = "dev-road-0001";
constexpr const char* DEVICE_KEY = "road-device-key-0001";
constexpr const char* MACHINE_CODE = "ROAD-MC-0001";
constexpr const char* WIFI_PASS = "road-wifi-pass";
// The live stream's temporary keys and session token.
constexpr const char* STREAM_KEY = "RoadStreamSecretKey0001";
constexpr const char* STREAM_KEY_ID = "ASIAROADKEYID0001";
constexpr const char* STREAM_TOKEN = "RoadSessionToken-7c1e9a";

std::string md5_of(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; i++) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// A member of a report's envelope, or of its data block ("data.progress"):
// a string as it is, a number as an integer; "" when absent.
std::string member(const std::string& text, const std::string& path)
{
    json_item_t* tree = json_parse(text.c_str());
    json_item_t* item = tree;
    size_t from = 0;
    while (item != nullptr && from <= path.size()) {
        size_t dot = path.find('.', from);
        std::string name = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        item = json_get_object_item(item, name.c_str());
        from = dot == std::string::npos ? path.size() + 1 : dot + 1;
    }
    std::string value;
    if (json_is_string(item))
        value = json_get_string(item);
    else if (json_is_number(item))
        value = std::to_string(std::llround(json_get_number(item)));
    json_delete(tree);
    return value;
}

struct Report {
    std::string state;
    std::string code;
    int progress;
    int layer;
};

struct CloudProcessTest : PrintMachineFixture<::testing::Test> {
    TestPki pki;
    std::unique_ptr<TestBroker> broker;
    std::unique_ptr<TestCloudClient> cloud;
    HttpsTestServer files;
    // What the printer programs stopped before the last one said.
    std::string earlier_output;

    // The interface's pictures, as ./run.sh lays them out: the screen's
    // tabs and buttons are found by them.
    CloudProcessTest() { touch_screen::lay_out_pictures(root); }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_machine());
        // The downloads trust the device's CA bundle only.
        root.write_file("/etc/ssl/certs/ca-certificates.crt", read_text_file(test_certificates().ca));
        broker = std::make_unique<TestBroker>(pki);
        ASSERT_TRUE(broker->ready()) << broker->log();
        cloud = std::make_unique<TestCloudClient>(pki, *broker);
        ASSERT_TRUE(cloud->wait_subscribed());
        ASSERT_NO_FATAL_FAILURE(bring_online(true));
    }

    // Online until the end of the connected sequence: the scripted network
    // joined (the factory settings have Wi-Fi on) and the local broker named;
    // the first time also the radio's interface added (it appears as the
    // hot-plug listener reports it) and the registration saved.
    void bring_online(bool first)
    {
        for (const std::string& request :
             {std::string("wifi ap roadnet 02:00:00:00:55:01 2437 -45 [WPA2-PSK-CCMP][ESS] ") + WIFI_PASS,
              std::string("wifi gateway 192.168.4.1 on"), "cloud broker " + broker->url()})
            ASSERT_EQ(operator_request(request), "ok") << request;
        // The radio's interface stays on the root across a restart.
        if (first) {
            ASSERT_EQ(operator_request("wifi interface add"), "ok");
        }
        ASSERT_NO_FATAL_FAILURE(join_network());
        if (first) {
            ASSERT_EQ(operator_request(std::string("cloud save ") + DEVICE_ID + " " + DEVICE_KEY + " " +
                                       MACHINE_CODE + " " + pki.path("ca.crt") + " " + pki.path("client.crt") +
                                       " " + pki.path("client.key")),
                      "ok");
        }
        ASSERT_TRUE(wait_until([] { return operator_request("cloud state").rfind("state=4 ", 0) == 0; }, 30.0, 50))
            << operator_request("cloud state") << "\n" << broker->log();
        // The end of the connected sequence.
        ASSERT_TRUE(cloud->wait_for("file/report", "cloudRecommendList", 15.0));
    }

    // The broker's session ends (the broker goes) and a new one begins on the
    // same port, to the end of its connected sequence.
    void new_session()
    {
        const int port = broker->port();
        cloud.reset();
        broker.reset();
        ASSERT_TRUE(wait_until([] { return operator_request("cloud state").rfind("state=4 ", 0) != 0; }, 30.0, 50));
        ASSERT_NO_FATAL_FAILURE(broker_back(port));
        ASSERT_TRUE(cloud->wait_for("file/report", "cloudRecommendList", 60.0));
    }

    // A broker back on the port of the one that went, and a new recorder
    // subscribed to it. The printer retries on its own timer: its cloud
    // client is held meanwhile, or it may log in and run its connected
    // sequence before the recorder listens, and the sequence goes unrecorded.
    void broker_back(int port)
    {
        ASSERT_EQ(operator_request("cloud hold on"), "ok");
        broker = std::make_unique<TestBroker>(pki, "server", false, port);
        const bool ready = broker->ready();
        bool subscribed = false;
        if (ready) {
            cloud = std::make_unique<TestCloudClient>(pki, *broker);
            subscribed = cloud->wait_subscribed();
        }
        ASSERT_EQ(operator_request("cloud hold off"), "ok");
        ASSERT_TRUE(ready) << broker->log();
        ASSERT_TRUE(subscribed) << broker->log();
    }

    // The scripted network joined, to the internet: a printer may join its
    // saved network by itself, else it is asked to.
    static void join_network()
    {
        auto joined = [] { return operator_request("wifi status").find(" wan=1") != std::string::npos; };
        ASSERT_TRUE(wait_until(
            [&] { return operator_request("wifi status").rfind("state=5", 0) == 0 || joined(); }, 30.0, 50))
            << operator_request("wifi status");
        if (!joined()) {
            ASSERT_EQ(operator_request(std::string("wifi connect roadnet ") + WIFI_PASS), "ok");
        }
        ASSERT_TRUE(wait_until(joined, 30.0, 50)) << operator_request("wifi status");
    }

    // The printer program stopped and started again on the same root, as
    // after the device's reboot, and back online with its saved registration.
    void restart_printer()
    {
        earlier_output += printer->output();
        printer.reset();
        cloud->clear();
        printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, printer_options, "586 fdm start");
        ASSERT_TRUE(wait_until([] { return operator_request("status", 500).find("mcu=ready") != std::string::npos; },
                               120.0, 50))
            << printer->output();
        ASSERT_NO_FATAL_FAILURE(bring_online(false));
    }

    // The audit of every run: the printer's log and its console keep no
    // secret of the registration, the network or the stream, and name a
    // download by scheme and host only (the path and query are the storage's).
    void TearDown() override
    {
        std::string logs = earlier_output + (printer != nullptr ? printer->output() : "");
        for (const char* name : {"/mnt/UDISK/log1", "/mnt/UDISK/log2", "/mnt/UDISK/log3"})
            logs += root.read_file(name);
        for (const char* secret : {DEVICE_ID, DEVICE_KEY, MACHINE_CODE, WIFI_PASS, STREAM_KEY, STREAM_KEY_ID,
                                   STREAM_TOKEN, "/files/", "/fw-store/"})
            EXPECT_EQ(logs.find(secret), std::string::npos)
                << secret << " in the log: ..." << logs.substr(logs.find(secret) < 200 ? 0 : logs.find(secret) - 200, 300);
        // The login password (the device key encrypted for the broker) and
        // the client key are Base64 in lines of 64 characters, which no log
        // line is.
        size_t from = 0;
        while (from < logs.size()) {
            size_t end = std::min(logs.find('\n', from), logs.size());
            std::string line = logs.substr(from, end - from);
            EXPECT_FALSE(line.size() == 64 && line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                     "0123456789+/") == std::string::npos)
                << "a line of Base64 in the log: " << line;
            from = end + 1;
        }
        PrintMachineFixture::TearDown();
    }

    void send(const std::string& kind, const std::string& json)
    {
        cloud->publish(std::string(BX_SUBSCRIBE_PREFIX) + "/server/printer/" + BX_MODEL_CODE + "/" + DEVICE_ID + "/" +
                           kind,
                       json);
    }
    void send_start(const std::string& taskid, const std::string& url, const std::string& filename,
                    const std::string& md5, size_t size)
    {
        send("print", R"({"type":"print","action":"start","msgid":"m-)" + taskid + R"(","data":{"taskid":")" + taskid +
                          R"(","url":")" + url + R"(","filename":")" + filename + R"(","md5":")" + md5 +
                          R"(","filepath":"","filetype":0,"filesize":)" + std::to_string(size) + "}}");
    }

    // The print reports of one action so far, in order (the task's own are
    // "start"; the slicer settings' "update" report is another).
    std::vector<Report> print_reports(const std::string& action = "start")
    {
        std::vector<Report> reports;
        for (const RecordedMessage& message : cloud->on("print/report")) {
            if (member(message.payload, "action") != action)
                continue;
            std::string progress = member(message.payload, "data.progress");
            std::string layer = member(message.payload, "data.curr_layer");
            reports.push_back({member(message.payload, "state"), member(message.payload, "code"),
                               progress.empty() ? -1 : std::stoi(progress), layer.empty() ? -1 : std::stoi(layer)});
        }
        return reports;
    }
    bool wait_report(const std::string& state, double seconds, const std::string& action = "start",
                     const std::string& code = "")
    {
        return wait_until(
            [&] {
                for (const Report& report : print_reports(action))
                    if (report.state == state && (code.empty() || report.code == code))
                        return true;
                return false;
            },
            seconds, 50);
    }
    // A file served and started as a cloud task.
    void start_task(const std::string& taskid, const std::string& name, const std::string& file)
    {
        files.route("/files/" + name, HttpsRoute{200, 0, file});
        send_start(taskid, files.url("/files/" + name), name, md5_of(file), file.size());
    }
    void send_control(const std::string& action, const std::string& taskid)
    {
        send("print", R"({"type":"print","action":")" + action + R"(","msgid":"c-)" + action + "-" + taskid +
                          R"(","data":{"taskid":")" + taskid + R"("}})");
    }
    // Whether the X carriage's step count changes within that time.
    static bool x_moves(double seconds)
    {
        const long long before = steps("stepper_x");
        return wait_until([before] { return steps("stepper_x") != before; }, seconds, 20);
    }
    static long long steps(const std::string& stepper)
    {
        return parse_steps_answer(operator_request("poke steps " + stepper)).first;
    }
};

TEST_F(CloudProcessTest, ARemotePrintReportsItsWayAndEndsWhereTheFileSays)
{
    const std::string file = read_text_file(std::string(SIM_RUN_FOLDER) + "/small_part.gcode");
    ASSERT_FALSE(file.empty());
    files.route("/files/road_part.gcode", HttpsRoute{200, 0, file});
    send_start("T-road-1", files.url("/files/road_part.gcode"), "road_part.gcode", md5_of(file), file.size());

    ASSERT_TRUE(wait_report("finished", 240.0)) << operator_request("cloud task");
    EXPECT_EQ(root.read_file("/mnt/UDISK/road_part.gcode"), file);
    std::vector<Report> reports = print_reports();
    std::string order;
    for (const Report& report : reports)
        if (order.empty() || order.substr(order.rfind(',') + 1) != report.state)
            order += (order.empty() ? "" : ",") + report.state;
    EXPECT_EQ(order.substr(0, order.find(",printing")), "downloading,checking,preheating") << order;
    EXPECT_EQ(order.substr(order.rfind(',') + 1), "finished") << order;

    int downloaded = -1, progress = -1, layer = -1, printing = 0;
    for (const Report& report : reports) {
        SCOPED_TRACE(report.state + " " + report.code);
        if (report.state == "downloading") {
            EXPECT_EQ(report.code, "200");
            EXPECT_GE(report.progress, downloaded);
            downloaded = report.progress;
        }
        if (report.state == "checking" || report.state == "finished") {
            EXPECT_EQ(report.code, "200");
        }
        if (report.state == "printing") {
            printing++;
            EXPECT_GE(report.progress, progress);
            EXPECT_GE(report.layer, layer);
            progress = report.progress;
            layer = report.layer;
        }
    }
    EXPECT_EQ(reports.front().progress, 0);
    EXPECT_EQ(downloaded, 100);
    EXPECT_GE(printing, 2);
    EXPECT_GT(layer, 1) << "the layers rose";
    EXPECT_EQ(reports.back().progress, 100);

    // The heaters' temperatures were reported while it heated and printed.
    EXPECT_GE(cloud->on("tempature/report").size(), 2u);

    // The work status went busy, then free. The first report (free, before
    // the print) does not count: the wait is for a free after the busy.
    std::string statuses;
    auto free_after_busy = [&] {
        statuses.clear();
        for (const RecordedMessage& message : cloud->on("status/report"))
            statuses += member(message.payload, "state") + ",";
        const size_t busy = statuses.rfind("busy,");
        return busy != std::string::npos && statuses.find("free,", busy) != std::string::npos;
    };
    EXPECT_TRUE(wait_until(free_after_busy, 30.0, 50)) << statuses;
    EXPECT_NE(statuses.find("busy,"), std::string::npos) << statuses;
    EXPECT_EQ(statuses.substr(statuses.rfind("busy,")).find("free,"), 5u) << statuses;

    // Where the file leaves the machine, from the file and the factory
    // configuration's step distances, from where the simulator starts.
    EXPECT_EQ(run("M400", 60), std::vector<std::string>{"ok"});
    CommandedMotion motion;
    motion.run(file);
    expect_steppers_where_the_file_ends(
        motion, [](const std::string& stepper) { return std::make_pair(steps(stepper), 0.0); }, false);
}

// Tasks refused before anything moves: each answer, and the steppers still.
TEST_F(CloudProcessTest, ABadTaskIsAnsweredAndNothingMoves)
{
    const std::string file = "G28\nG1 X30 Y30 F3000\n";
    files.route("/files/bad.gcode", HttpsRoute{200, 0, file});
    const struct {
        const char* name;
        std::string url;
        std::string md5;
        const char* state;
        const char* code;
    } CASES[] = {
        {"wrong MD5", files.url("/files/bad.gcode"), std::string(32, '0'), "checking", "10113"},
        {"unreachable URL", "https://localhost:1/files/bad.gcode", md5_of(file), "failed", "10105"},
    };
    const long long x_before = steps("stepper_x");
    int task = 0;
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        cloud->clear();
        std::string taskid = "T-bad-" + std::to_string(++task);
        send_start(taskid, c.url, "bad.gcode", c.md5, file.size());
        ASSERT_TRUE(wait_until(
            [&] {
                for (const Report& report : print_reports())
                    if (report.state == c.state && report.code == c.code)
                        return true;
                return false;
            },
            60.0, 50))
            << operator_request("cloud task");
        // The handler is done with the task before the next one comes.
        ASSERT_TRUE(wait_until([] { return operator_request("cloud task").find("activity=idle") != std::string::npos; },
                               30.0, 50))
            << operator_request("cloud task");
        for (const Report& report : print_reports())
            EXPECT_TRUE(report.state != "printing" && report.state != "preheating" && report.state != "finished")
                << report.state;
    }
    EXPECT_EQ(operator_request("status").find("print=printing"), std::string::npos) << operator_request("status");
    EXPECT_EQ(steps("stepper_x"), x_before);
}

std::string slow_file();

// A task whose file the internal store has no room for: the print-task
// service answers it failed and posts its notice (text 163), the screen
// shows the notice, and a tap on Confirm through the operator closes it.
TEST_F(CloudProcessTest, NoRoomForATaskShowsItsNoticeUntilConfirmed)
{
    const std::string notice = "Insufficient local storage capacity, please delete the files";
    send_start("T-full-1", files.url("/files/huge.gcode"), "huge.gcode", md5_of("huge"), size_t{1} << 50);
    ASSERT_TRUE(wait_report("failed", 30.0, "start", "10106")) << operator_request("cloud task");
    ASSERT_TRUE(wait_until([&] { return operator_request("ui texts").find(notice) != std::string::npos; }, 10.0, 50))
        << operator_request("ui texts");
    EXPECT_EQ(operator_request("ui tap-text Confirm").rfind("ok ", 0), 0u);
    EXPECT_TRUE(wait_until([&] { return operator_request("ui texts").find(notice) == std::string::npos; }, 10.0, 50))
        << operator_request("ui texts");
    EXPECT_EQ(operator_request("ui texts").find("Confirm"), std::string::npos) << operator_request("ui texts");
}

TEST_F(CloudProcessTest, AStopDuringTheDownloadCancelsItAndLeavesNoFile)
{
    // The server sends a part of the file, then hangs.
    const std::string file = slow_file() + std::string(200000, ';') + "\n";
    files.route("/files/stalled.gcode", HttpsRoute{200, 0, file, true, -1, 4096});
    const std::string before = operator_request("files list local");
    send_start("T-stall", files.url("/files/stalled.gcode"), "stalled.gcode", md5_of(file), file.size());
    ASSERT_TRUE(wait_until([] { return operator_request("cloud task").find("activity=downloading") == 0; }, 30.0, 20))
        << operator_request("cloud task");

    send_control("stop", "T-stall");
    ASSERT_TRUE(wait_report("failed", 30.0, "start", "10105")) << operator_request("cloud task");
    EXPECT_TRUE(wait_until([] { return operator_request("cloud task").find("activity=idle") == 0; }, 10.0, 20));
    EXPECT_EQ(operator_request("files list local"), before);
    for (const char* name : {"/mnt/UDISK/stalled.gcode", "/mnt/UDISK/stalled.gcode.part"})
        EXPECT_NE(::access((root.host_path() + name).c_str(), F_OK), 0) << name;
    EXPECT_FALSE(wait_report("checking", 0.5));
}

// A second start while a download runs is refused and takes nothing over:
// a stop with the refused id is answered 10102 and the download goes on; a
// stop with the running task's id cancels it.
TEST_F(CloudProcessTest, AStartRefusedDuringADownloadLeavesTheDownloadToItsOwnTask)
{
    // The server sends a part of the file, then hangs.
    const std::string file = slow_file() + std::string(200000, ';') + "\n";
    files.route("/files/large.gcode", HttpsRoute{200, 0, file, true, -1, 4096});
    send_start("T3", files.url("/files/large.gcode"), "large.gcode", md5_of(file), file.size());
    ASSERT_TRUE(wait_until([] { return operator_request("cloud task").find("activity=downloading") == 0; }, 30.0, 20))
        << operator_request("cloud task");
    auto taskids_of = [&](const std::string& action, const std::string& code) {
        std::vector<std::string> taskids;
        for (const RecordedMessage& message : cloud->on("print/report"))
            if (member(message.payload, "action") == action && member(message.payload, "code") == code)
                taskids.push_back(member(message.payload, "data.taskid"));
        return taskids;
    };

    const std::string other = "G28\nG1 X5 Y5 F3000\n";
    files.route("/files/other.gcode", HttpsRoute{200, 0, other});
    send_start("T4", files.url("/files/other.gcode"), "other.gcode", md5_of(other), other.size());
    ASSERT_TRUE(wait_report("failed", 30.0, "start", "10105")) << operator_request("cloud task");
    EXPECT_EQ(taskids_of("start", "10105"), std::vector<std::string>{"T4"});

    send_control("stop", "T4");
    ASSERT_TRUE(wait_report("failed", 30.0, "stop", "10102")) << operator_request("cloud task");
    EXPECT_EQ(operator_request("cloud task").find("activity=downloading"), 0u) << operator_request("cloud task");
    EXPECT_EQ(taskids_of("start", "10105"), std::vector<std::string>{"T4"}) << "the download was not cancelled";

    send_control("stop", "T3");
    ASSERT_TRUE(wait_until([&] { return taskids_of("start", "10105").size() == 2; }, 30.0, 20))
        << operator_request("cloud task");
    EXPECT_EQ(taskids_of("start", "10105").back(), "T3");
    EXPECT_TRUE(wait_until([] { return operator_request("cloud task").find("activity=idle") == 0; }, 10.0, 20));
    EXPECT_EQ(taskids_of("stop", "10102").size(), 1u) << "the stop of the running task is no refusal";
    for (const char* name : {"/mnt/UDISK/large.gcode", "/mnt/UDISK/other.gcode"})
        EXPECT_NE(::access((root.host_path() + name).c_str(), F_OK), 0) << name;
}

// A task naming a file on the USB disk: copied to the internal store,
// checked and printed like a download.
TEST_F(CloudProcessTest, AUsbDiskTaskIsCopiedCheckedAndPrinted)
{
    const std::string file = "G28\nG1 Z2 F600\nG1 X32 Y27 F3000\nG1 X35 Y21\n";
    root.write_file("/mnt/exUDISK/usb_part.gcode", file);
    send("print", R"({"type":"print","action":"start","msgid":"m-usb","data":{"taskid":"T-usb","url":"",)"
                  R"("filename":"usb_part.gcode","md5":")" +
                      md5_of(file) + R"(","filepath":"/","filetype":2,"filesize":)" + std::to_string(file.size()) +
                      "}}");
    ASSERT_TRUE(wait_report("finished", 120.0)) << operator_request("cloud task");
    EXPECT_EQ(root.read_file("/mnt/UDISK/usb_part.gcode"), file);
    std::string order;
    for (const Report& report : print_reports())
        if (order.empty() || order.substr(order.rfind(',') + 1) != report.state)
            order += (order.empty() ? "" : ",") + report.state;
    EXPECT_EQ(order.substr(order.rfind(',') + 1), "finished") << order;
    EXPECT_EQ(print_reports().back().code, "200") << order;
    EXPECT_EQ(run("M400", 60), std::vector<std::string>{"ok"});
    EXPECT_NEAR(parse_steps_answer(operator_request("poke steps stepper_x")).second, 35.0, 40.0 / 3200 * 1.001);
}

// The broker gone while a remote print ends: its "finished" comes once the
// broker is back, and not again once the cloud has answered it.
TEST_F(CloudProcessTest, ACompletionWhileOfflineIsReportedOnceWhenBackOnline)
{
    start_task("T-offline", "offline.gcode", slow_file());
    ASSERT_TRUE(wait_report("checking", 60.0, "start", "200"));
    ASSERT_TRUE(x_moves(30.0)) << operator_request("status");
    const int port = broker->port();
    cloud.reset();
    broker.reset();
    ASSERT_TRUE(wait_until([] { return operator_request("cloud state").rfind("state=4 ", 0) != 0; }, 30.0, 50));
    ASSERT_TRUE(wait_until([] { return operator_request("status").find(" print.state=3 ") != std::string::npos; },
                           120.0, 100))
        << operator_request("status");

    auto back_online = [&] {
        ASSERT_NO_FATAL_FAILURE(broker_back(port));
        ASSERT_TRUE(wait_until([] { return operator_request("cloud state").rfind("state=4 ", 0) == 0; }, 30.0, 50));
        ASSERT_TRUE(cloud->wait_for("file/report", "cloudRecommendList", 15.0));
    };
    ASSERT_NO_FATAL_FAILURE(back_online());
    ASSERT_TRUE(wait_report("finished", 15.0));
    // The connected sequence is over; a repeat would have come with it.
    EXPECT_TRUE(cloud->wait_for("status/report", "\"free\"", 10.0));
    std::vector<std::string> msgids;
    for (const RecordedMessage& message : cloud->on("print/report"))
        if (member(message.payload, "state") == "finished")
            msgids.push_back(member(message.payload, "msgid"));
    ASSERT_EQ(msgids.size(), 1u);

    // The cloud answers it; on the next connection it is not sent again.
    send("print/response", R"({"msgid":")" + msgids[0] + R"("})");
    ASSERT_TRUE(wait_until([] { return operator_request("cloud state").rfind("state=4 ", 0) == 0; }, 5.0, 50));
    cloud.reset();
    broker.reset();
    ASSERT_TRUE(wait_until([] { return operator_request("cloud state").rfind("state=4 ", 0) != 0; }, 30.0, 50));
    ASSERT_NO_FATAL_FAILURE(back_online());
    EXPECT_TRUE(cloud->wait_for("status/report", "\"free\"", 10.0));
    EXPECT_FALSE(wait_report("finished", 1.0));
}

// A slow file of travel moves: long enough to pause, resume and stop it.
std::string slow_file()
{
    std::string file = "G28\nG1 Z5 F600\n";
    for (int i = 0; i < 40; i++)
        file += std::string("G1 X") + (i % 2 == 0 ? "40" : "30") + " Y30 F1200\n";
    return file;
}

TEST_F(CloudProcessTest, PauseResumeAndStopDuringARemotePrintAnswerAsTheirStatesSay)
{
    start_task("T-ctl", "slow.gcode", slow_file());
    ASSERT_TRUE(wait_report("checking", 60.0, "start", "200")) << operator_request("cloud task");
    ASSERT_TRUE(x_moves(30.0)) << operator_request("status");

    // Refused while it prints: another task's id, a resume of a print not paused.
    const struct {
        const char* action;
        const char* taskid;
        const char* code;
    } REFUSED[] = {{"pause", "T-other", "10102"}, {"resume", "T-ctl", "10125"}, {"stop", "T-other", "10102"}};
    for (const auto& c : REFUSED) {
        SCOPED_TRACE(std::string(c.action) + " " + c.taskid);
        send_control(c.action, c.taskid);
        EXPECT_TRUE(wait_report("failed", 10.0, c.action, c.code));
    }

    send_control("pause", "T-ctl");
    ASSERT_TRUE(wait_report("paused", 30.0, "pause")) << operator_request("status");
    // Paused: no line of the file runs, and a second pause is refused.
    EXPECT_FALSE(x_moves(1.5)) << operator_request("status");
    send_control("pause", "T-ctl");
    EXPECT_TRUE(wait_report("failed", 10.0, "pause", "10103"));
    EXPECT_FALSE(x_moves(0.5));

    send_control("resume", "T-ctl");
    EXPECT_TRUE(x_moves(30.0)) << operator_request("status");

    send_control("stop", "T-ctl");
    ASSERT_TRUE(wait_report("stoped", 60.0, "stop")) << operator_request("status");
    EXPECT_TRUE(cloud->wait_for("status/report", "\"free\"", 30.0));
    EXPECT_EQ(print_reports("stop").back().code, "10601");
    EXPECT_FALSE(x_moves(1.0)) << operator_request("status");
}

// The files of the internal store that a half-done transfer would leave.
std::vector<std::string> leftovers(TempDeviceRoot& root)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(root.path("/mnt/UDISK"))) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.find(".part") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

// One byte more than a task's name can hold: never cut to 254 bytes (which
// would lose its ".gcode").
const std::string LONGEST_NAME = std::string(249, 'c') + ".gcode";

// No task harms a local file: a download that is not found, does not match,
// goes on past its announced size or is stopped leaves the user's file of its
// name byte for byte; a task named as the log's link or as one of the files
// the log takes turns on, by download or from the USB disk, is refused and
// the log goes on; a USB task whose file is a link to the printer's private
// key copies nothing.
TEST_F(CloudProcessTest, FailedOrRefusedTasksLeaveEveryLocalFileAsItWas)
{
    const std::string mine = "; the user's own benchy\nG28\n";
    root.write_file("/mnt/UDISK/benchy.gcode", mine);
    const std::string file = "G28\nG1 X30 Y30 F3000\n";
    files.route("/files/benchy.gcode", HttpsRoute{200, 0, file});
    files.route("/files/missing.gcode", HttpsRoute{404, 0, "not here"});
    files.route("/files/stalled.gcode", HttpsRoute{200, 0, file + std::string(200000, ';') + "\n", true, -1, 4096});
    HttpsRoute endless{200, 0, file, false};
    endless.head_announced = static_cast<long long>(file.size());
    endless.endless = 64LL << 20;
    files.route("/files/endless.gcode", endless);
    const struct {
        const char* name;
        std::string url;
        const char* filename;
        std::string md5;
        const char* state;
        const char* code;
    } CASES[] = {
        {"not found", files.url("/files/missing.gcode"), "benchy.gcode", md5_of(file), "failed", "10105"},
        {"digest differs", files.url("/files/benchy.gcode"), "benchy.gcode", std::string(32, '0'), "checking",
         "10113"},
        {"named as the log", files.url("/files/benchy.gcode"), "log", md5_of(file), "failed", "10105"},
        {"named as the log's first file", files.url("/files/benchy.gcode"), "log1", md5_of(file), "failed", "10105"},
        {"named as the log's second file", files.url("/files/benchy.gcode"), "log2", md5_of(file), "failed",
         "10105"},
        {"answer past its announced size", files.url("/files/endless.gcode"), "benchy.gcode", md5_of(file), "failed",
         "10105"},
        {"a name of 255 bytes", files.url("/files/benchy.gcode"), LONGEST_NAME.c_str(), md5_of(file), "failed",
         "10105"},
    };
    int task = 0;
    auto check_files = [&] {
        EXPECT_EQ(root.read_file("/mnt/UDISK/benchy.gcode"), mine);
        struct stat info;
        ASSERT_EQ(::lstat(root.path("/mnt/UDISK/log").c_str(), &info), 0);
        EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the log's link";
        EXPECT_TRUE(leftovers(root).empty()) << leftovers(root).front();
        for (const char* log_file : {"/mnt/UDISK/log1", "/mnt/UDISK/log2"})
            EXPECT_EQ(root.read_file(log_file).find("G1 X30 Y30"), std::string::npos) << log_file;
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        cloud->clear();
        send_start("T-keep-" + std::to_string(++task), c.url, c.filename, c.md5, file.size());
        ASSERT_TRUE(wait_report(c.state, 60.0, "start", c.code)) << operator_request("cloud task");
        ASSERT_TRUE(wait_until([] { return operator_request("cloud task").find("activity=idle") == 0; }, 30.0, 50));
        for (const Report& report : print_reports())
            EXPECT_LE(report.progress, 100);
        check_files();
    }
    EXPECT_LT(files.filler_sent("/files/endless.gcode"), 16LL << 20);
    EXPECT_NE(::access(root.path("/mnt/UDISK/" + LONGEST_NAME.substr(0, 254)).c_str(), F_OK), 0);
    // The log writer flushes on its own time.
    EXPECT_TRUE(wait_until(
        [&] {
            return root.read_file("/mnt/UDISK/log").find("start refused: the file name is longer than 254 bytes") !=
                   std::string::npos;
        },
        10.0, 50));
    {
        SCOPED_TRACE("a USB file named as the log's first file");
        cloud->clear();
        root.write_file("/mnt/exUDISK/log1", file);
        send("print", R"({"type":"print","action":"start","msgid":"m-log1","data":{"taskid":"T-log1","url":"",)"
                      R"("filename":"log1","md5":"","filepath":"/","filetype":2,"filesize":100}})");
        ASSERT_TRUE(wait_report("failed", 30.0, "start", "10105")) << operator_request("cloud task");
        check_files();
    }
    // The log still grows through its link.
    const size_t log_size = root.read_file("/mnt/UDISK/log").size();
    EXPECT_EQ(run("M117 still logging", 30), std::vector<std::string>{"ok"});
    EXPECT_TRUE(wait_until([&] { return root.read_file("/mnt/UDISK/log").size() > log_size; }, 10.0, 50));

    {
        SCOPED_TRACE("stopped while downloading");
        cloud->clear();
        send_start("T-keep-stop", files.url("/files/stalled.gcode"), "benchy.gcode", md5_of(file),
                   file.size() + 200001);
        ASSERT_TRUE(wait_until([] { return operator_request("cloud task").find("activity=downloading") == 0; }, 30.0,
                               20));
        send_control("stop", "T-keep-stop");
        ASSERT_TRUE(wait_report("failed", 30.0, "start", "10105")) << operator_request("cloud task");
        ASSERT_TRUE(wait_until([] { return operator_request("cloud task").find("activity=idle") == 0; }, 10.0, 20));
        check_files();
    }
    {
        SCOPED_TRACE("a link to the key on the USB disk");
        cloud->clear();
        ASSERT_EQ(::symlink("/user/client.key", root.path("/mnt/exUDISK/key.gcode").c_str()), 0);
        send("print", R"({"type":"print","action":"start","msgid":"m-key","data":{"taskid":"T-key","url":"",)"
                      R"("filename":"key.gcode","md5":"","filepath":"/","filetype":2,"filesize":100}})");
        ASSERT_TRUE(wait_report("failed", 30.0, "start", "10105")) << operator_request("cloud task");
        EXPECT_NE(::access(root.path("/mnt/UDISK/key.gcode").c_str(), F_OK), 0);
        check_files();
    }
    EXPECT_EQ(operator_request("status").find("print.state=1 "), std::string::npos);
}

// The Cloud tab of the Print tab's file browser, from the start panel, with
// the list of recommended files the cloud sent (each record a name, its
// address, the file's MD5 and the size the list gives).
struct Recommended {
    std::string name;
    std::string url;
    std::string md5;
    std::string size;
};
void send_recommended(CloudProcessTest& test, const std::vector<Recommended>& records)
{
    std::string list;
    for (const Recommended& r : records)
        list += std::string(list.empty() ? "" : ",") + R"({"file_name":")" + r.name + R"(","md5":")" + r.md5 +
                R"(","url":")" + r.url + R"(","img_url":"https://localhost:1/i.png","size":)" + r.size +
                R"(,"est_time":60})";
    test.send("file", R"({"type":"file","action":"cloudRecommendList","msgid":"f-list","data":{"records":[)" + list +
                          "]}}");
}
void open_cloud_page(const std::string& first_row)
{
    using namespace touch_screen;
    ASSERT_TRUE(wait_shows(image("72.png"), 30)) << texts();
    ASSERT_TRUE(ok(ask("ui tap 136 380"))) << texts();
    // The Cloud tab's picture while another tab is shown.
    ASSERT_TRUE(wait_shows(image("221.png"))) << texts();
    ASSERT_TRUE(ok(tap(image("221.png")))) << texts();
    ASSERT_TRUE(wait_shows(first_row, 30)) << texts();
}
// The notice box with its text closed with its Confirm.
void confirm_notice(const std::string& notice)
{
    using namespace touch_screen;
    ASSERT_TRUE(wait_shows(notice, 60)) << texts();
    ASSERT_TRUE(ok(tap_text("Confirm"))) << texts();
    ASSERT_TRUE(wait_gone(notice)) << texts();
}

// The size a download's server announces is held to the size its task (a
// cloud "start") or the recommended list gave, and to the store's free space,
// before the first byte: a server announcing 1000000000000 bytes for a file
// of 34 (then sending without end) is never asked for the file, its reason
// is in the log and the cloud hears "failed"; a size the store has no room
// for is refused before any request; a server announcing the size given is
// downloaded, and the task printed.
TEST_F(CloudProcessTest, TheServersSizeIsHeldToTheTasksAndTheListsBeforeTheFirstByte)
{
    const std::string file = "G28\nG1 X30 Y30 F3000\n" + std::string(13, ';');
    ASSERT_EQ(file.size(), 34u);
    files.route("/files/huge.gcode", overstating_route(file, 1000000000000LL, 300LL << 20));
    files.route("/files/vast.gcode", HttpsRoute{200, 0, file, true, 1000000000000000LL});
    files.route("/files/fit.gcode", HttpsRoute{200, 0, file});
    files.route("/files/fit-task.gcode", HttpsRoute{200, 0, file});
    const std::string more_than_given =
        "download refused: the server announces 1000000000000 bytes, more than the 34 expected";
    const std::string no_room = "Insufficient local storage capacity, please delete the files";
    auto gets = [&](const std::string& path) {
        const std::vector<std::string> requests = files.requests();
        return std::count(requests.begin(), requests.end(), "GET " + path);
    };
    auto requests_of = [&](const std::string& path) {
        const std::vector<std::string> requests = files.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const std::string& r) { return r.find(" " + path) != std::string::npos; });
    };

    // The recommended download of the Cloud tab.
    send_recommended(*this, {{"rec-huge.gcode", files.url("/files/huge.gcode"), md5_of(file), "34"},
                             {"rec-vast.gcode", files.url("/files/vast.gcode"), md5_of(file), "1000000000000000"},
                             {"rec-fit.gcode", files.url("/files/fit.gcode"), md5_of(file), "34"}});
    ASSERT_NO_FATAL_FAILURE(open_cloud_page("rec-huge.gcode"));
    {
        SCOPED_TRACE("recommended: the server's size above the list's");
        ASSERT_TRUE(touch_screen::ok(touch_screen::tap_text("rec-huge.gcode"))) << touch_screen::texts();
        ASSERT_NO_FATAL_FAILURE(confirm_notice("File download failed"));
        EXPECT_TRUE(wait_until([&] { return root.read_file("/mnt/UDISK/log").find(more_than_given) != std::string::npos; },
                               10.0, 50));
    }
    {
        SCOPED_TRACE("recommended: the list's size above the free space");
        ASSERT_TRUE(touch_screen::ok(touch_screen::tap_text("rec-vast.gcode"))) << touch_screen::texts();
        ASSERT_NO_FATAL_FAILURE(confirm_notice(no_room));
        EXPECT_EQ(requests_of("/files/vast.gcode"), 0);
    }
    {
        SCOPED_TRACE("recommended: the list's size");
        ASSERT_TRUE(touch_screen::ok(touch_screen::tap_text("rec-fit.gcode"))) << touch_screen::texts();
        ASSERT_TRUE(wait_until([&] { return root.read_file("/mnt/UDISK/rec-fit.gcode") == file; }, 60.0, 50));
        EXPECT_TRUE(touch_screen::wait_shows("rec-fit.gcode"));
    }
    EXPECT_EQ(gets("/files/huge.gcode"), 0);
    EXPECT_EQ(files.filler_sent("/files/huge.gcode"), 0);
    for (const char* name : {"/mnt/UDISK/rec-huge.gcode", "/mnt/UDISK/rec-vast.gcode"})
        EXPECT_NE(::access(root.path(name).c_str(), F_OK), 0) << name;
    EXPECT_TRUE(leftovers(root).empty()) << leftovers(root).front();

    // The cloud's print task.
    const struct {
        const char* name;
        std::string url;
        const char* filename;
        size_t size;
        const char* state;
        const char* code;
    } TASKS[] = {
        {"task: the server's size above the task's", files.url("/files/huge.gcode"), "task-huge.gcode", 34, "failed",
         "10105"},
        {"task: the task's size above the free space", files.url("/files/vast.gcode"), "task-vast.gcode",
         1000000000000000, "failed", "10106"},
        {"task: the task's size", files.url("/files/fit-task.gcode"), "task-fit.gcode", 34, "finished", "200"},
    };
    int task = 0;
    for (const auto& t : TASKS) {
        SCOPED_TRACE(t.name);
        cloud->clear();
        const std::string taskid = "T-size-" + std::to_string(++task);
        const size_t log_before = root.read_file("/mnt/UDISK/log").size();
        send_start(taskid, t.url, t.filename, md5_of(file), t.size);
        ASSERT_TRUE(wait_report(t.state, 120.0, "start", t.code)) << operator_request("cloud task");
        ASSERT_TRUE(wait_until([] { return operator_request("cloud task").find("activity=idle") == 0; }, 30.0, 50));
        for (const Report& report : print_reports())
            EXPECT_LE(report.progress, 100);
        if (std::string(t.code) == "10105") {
            EXPECT_TRUE(wait_until(
                [&] { return root.read_file("/mnt/UDISK/log").find(more_than_given, log_before) != std::string::npos; },
                10.0, 50));
        }
        const bool kept = std::string(t.state) == "finished";
        EXPECT_EQ(root.read_file(std::string("/mnt/UDISK/") + t.filename), kept ? file : "");
        EXPECT_TRUE(leftovers(root).empty()) << leftovers(root).front();
    }
    EXPECT_EQ(gets("/files/huge.gcode"), 0);
    EXPECT_EQ(files.filler_sent("/files/huge.gcode"), 0);
    EXPECT_EQ(requests_of("/files/vast.gcode"), 0);
}

// The Cloud tab's download is a task in hand: a cloud "start" meanwhile is
// refused as during another download and reaches nothing; the printer is
// reported busy throughout (on a status query and on a new connection) and
// free once the download ends.
TEST_F(CloudProcessTest, TheCloudTabsDownloadIsATaskInHand)
{
    // The server sends a part of the file, then hangs.
    const std::string file = slow_file() + std::string(200000, ';') + "\n";
    files.route("/files/held.gcode", HttpsRoute{200, 0, file, true, -1, 4096});
    const std::string other = "G28\nG1 X5 Y5 F3000\n";
    files.route("/files/other.gcode", HttpsRoute{200, 0, other});
    send_recommended(*this, {{"held.gcode", files.url("/files/held.gcode"), md5_of(file), std::to_string(file.size())}});
    ASSERT_NO_FATAL_FAILURE(open_cloud_page("held.gcode"));
    cloud->clear();
    ASSERT_TRUE(touch_screen::ok(touch_screen::tap_text("held.gcode"))) << touch_screen::texts();
    ASSERT_TRUE(cloud->wait_for("status/report", "\"busy\"", 30.0)) << touch_screen::texts();
    ASSERT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> requests = files.requests();
            return std::find(requests.begin(), requests.end(), "GET /files/held.gcode") != requests.end();
        },
        30.0, 50));
    auto statuses = [&] {
        std::vector<std::string> found;
        for (const RecordedMessage& message : cloud->on("status/report"))
            found.push_back(member(message.payload, "state"));
        return found;
    };

    send_start("T-during", files.url("/files/other.gcode"), "other.gcode", md5_of(other), other.size());
    ASSERT_TRUE(wait_report("failed", 30.0, "start", "10105")) << operator_request("cloud task");
    EXPECT_EQ(print_reports().size(), 1u);
    send("status", R"({"type":"status","action":"query","msgid":"q-1"})");
    ASSERT_TRUE(wait_until([&] { return statuses().size() >= 2; }, 30.0, 50));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"busy", "busy"}));

    // A new session while it downloads says "busy" too.
    ASSERT_NO_FATAL_FAILURE(new_session());
    ASSERT_TRUE(wait_until([&] { return !statuses().empty(); }, 30.0, 50));
    EXPECT_EQ(statuses().front(), "busy") << ::testing::PrintToString(statuses());

    // Cancel: the printer is free, and a start is taken again.
    ASSERT_TRUE(touch_screen::ok(touch_screen::tap("Cancel"))) << touch_screen::texts();
    ASSERT_TRUE(cloud->wait_for("status/report", "\"free\"", 30.0));
    EXPECT_EQ(statuses().back(), "free");
    const std::vector<std::string> requests = files.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /files/other.gcode"), 0);
    EXPECT_NE(::access(root.path("/mnt/UDISK/other.gcode").c_str(), F_OK), 0);
    EXPECT_NE(::access(root.path("/mnt/UDISK/held.gcode").c_str(), F_OK), 0);
    EXPECT_TRUE(leftovers(root).empty()) << leftovers(root).front();
}

// The cloud's "deleteLocal" leaves the log the printer writes and the file
// it prints, in every spelling of their names: each is answered "failed"
// 11001, as a missing file; the print goes on and the log grows. Another
// file of the store is deleted.
TEST_F(CloudProcessTest, DeleteLocalLeavesTheLiveLogAndTheFileBeingPrinted)
{
    // Long enough to outlast the deletions on a loaded machine.
    std::string file = slow_file();
    for (int i = 0; i < 160; i++)
        file += std::string("G1 X") + (i % 2 == 0 ? "40" : "30") + " Y30 F1200\n";
    start_task("T-del", "slow.gcode", file);
    ASSERT_TRUE(wait_report("checking", 60.0, "start", "200")) << operator_request("cloud task");
    ASSERT_TRUE(x_moves(30.0)) << operator_request("status");
    root.write_file("/mnt/UDISK/old.gcode", "G28\n");
    const struct {
        const char* path;
        const char* filename;
        const char* code;
    } CASES[] = {
        {"/", "log1", "11001"},      {"/", "LOG1", "11001"},       {"/./", "log2", "11001"},
        {"//", "log", "11001"},      {"/", "slow.gcode", "11001"}, {"/./", "slow.gcode", "11001"},
        {"/", "old.gcode", "200"},
    };
    auto deletes = [&] {
        std::vector<std::string> codes;
        for (const RecordedMessage& message : cloud->on("file/report"))
            if (member(message.payload, "action") == "deleteLocal")
                codes.push_back(member(message.payload, "code"));
        return codes;
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.path) + c.filename);
        cloud->clear();
        send("file", R"({"type":"file","action":"deleteLocal","msgid":"d-1","data":{"path":")" + std::string(c.path) +
                         R"(","filename":")" + c.filename + R"("}})");
        ASSERT_TRUE(wait_until([&] { return !deletes().empty(); }, 30.0, 50));
        EXPECT_EQ(deletes(), std::vector<std::string>{c.code});
    }
    EXPECT_NE(::access(root.path("/mnt/UDISK/old.gcode").c_str(), F_OK), 0);
    for (const char* kept : {"/mnt/UDISK/log1", "/mnt/UDISK/slow.gcode"})
        EXPECT_EQ(::access(root.path(kept).c_str(), F_OK), 0) << kept;
    struct stat info;
    ASSERT_EQ(::lstat(root.path("/mnt/UDISK/log").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the log's link";

    // The print goes on, and its lines reach the log the link names.
    EXPECT_TRUE(x_moves(30.0)) << operator_request("status");
    const size_t log_size = root.read_file("/mnt/UDISK/log").size();
    EXPECT_EQ(run("M117 still logging", 30), std::vector<std::string>{"ok"});
    EXPECT_TRUE(wait_until([&] { return root.read_file("/mnt/UDISK/log").size() > log_size; }, 10.0, 50));
    send_control("stop", "T-del");
    ASSERT_TRUE(wait_report("stoped", 60.0, "stop")) << operator_request("status");
}

// Numbers that no integer of their member can hold: each command is refused
// with its code where it has one, and the printer (a sanitised build
// aborts on such a conversion) goes on.
// The cloud's "update" of the targets: each is limited to the screen's own
// maximum (the configured maximum less its margin), and the report that
// answers it carries the targets the heaters took.
TEST_F(CloudProcessTest, AnUpdateOfTheTargetsIsLimitedAsTheScreenAndReportedAsApplied)
{
    cloud->clear();
    send("print", R"({"type":"print","action":"update","msgid":"m-u1","data":{"taskid":"0","settings":)"
                  R"({"target_nozzle_temp":1e10,"target_hotbed_temp":60}}})");
    ASSERT_TRUE(wait_until([&] { return !cloud->on("print/report").empty() && !print_reports("update").empty(); },
                           30.0, 50));
    std::string update;
    for (const RecordedMessage& message : cloud->on("print/report"))
        if (member(message.payload, "action") == "update")
            update = message.payload;
    EXPECT_EQ(member(update, "data.settings.target_nozzle_temp"), "270") << update;
    EXPECT_EQ(member(update, "data.settings.target_hotbed_temp"), "60") << update;
}

TEST_F(CloudProcessTest, NumbersNoIntegerCanHoldAreRefusedAndThePrinterGoesOn)
{
    send("print", R"({"type":"print","action":"start","msgid":"m-n1","data":{"taskid":"T-n1","url":"https://localhost:1/a",)"
                  R"("filename":"n1.gcode","md5":"","filetype":0,"filesize":1e300}})");
    send("print", R"({"type":"print","action":"start","msgid":"m-n2","data":{"taskid":"T-n2","url":"https://localhost:1/a",)"
                  R"("filename":"n2.gcode","md5":"","filetype":1e300,"project_type":-1e300,"filesize":3}})");
    send("print", R"({"type":"print","action":"update","msgid":"m-n3","data":{"taskid":"0","settings":)"
                  R"({"fan_speed_pct":1e300,"print_speed_mode":-1e300,"z_comp":1e300,"target_nozzle_temp":1e300}}})");
    send("ota", R"({"type":"ota","action":"update","msgid":"o-n4","data":{"force_update":true,"firmware_md5":"0",)"
                R"("firmware_version":"9.9.9","firmware_name":"fw","firmware_url":"https://localhost:1/fw",)"
                R"("firmware_size":1e300}})");
    send("file", R"({"type":"file","action":"cloudRecommendList","msgid":"f-n5","data":{"records":[{"file_name":"f",)"
                 R"("md5":"m","url":"https://u","img_url":"https://i","size":1e300,"est_time":-1e300}]}})");
    ASSERT_TRUE(wait_until(
        [&] {
            int failed = 0;
            for (const Report& report : print_reports())
                failed += report.state == "failed" && report.code == "10105";
            return failed == 2;
        },
        30.0, 50))
        << operator_request("cloud task");
    ASSERT_TRUE(cloud->wait_for("ota/report", "update-failed", 30.0));
    EXPECT_NE(cloud->on("ota/report").back().payload.find("10802"), std::string::npos);
    // Every message was taken (each is acknowledged) and the printer runs on.
    ASSERT_TRUE(wait_until([&] { return cloud->on("/response").size() >= 5; }, 30.0, 50));
    // The program answers (an aborted one would not); the simulated MCU's own
    // state is another matter.
    EXPECT_EQ(operator_request("status").rfind("host=ready ", 0), 0u) << operator_request("status");
    EXPECT_EQ(operator_request("cloud state").rfind("state=4 ", 0), 0u);
    EXPECT_EQ(operator_request("update status").rfind("stage=idle", 0), 0u) << operator_request("update status");
    EXPECT_TRUE(print_reports("update").empty());
    for (const Report& report : print_reports())
        EXPECT_NE(report.state, "downloading");
}

// A print runs: the cloud's "start" of another task is refused and changes
// nothing of it, printing or paused; a connection made while it prints says
// "busy" before the print report.
TEST_F(CloudProcessTest, WhileAPrintRunsAStartOfAnotherTaskIsRefusedAndChangesNothing)
{
    start_task("T-run", "slow.gcode", slow_file());
    ASSERT_TRUE(wait_report("checking", 60.0, "start", "200")) << operator_request("cloud task");
    ASSERT_TRUE(x_moves(30.0)) << operator_request("status");
    const std::string history = operator_request("files history");
    const std::string other = "G28\nG1 X5 Y5 F3000\n";
    files.route("/files/other.gcode", HttpsRoute{200, 0, other});
    auto refused_start = [&](const std::string& taskid) {
        cloud->clear();
        send_start(taskid, files.url("/files/other.gcode"), "other.gcode", md5_of(other), other.size());
        ASSERT_TRUE(wait_report("failed", 30.0, "start", "10105")) << operator_request("cloud task");
        std::string data;
        for (const RecordedMessage& message : cloud->on("print/report"))
            if (member(message.payload, "state") == "failed")
                data = member(message.payload, "data.taskid");
        EXPECT_EQ(data, taskid);
        EXPECT_NE(operator_request("status").find("print.file=slow.gcode"), std::string::npos)
            << operator_request("status");
        EXPECT_NE(::access(root.path("/mnt/UDISK/other.gcode").c_str(), F_OK), 0);
        EXPECT_EQ(operator_request("files history"), history);
        EXPECT_NE(operator_request("status").find("screen=printing"), std::string::npos) << operator_request("status");
    };
    ASSERT_NO_FATAL_FAILURE(refused_start("T-other-1"));

    send_control("pause", "T-run");
    ASSERT_TRUE(wait_report("paused", 30.0, "pause")) << operator_request("status");
    ASSERT_NO_FATAL_FAILURE(refused_start("T-other-2"));
    EXPECT_FALSE(x_moves(1.0)) << "still paused";

    send_control("resume", "T-run");
    ASSERT_TRUE(x_moves(30.0)) << operator_request("status");

    // A new connection while it prints: "busy" first, then the print report.
    ASSERT_NO_FATAL_FAILURE(new_session());
    std::vector<std::string> order;
    for (const RecordedMessage& message : cloud->messages()) {
        const std::string state = member(message.payload, "state");
        if (state == "busy" || state == "printing" || state == "preheating")
            order.push_back(state);
    }
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.front(), "busy") << ::testing::PrintToString(order);
    EXPECT_GE(order.size(), 2u) << ::testing::PrintToString(order);

    send_control("stop", "T-run");
    ASSERT_TRUE(wait_report("stoped", 60.0, "stop")) << operator_request("status");
}

// A phone that provisioned the printer asked it for a config id: the next
// connection's online report carries it (and the last will of that
// connection), then it is forgotten.
TEST_F(CloudProcessTest, TheConfigIdAPhoneAskedForBindsThePrinterOnce)
{
    // A phone provisions a printer without Wi-Fi (on Wi-Fi nobody is left
    // to provision and Bluetooth goes quiet): the Wi-Fi goes off first.
    ASSERT_EQ(operator_request("wifi enable off"), "ok");
    ASSERT_TRUE(wait_until([] { return operator_request("cloud state").rfind("state=4 ", 0) != 0; }, 30.0, 50));
    ASSERT_EQ(operator_request("bluetooth adapter plug"), "ok");
    ASSERT_TRUE(wait_until([] { return operator_request("bluetooth status").rfind("state=1", 0) == 0; }, 30.0, 50))
        << operator_request("bluetooth status");
    ASSERT_EQ(operator_request("bluetooth enable on"), "ok");
    ASSERT_TRUE(wait_until(
        [] { return operator_request("bluetooth status").find("state=2 name=BX-AABBCCDDEEFF advertising=1") == 0; },
        30.0, 50))
        << operator_request("bluetooth status");
    ASSERT_EQ(operator_request("bluetooth phone connect 11:22:33:44:55:66"), "ok");
    ASSERT_TRUE(wait_until([] { return operator_request("bluetooth status").find("state=4") != std::string::npos; },
                           30.0, 50));
    auto ask_config_id = [] {
        const std::string answer = operator_request("bluetooth phone getConfigId");
        const size_t at = answer.find("\"config_id\":\"");
        return at == std::string::npos ? std::string() : answer.substr(at + 13, 36);
    };
    auto online_data = [&] {
        std::vector<RecordedMessage> online = cloud->on("lastWill/report");
        return online.empty() ? std::string("<none>") : member(online.front().payload, "data.config_id");
    };

    const std::string first = ask_config_id();
    ASSERT_EQ(first.size(), 36u);
    // Back on Wi-Fi (the phone stays connected): the next session binds.
    cloud->clear();
    ASSERT_EQ(operator_request("wifi enable on"), "ok");
    ASSERT_NO_FATAL_FAILURE(join_network());
    ASSERT_TRUE(wait_until([] { return operator_request("cloud state").rfind("state=4 ", 0) == 0; }, 60.0, 50))
        << operator_request("cloud state") << " " << operator_request("wifi status");
    ASSERT_TRUE(cloud->wait_for("file/report", "cloudRecommendList", 30.0));
    EXPECT_EQ(online_data(), first);
    ASSERT_NO_FATAL_FAILURE(new_session());
    EXPECT_EQ(online_data(), "") << "sent once, then forgotten";

    // The last will of a session that began with an id carries it too.
    const std::string second = ask_config_id();
    ASSERT_EQ(second.size(), 36u);
    ASSERT_NO_FATAL_FAILURE(new_session());
    EXPECT_EQ(online_data(), second);
    ASSERT_TRUE(printer->send_signal(SIGKILL));
    ASSERT_TRUE(cloud->wait_for("lastWill/report", "\"offline\"", 60.0)) << broker->log();
    EXPECT_EQ(member(cloud->on("lastWill/report").back().payload, "data.config_id"), second);
}

// The states of the firmware update's reports so far ("start",
// "downloading 40", "updating 2/3", "update-success"), in order.
std::vector<std::string> ota_states(TestCloudClient& cloud)
{
    std::vector<std::string> states;
    for (const RecordedMessage& message : cloud.on("ota/report")) {
        if (member(message.payload, "action") != "update")
            continue;
        std::string state = member(message.payload, "state");
        if (state == "downloading")
            state += " " + member(message.payload, "data.progress");
        else if (state == "updating")
            state += " " + member(message.payload, "data.current_step") + "/" +
                     member(message.payload, "data.total_step");
        else if (state != "start" && state != "update-success")
            state += " " + member(message.payload, "code");
        states.push_back(state);
    }
    return states;
}

// A forced offer while the printer is idle: the overlay stays up above the
// screen through every stage, its status texts in the flow's order, until
// the reboot is recorded; a screenshot keeps what the panel showed while
// the updater worked.
TEST_F(CloudProcessTest, AForcedOfferShowsTheOverlayAtEachStageUntilTheReboot)
{
    std::string image;
    for (int i = 0; image.size() < 200000; i++)
        image += "swu image block " + std::to_string(i) + "\n";
    ASSERT_EQ(::mkdir(root.path("/build-fw").c_str(), 0755), 0);
    ASSERT_TRUE(write_zip(root.path("/build-fw/firmware.zip"), {{"update/update_Pelk.swu", image}}));
    ASSERT_TRUE(make_firmware_package("/build-fw/firmware.zip", "/build-fw/update.bin"));
    const std::string package = root.read_file("/build-fw/update.bin");
    root.write_file("/sim/swupdate-script", "RUN 3 1 0\nRUN 3 2 50\nPAUSE 3000\nRUN 3 3 100\nDONE\n");
    files.route("/fw-store/pelk-3.1.0-signed.bin", HttpsRoute{200, 0, package});
    send("ota", R"({"type":"ota","action":"update","msgid":"o-2","data":{"force_update":true,"firmware_md5":")" +
                    md5_of(package) + R"(","firmware_version":"3.1.0","firmware_name":"pelk-3.1.0.bin",)"
                    R"("firmware_url":")" + files.url("/fw-store/pelk-3.1.0-signed.bin") +
                    R"(","firmware_size":)" + std::to_string(package.size()) + "}}");

    // Every stage seen while the flow runs has the overlay up.
    std::vector<std::string> stages;
    bool screenshot_taken = false;
    auto rebooted = [&] {
        // The stage turns to rebooting just before the reboot is recorded:
        // read in this order, the reboot seen means the stage read after it
        // is the last one, however long the requests take.
        const bool recorded =
            root.read_file("/var/log/recorded-commands.log").find("reboot -d3 &\n") != std::string::npos;
        const std::string status = operator_request("update status");
        const std::string view = operator_request("update view");
        const std::string stage = status.substr(0, status.find(' '));
        if (stage != "stage=idle" && (stages.empty() || stages.back() != stage)) {
            stages.push_back(stage);
            EXPECT_EQ(view.rfind("overlay=1 ", 0), 0u) << stage << " " << view;
        }
        if (stage == "stage=installing" && !screenshot_taken) {
            std::filesystem::create_directories("cloud-screens");
            screenshot_taken = sim_framebuffer_save_png(device_path("/dev/fb0"), "cloud-screens/fw-installing.png");
        }
        return recorded;
    };
    ASSERT_TRUE(wait_until(rebooted, 60.0, 20)) << operator_request("update status") << " "
                                                << operator_request("update view");
    EXPECT_TRUE(screenshot_taken);
    EXPECT_EQ(stages.back(), "stage=rebooting");
    EXPECT_NE(std::find(stages.begin(), stages.end(), "stage=installing"), stages.end());
    EXPECT_EQ(operator_request("update view"), "overlay=1 texts=216,233,212,217,218 udisk=6 held=0");
    // The update brought the device information page up under the overlay.
    EXPECT_NE(operator_request("status").find("screen=devinfo"), std::string::npos) << operator_request("status");
}

// A firmware offer from the cloud: the encrypted package downloaded, checked,
// decrypted, unpacked and installed by the simulated updater, the reboot
// recorded; the printer started again on the same root reports the
// success on connecting, once.
TEST_F(CloudProcessTest, AFirmwareUpdateIsInstalledAndItsSuccessReportedOnceAfterTheReboot)
{
    // The installation image in the archive, the archive encrypted with the
    // product line's key behind the package header.
    std::string image;
    for (int i = 0; image.size() < 300000; i++)
        image += "swu image block " + std::to_string(i) + "\n";
    ASSERT_EQ(::mkdir(root.path("/build-fw").c_str(), 0755), 0);
    ASSERT_TRUE(write_zip(root.path("/build-fw/firmware.zip"), {{"update/update_Pelk.swu", image}}));
    ASSERT_TRUE(make_firmware_package("/build-fw/firmware.zip", "/build-fw/update.bin"));
    const std::string package = root.read_file("/build-fw/update.bin");
    ASSERT_NE(package.compare(0, 2, "PK"), 0) << "an encrypted package, not a plain archive";
    // The updater holds the installation long enough to look at what it was given.
    root.write_file("/sim/swupdate-script", "RUN 3 1 0\nRUN 3 2 50\nPAUSE 4000\nRUN 3 3 100\nDONE\n");

    files.route("/fw-store/pelk-3.0.9-signed.bin", HttpsRoute{200, 0, package});
    send("ota", R"({"type":"ota","action":"update","msgid":"o-1","data":{"force_update":true,"firmware_md5":")" +
                    md5_of(package) + R"(","firmware_version":"3.0.9","firmware_name":"pelk-3.0.9.bin",)"
                    R"("firmware_url":")" + files.url("/fw-store/pelk-3.0.9-signed.bin") +
                    R"(","firmware_size":)" + std::to_string(package.size()) + "}}");

    // Decrypted and unpacked: the image as the archive holds it, handed to
    // the updater for the other slot.
    ASSERT_TRUE(wait_until([&] { return root.read_file("/mnt/UDISK/update/update_Pelk.swu") == image; }, 60.0, 20))
        << operator_request("update status");
    // The installation's command line, then the reboot, recorded (not run).
    const std::string install = "swupdate -i /mnt/UDISK/update/update_Pelk.swu -e stable,now_A_next_B "
                                "-k /etc/swupdate_public.pem &\n";
    auto rebooted = [&] {
        std::string recorded = root.read_file("/var/log/recorded-commands.log");
        size_t installed = recorded.find(install);
        return installed != std::string::npos && recorded.find("reboot -d3 &\n", installed) != std::string::npos;
    };
    ASSERT_TRUE(wait_until(rebooted, 60.0, 50))
        << operator_request("update status") << "\n" << root.read_file("/var/log/recorded-commands.log");
    EXPECT_EQ(operator_request("update status"), "stage=rebooting percent=100 code=0 notice=");
    EXPECT_TRUE(wait_for_file_text(root, PRINTER_LOG, "ota encrypt pack")) << "taken as encrypted";
    // The package, the archive and the unpacked folder are gone.
    for (const char* name : {"/mnt/UDISK/update.bin", "/mnt/UDISK/update_firmware.zip", "/mnt/UDISK/update"})
        EXPECT_NE(::access(root.path(name).c_str(), F_OK), 0) << name;

    // Each step was reported as it went.
    ASSERT_TRUE(cloud->wait_for("ota/report", "update-success", 10.0));
    std::vector<std::string> states = ota_states(*cloud);
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(states.front(), "start");
    EXPECT_EQ(states[1], "downloading 0");
    EXPECT_NE(std::find(states.begin(), states.end(), "downloading 100"), states.end());
    EXPECT_NE(std::find(states.begin(), states.end(), "updating 2/3"), states.end());
    EXPECT_EQ(states.back(), "update-success");

    // The reboot: the new program reports the outcome on connecting, once,
    // and a start after that has nothing more to report.
    for (int expected : {1, 0}) {
        SCOPED_TRACE("start " + std::to_string(2 - expected));
        ASSERT_NO_FATAL_FAILURE(restart_printer());
        // The connected sequence is over: its report came with it.
        EXPECT_TRUE(cloud->wait_for("status/report", "\"free\"", 10.0));
        states = ota_states(*cloud);
        EXPECT_EQ(std::count(states.begin(), states.end(), "update-success"), expected) << states.size();
        EXPECT_EQ(states.size(), static_cast<size_t>(expected));
    }
}

// The printer's "video/report" messages as "action state code", without the
// signalling (answers and candidates).
std::vector<std::string> video_reports(TestCloudClient& cloud)
{
    std::vector<std::string> found;
    for (const RecordedMessage& message : cloud.on("video/report")) {
        std::string action = member(message.payload, "action");
        if (action != "answer" && action != "iceCandidate")
            found.push_back(action + " " + member(message.payload, "state") + " " + member(message.payload, "code"));
    }
    return found;
}

// The camera's road: "startCapture" from the cloud, and a real viewer whose
// signalling the cloud carries over the broker decodes the simulated
// camera's test pattern; "stopCapture" ends it with "pushStopped"; a camera
// pulled while it streams ends it with "pushFailed" 11401.
TEST_F(CloudProcessTest, AViewerWatchesTheCameraUntilTheStreamIsStoppedOrTheCameraPulled)
{
    // The cloud client's start-up opens the camera (H.264 at 1280 x 720).
    ASSERT_TRUE(wait_until([&] { return root.read_file("/mnt/UDISK/log").find("camera init video0#") !=
                                        std::string::npos; },
                           30.0, 50));
    std::mutex viewers_lock;
    std::map<std::string, std::unique_ptr<WebrtcViewer>> viewers;
    auto send_video = [&](const std::string& action, const std::string& data) {
        send("video", R"({"type":"video","action":")" + action + R"(","msgid":"v-)" + action + R"(","data":)" + data +
                          "}");
    };
    auto start_capture = [&] {
        send_video("startCapture", std::string(R"({"region":"eu-central-1","tmpSecretKey":")") + STREAM_KEY +
                                       R"(","tmpSecretId":")" + STREAM_KEY_ID + R"(","sessionToken":")" +
                                       STREAM_TOKEN + R"("})");
    };
    auto quoted = [](const std::string& text) {
        json_item_t* item = json_create_string(text.c_str());
        char* printed = json_print_unformatted(item);
        std::string result = printed != nullptr ? printed : "\"\"";
        json_free(printed);
        json_delete(item);
        return result;
    };
    // A viewer whose offer and candidates the cloud carries to the printer.
    auto add_viewer = [&](const std::string& client_id) -> WebrtcViewer& {
        auto made = std::make_unique<WebrtcViewer>(client_id, [&, quoted](const aws_webrtc_signaling_message_t& m) {
            if (m.type == AWS_WEBRTC_MESSAGE_ICE_CANDIDATE)
                send_video("iceCandidate", R"({"clientId":)" + quoted(m.peer_client_id) + R"(,"candidate":)" +
                                               quoted(m.payload) + R"(,"sdpMLineIndex":)" +
                                               std::to_string(m.mline_index) + "}");
            else
                send_video("offer", R"({"clientId":)" + quoted(m.peer_client_id) + R"(,"sdp":)" + quoted(m.payload) +
                                        "}");
        });
        std::lock_guard<std::mutex> guard(viewers_lock);
        return *(viewers[client_id] = std::move(made));
    };
    // The printer's answers and candidates, to the viewer they name; off
    // before the viewers go.
    cloud->set_listener([&](const RecordedMessage& message) {
        if (message.topic.find("/video/report") == std::string::npos)
            return;
        std::string action = member(message.payload, "action");
        aws_webrtc_signaling_message_t signal;
        signal.peer_client_id = member(message.payload, "data.clientId");
        if (action == "answer") {
            signal.type = AWS_WEBRTC_MESSAGE_ANSWER;
            signal.payload = member(message.payload, "data.sdp");
        } else if (action == "iceCandidate") {
            signal.type = AWS_WEBRTC_MESSAGE_ICE_CANDIDATE;
            signal.payload = member(message.payload, "data.candidate");
            std::string index = member(message.payload, "data.sdpMLineIndex");
            signal.mline_index = index.empty() ? 0 : static_cast<uint32_t>(std::stoul(index));
        } else {
            return;
        }
        std::lock_guard<std::mutex> guard(viewers_lock);
        auto found = viewers.find(signal.peer_client_id);
        if (found != viewers.end())
            found->second->on_message(signal);
    });
    struct ListenerOff {
        TestCloudClient* cloud;
        ~ListenerOff() { cloud->set_listener({}); }
    } listener_off{cloud.get()};
    auto reported = [&](const std::string& report) {
        return wait_until(
            [&] {
                std::vector<std::string> all = video_reports(*cloud);
                return std::find(all.begin(), all.end(), report) != all.end();
            },
            30.0, 20);
    };

    start_capture();
    ASSERT_TRUE(reported("startCapture pushStarted 200")) << operator_request("cloud state");
    WebrtcViewer& first = add_viewer("road-viewer-1");
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(wait_until([&] { return first.pictures_of(1280, 720) >= 10; }, 30.0, 20))
        << "connected=" << first.connected() << " pictures=" << first.pictures();
    EXPECT_EQ(first.clean_pictures(), first.pictures()) << "every picture decoded whole";

    cloud->clear();
    send_video("stopCapture", "{}");
    ASSERT_TRUE(reported("stopCapture pushStopped 200"));
    EXPECT_EQ(video_reports(*cloud), std::vector<std::string>{"stopCapture pushStopped 200"});

    // Again, and the camera pulled out while it streams.
    cloud->clear();
    start_capture();
    ASSERT_TRUE(reported("startCapture pushStarted 200"));
    WebrtcViewer& second = add_viewer("road-viewer-2");
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(wait_until([&] { return second.pictures_of(1280, 720) >= 1; }, 30.0, 20));
    ASSERT_EQ(operator_request("pull camera video0"), "ok");
    ASSERT_TRUE(reported("startCapture pushFailed 11401")) << ::testing::PrintToString(video_reports(*cloud));
    EXPECT_EQ(video_reports(*cloud).back(), "startCapture pushFailed 11401");
}

} // namespace
