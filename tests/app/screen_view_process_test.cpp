// `sim-devices view` on a virtual X server: the window shows the running
// printer's screen upright, a click through X presses the screen where it
// lands and the page changes in a capture of the window; the window closes
// cleanly, lifting a finger still down; without a display or a screen it
// fails with a message.
#include "platform/device_path.h"
#include "sim/devices/device_layout.h"
#include "sim/devices/framebuffer_stand_in.h"
#include "sim/operator/operator_channel.h"
#include "tests/app/touch_screen_driver.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"
#include "ui/lvgl/draw/lv_disp_rotation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Status, True, ...) would reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

// What the click test presses: the main screen shows its Settings tab (its
// bar's Settings icon tapped through the operator), the click lands on the
// bar's Print icon (an entry of `ui texts`), and the Print tab's start panel
// shows then.
constexpr const char* SETTINGS_ICON = "S:/app/resources/images/25.png";
constexpr const char* SETTINGS_ACTIVE = "S:/app/resources/images/24.png";
constexpr const char* CLICK_TARGET = "S:/app/resources/images/21.png";
constexpr const char* SHOWN_AFTER = "S:/app/resources/images/72.png";

constexpr const char* WINDOW_TITLE = "printer screen";
constexpr int WIDTH = 272;
constexpr int HEIGHT = 480;

std::string on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Sets (or, with nullptr, removes) a variable of the environment for the
// life of the object: the programs the test starts inherit it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

int x_errors = 0;
int count_x_error(Display*, XErrorEvent*)
{
    ++x_errors;
    return 0;
}

// Xvfb on a display it chooses free, and a connection to it.
class VirtualX {
public:
    VirtualX()
        : server_(on_path("Xvfb"), {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, "")
    {
        wait_until([&] { return !(name_ = display_line()).empty(); }, 60, 20);
        if (name_.empty())
            return;
        wait_until([&] { return (display_ = XOpenDisplay(name_.c_str())) != nullptr; }, 30, 20);
        XSetErrorHandler(count_x_error);
    }
    ~VirtualX()
    {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }

    Display* display() const { return display_; }
    const std::string& name() const { return name_; }
    std::string output() { return server_.output(); }

    // The viewer's window once it is mapped, or 0.
    Window find_window()
    {
        Window found = 0;
        wait_until(
            [&] {
                found = search(DefaultRootWindow(display_));
                XWindowAttributes attributes;
                return found != 0 && XGetWindowAttributes(display_, found, &attributes) != 0 &&
                       attributes.map_state == IsViewable;
            },
            30, 20);
        return found;
    }

    // The window's pixels, 0xRRGGBB row by row; empty when it cannot be read.
    std::vector<uint32_t> capture(Window window)
    {
        XImage* image = XGetImage(display_, window, 0, 0, WIDTH, HEIGHT, AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        std::vector<uint32_t> pixels(static_cast<size_t>(WIDTH) * HEIGHT);
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                pixels[static_cast<size_t>(y) * WIDTH + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixels;
    }

    // The left button down (or up) at a point of the window, as a mouse.
    void button(Window window, int x, int y, bool down)
    {
        int root_x = 0, root_y = 0;
        Window child;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &root_x, &root_y, &child);
        XTestFakeMotionEvent(display_, -1, root_x, root_y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, down ? True : False, CurrentTime);
        XFlush(display_);
    }

    void lift_button()
    {
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XFlush(display_);
    }

    // The viewer's window as the server lists it now, mapped or not; 0 when
    // there is none.
    Window window_now() { return search(DefaultRootWindow(display_)); }

    // The window manager's close request, as the window's close button sends.
    void close(Window window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    // The display number Xvfb writes on its own line once it listens.
    std::string display_line()
    {
        std::istringstream lines(server_.output());
        std::string line;
        while (std::getline(lines, line))
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos && !lines.eof())
                return ":" + line;
        return "";
    }

    Window search(Window parent)
    {
        Window root, up, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, parent, &root, &up, &children, &count) == 0)
            return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            char* title = nullptr;
            if (XFetchName(display_, children[i], &title) != 0 && title != nullptr) {
                if (std::string(title) == WINDOW_TITLE)
                    found = children[i];
                XFree(title);
            }
            if (found == 0)
                found = search(children[i]);
        }
        if (children != nullptr)
            XFree(children);
        return found;
    }

    SimProcess server_;
    std::string name_;
    Display* display_ = nullptr;
};

struct ScreenViewProcessTest : ::testing::Test {
    TempDeviceRoot root;

    static std::unique_ptr<SimProcess> view()
    {
        return std::make_unique<SimProcess>(SIM_DEVICES_PATH, std::vector<std::string>{"view"},
                                            "sim-devices view ready");
    }

    // The screen upright as the framebuffer holds it, 0xRRGGBB.
    std::vector<uint32_t> screen()
    {
        std::vector<uint32_t> pixels;
        if (!sim_framebuffer_read_upright(root.path("/dev/fb0"), &pixels))
            return {};
        for (uint32_t& p : pixels)
            p &= 0xFFFFFF;
        return pixels;
    }

    // The operator's answer once the UI loop runs.
    static std::string ui(const std::string& words)
    {
        std::string answer;
        wait_until([&] { return !(answer = operator_request(words, 5000)).empty(); }, 60, 50);
        return answer;
    }

    // The touch script's lines.
    std::vector<std::string> touches()
    {
        std::istringstream lines(root.read_file("/dev/input/event0"));
        std::vector<std::string> all;
        std::string line;
        while (std::getline(lines, line))
            all.push_back(line);
        return all;
    }
};

// The centre of the `ui texts` entry that ends with `target` ("text X Y W H
// words" or "image X Y W H file"); false when the page shows none.
bool entry_centre(const std::string& texts, const std::string& target, int* x, int* y)
{
    touch_screen::Entry entry;
    if (!touch_screen::find_entry(texts, target, false, &entry))
        return false;
    *x = entry.centre_x();
    *y = entry.centre_y();
    return true;
}

TEST_F(ScreenViewProcessTest, ClickInTheWindowChangesThePage)
{
    if (on_path("Xvfb").empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
    ASSERT_TRUE(sim_lay_out_devices());
    SimProcess mcu(MCU_SIM_PATH, {"--root", root.host_path()});
    ASSERT_TRUE(mcu.ready()) << mcu.output();
    SimProcess printer(PRINTER_EXECUTABLE, {}, "586 fdm start");
    ASSERT_TRUE(printer.ready()) << printer.output();
    // The channel answers "host=starting" while the host is built.
    ASSERT_TRUE(wait_until([&] { return ui("status").find("screen=main") != std::string::npos; }, 120, 50));
    int x = 0, y = 0;
    std::string texts;
    ASSERT_TRUE(wait_until([&] { return entry_centre(texts = ui("ui texts"), SETTINGS_ICON, &x, &y); }, 30, 20))
        << texts;
    ASSERT_EQ(ui("ui tap " + std::to_string(x) + " " + std::to_string(y)).rfind("ok", 0), 0u);
    ASSERT_TRUE(wait_until([&] { return ui("ui texts").find(SETTINGS_ACTIVE) != std::string::npos; }, 30, 20));
    ASSERT_TRUE(wait_until([&] { return entry_centre(texts = ui("ui texts"), CLICK_TARGET, &x, &y); }, 30, 20))
        << texts;

    VirtualX x_server;
    ASSERT_NE(x_server.display(), nullptr) << x_server.output();
    ScopedEnv display("DISPLAY", x_server.name().c_str());
    auto viewer = view();
    ASSERT_TRUE(viewer->ready()) << viewer->output();
    Window window = x_server.find_window();
    ASSERT_NE(window, 0u);

    // The window shows the first page upright, pixel for pixel.
    std::vector<uint32_t> before;
    ASSERT_TRUE(wait_until(
        [&] {
            before = x_server.capture(window);
            return !before.empty() && before == screen();
        },
        30, 20))
        << "the window never showed the screen";

    // A quick click, press and release together: the interface still sees
    // the press, at the screen point the window showed under the mouse.
    size_t touches_before = touches().size();
    x_server.button(window, x, y, true);
    x_server.button(window, x, y, false);
    ASSERT_TRUE(wait_until([&] { return ui("ui texts").find(SHOWN_AFTER) != std::string::npos; }, 30, 20))
        << ui("ui texts");
    std::vector<uint32_t> after;
    ASSERT_TRUE(wait_until(
        [&] {
            after = x_server.capture(window);
            return !after.empty() && after != before && after == screen();
        },
        30, 20))
        << "the window did not show the new page";
    lv_point_t panel = lv_disp_rot270_to_panel(lv_point_t{static_cast<lv_coord_t>(x), static_cast<lv_coord_t>(y)}, 480);
    std::string at = std::to_string(panel.x) + " " + std::to_string(panel.y);
    std::vector<std::string> lines = touches();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(touches_before), lines.end()),
              (std::vector<std::string>{at + " 200", at + " 0"}));
    EXPECT_EQ(x_errors, 0);
}

// The window goes on the close button, SIGINT or SIGTERM with status 0; a
// finger still down is lifted first, so the interface is not left pressed.
TEST_F(ScreenViewProcessTest, ClosesCleanlyLiftingTheFinger)
{
    if (on_path("Xvfb").empty())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(sim_lay_out_devices());
    VirtualX x_server;
    ASSERT_NE(x_server.display(), nullptr) << x_server.output();
    ScopedEnv display("DISPLAY", x_server.name().c_str());
    enum class Close { Button, Interrupt, Terminate };
    for (Close how : {Close::Button, Close::Interrupt, Close::Terminate}) {
        SCOPED_TRACE(static_cast<int>(how));
        auto viewer = view();
        ASSERT_TRUE(viewer->ready()) << viewer->output();
        Window window = x_server.find_window();
        ASSERT_NE(window, 0u);
        size_t known = touches().size();
        x_server.button(window, 0, 0, true);
        ASSERT_TRUE(wait_until([&] { return touches().size() == known + 1; }, 30, 20));
        EXPECT_EQ(touches().back(), "479 0 200");
        if (how == Close::Button)
            x_server.close(window);
        else
            viewer->send_signal(how == Close::Interrupt ? SIGINT : SIGTERM);
        ASSERT_TRUE(viewer->wait_exit(30)) << viewer->output();
        int status = viewer->stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << viewer->output();
        EXPECT_EQ(touches().back(), "479 0 0");
        x_server.lift_button();
        // The next round finds its own window, not this one going.
        ASSERT_TRUE(wait_until([&] { return x_server.window_now() == 0; }, 30, 20));
    }
}

// No display, no screen under the root, a wrong option: a message and a
// failure status, before any window.
TEST_F(ScreenViewProcessTest, FailsWithAMessage)
{
    struct Case {
        const char* name;
        bool laid_out;
        std::vector<std::string> words;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"no display", true, {"view"}, 1, "sim-devices: cannot open a window"},
        {"no screen", false, {"view"}, 1, "sim-devices: no screen at"},
        {"a wrong scale", true, {"view", "--scale", "9"}, 2, "--scale takes 1 to 4"},
    };
    ScopedEnv no_x("DISPLAY", nullptr);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    ScopedEnv no_driver("SDL_VIDEODRIVER", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDeviceRoot own;
        if (c.laid_out) {
            ASSERT_TRUE(sim_lay_out_devices());
        }
        SimProcess viewer(SIM_DEVICES_PATH, c.words, c.message);
        EXPECT_TRUE(viewer.ready()) << viewer.output();
        ASSERT_TRUE(viewer.wait_exit(30));
        int status = viewer.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << " " << viewer.output();
        EXPECT_EQ(viewer.output().find("sim-devices view ready"), std::string::npos) << viewer.output();
    }
}

} // namespace
