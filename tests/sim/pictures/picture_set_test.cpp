#include "sim/pictures/picture_table.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using sim_pictures::PictureSpec;

// Width and height from a PNG file's header; false when it is no PNG.
bool png_size(const std::string& path, int* w, int* h)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head))
        return false;
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::memcmp(head, signature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0)
        return false;
    auto be32 = [&](int at) { return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3]; };
    *w = be32(16);
    *h = be32(20);
    return true;
}

// Every picture path written in the interface's sources (the library's own
// example paths in its comments aside); "%d" stays as it is written.
std::set<std::string> paths_in_sources()
{
    std::set<std::string> names;
    const std::regex literal("\"S:/app/resources/images/([^\"]+)\"");
    for (const char* folder : {"ui", "screens", "app"}) {
        const std::filesystem::path root = std::filesystem::path(PRINTER_SOURCE_DIR) / folder;
        if (!std::filesystem::exists(root))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::string path = entry.path().string();
            if (!entry.is_regular_file() || path.find("/ui/lvgl/") != std::string::npos)
                continue;
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h")
                continue;
            std::ifstream in(path);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
                names.insert((*it)[1].str());
        }
    }
    return names;
}

} // namespace

// Every path the screens name is in the picture set, and the set's pictures
// come out at the table's size. A path written with "%d" (the boot frames)
// must be there for every number its screen uses: 0 to 20.
TEST(PictureSet, EverySourcePathIsInTheSetAtItsSize)
{
    TempDeviceRoot root;
    const std::set<std::string> names = paths_in_sources();
    ASSERT_FALSE(names.empty()) << "the boot frames' path at least is written in the sources";
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::vector<std::string> files;
        const size_t format = name.find("%d");
        if (format == std::string::npos) {
            files.push_back(name);
        } else {
            for (int i = 0; i <= 20; ++i)
                files.push_back(name.substr(0, format) + std::to_string(i) + name.substr(format + 2));
        }
        for (const std::string& file : files) {
            const PictureSpec* spec = sim_pictures::find_picture(file);
            ASSERT_NE(spec, nullptr) << file << " is not in the picture set";
            const std::string out = root.path("/" + file);
            ASSERT_TRUE(sim_pictures::write_picture(*spec, out));
            int w = 0, h = 0;
            ASSERT_TRUE(png_size(out, &w, &h));
            EXPECT_EQ(w, spec->width);
            EXPECT_EQ(h, spec->height);
        }
    }
}

// The names and sizes the screens' descriptions give, checked against the
// table: the sizes where a screen states one, and the families that must be
// complete (keyboard keys, boot frames). The screens' own paths join the
// walk above as they are written.
TEST(PictureSet, NamedPicturesAtTheSizesTheScreensGive)
{
    struct Named {
        const char* name;
        int w;
        int h;
    };
    const Named named[] = {
        {"1.png", 18, 18}, {"2.png", 18, 18}, {"235.png", 18, 18}, {"243.png", 18, 18},
        {"231.png", 18, 18}, {"232.png", 18, 18}, {"233.png", 18, 18}, {"234.png", 18, 18},
        {"20.png", 90, 68}, {"21.png", 90, 68}, {"22.png", 90, 68}, {"23.png", 90, 68},
        {"24.png", 90, 68}, {"25.png", 90, 68},
        {"217.png", 68, 50}, {"218.png", 68, 50}, {"219.png", 68, 50}, {"220.png", 68, 50},
        {"221.png", 68, 50}, {"222.png", 68, 50}, {"223.png", 68, 50}, {"224.png", 68, 50},
        {"39.png", 272, 130}, {"70.png", 272, 130}, {"71.png", 272, 130}, {"74.png", 16, 16},
        {"50.png", 230, 48}, {"94.png", 272, 142}, {"214.png", 272, 142}, {"95.png", 20, 3},
        {"97.png", 14, 14}, {"98.png", 14, 14}, {"99.png", 14, 14}, {"241.png", 20, 20}, {"242.png", 20, 20},
        {"move_all_homing.png", 32, 32}, {"move_disable_motor.png", 32, 32}, {"setting_back_icon.png", 50, 50},
        {"setting_material_break detection_icon.png", 24, 24}, {"setting_move_icon.png", 24, 24},
        {"setting_fan_icon.png", 24, 24}, {"228.png", 24, 24}, {"setting_support_icon.png", 24, 24},
        {"setting_sound_icon.png", 24, 24}, {"setting_screen_off_time_icon.png", 24, 24}, {"229.png", 24, 24},
        {"setting_use_guide_icon.png", 24, 24}, {"setting_language_icon.png", 24, 24},
        {"setting_device_info_icon.png", 24, 24}, {"244.png", 24, 24}, {"setting_recover_icon.png", 24, 24},
        {"227.png", 72, 72}, {"230.png", 72, 72}, {"wait_img.png", 48, 48},
        // The print-complete box's picture, between its top +58 and the time
        // under it at top +86: taller, it covered the time.
        {"84.png", 24, 24},
        // A folder row's arrow, 8 pixels right of the 200-wide name (x 252):
        // wider, it ran off the screen.
        {"37.png", 16, 16},
        // Pictures in image objects the screens size: smaller, they sat in
        // the objects' corner (the language mark, the Wi-Fi rows' signal);
        // larger, they were cut (the first-boot page's empty list, the
        // device information's icons); in an image button, a smaller one
        // repeats beside itself (the update button).
        {"language_select.png", 272, 60}, {"197.png", 272, 60}, {"198.png", 110, 69},
        {"200.png", 28, 28}, {"201.png", 28, 28}, {"202.png", 28, 28},
        {"203.png", 28, 28}, {"204.png", 28, 28}, {"205.png", 28, 28},
        {"device_info_model_icon.png", 20, 20}, {"device_info_version_icon.png", 20, 20},
        {"device_info_size_icon.png", 20, 20}, {"device_info_wifi_icon.png", 20, 20},
        {"device_info_upgrade_icon.png", 40, 40},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        const PictureSpec* spec = sim_pictures::find_picture(n.name);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->width, n.w);
        EXPECT_EQ(spec->height, n.h);
    }
    // The keyboard's key pictures: 105 to 196 but 119, released and
    // pressed, each within the 60 x 36 key; the numbers the popups, pages
    // and keypad name besides them; the 21 boot frames at screen size.
    std::vector<std::string> required;
    for (int i = 105; i <= 196; ++i)
        if (i != 119)
            required.push_back(std::to_string(i) + ".png");
    for (int i : {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 32, 33, 34, 35, 36, 37, 38, 41, 42, 44, 45, 46, 47, 49, 52, 53,
                  54, 55, 56, 57, 58, 59, 60, 62, 63, 65, 66, 68, 69, 72, 73, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86,
                  87, 88, 89, 90, 92, 93, 96, 100, 102, 103, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
                  208, 209, 210, 211, 212, 213, 215, 216, 225, 226, 237, 238, 239, 240})
        required.push_back(std::to_string(i) + ".png");
    for (const char* stem : {"move_x_add", "move_x_reduce", "move_y_add", "move_y_reduce", "move_z_add",
                             "move_z_reduce", "move_home", "tools_preheat", "tools_nozzle", "tools_expand",
                             "common_cancel", "common_confirm", "common_confirm2", "common_add", "common_reduce"}) {
        required.push_back(std::string(stem) + ".png");
        required.push_back(std::string(stem) + "_pressed.png");
    }
    for (const char* name : {"common_switch_off.png", "common_switch_on.png", "common_right_arrow.png",
                             "common_incomplete.png", "common_afoot.png", "common_complete.png",
                             "language_select.png", "device_info_model_icon.png", "device_info_size_icon.png",
                             "device_info_upgrade_icon.png", "device_info_version_icon.png",
                             "device_info_wifi_icon.png", "support_sale_qr.png", "support_facebook_qr.png",
                             "support_youtube_qr.png"})
        required.push_back(name);
    for (const std::string& name : required) {
        const PictureSpec* spec = sim_pictures::find_picture(name);
        EXPECT_NE(spec, nullptr) << name;
        if (spec != nullptr && name.size() == 7 && name >= "105.png" && name <= "196.png") {
            EXPECT_LE(spec->width, 60) << name;
            EXPECT_LE(spec->height, 36) << name;
        }
    }
    for (int i = 0; i <= 20; ++i) {
        const PictureSpec* spec = sim_pictures::find_picture("loading_" + std::to_string(i) + ".png");
        ASSERT_NE(spec, nullptr) << i;
        EXPECT_EQ(spec->width, 272);
        EXPECT_EQ(spec->height, 480);
    }
}

// One entry per name, and the committed boot frames (which the layout copies
// and the generator keeps) at the table's size.
TEST(PictureSet, TableIsConsistentWithTheCommittedFrames)
{
    size_t count = 0;
    const PictureSpec* table = sim_pictures::picture_table(&count);
    std::set<std::string> seen;
    for (size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(seen.insert(table[i].name).second) << "twice: " << table[i].name;
        EXPECT_GT(table[i].width, 0);
        EXPECT_GT(table[i].height, 0);
    }
    const std::filesystem::path images = std::filesystem::path(PRINTER_SOURCE_DIR) / "resources/images";
    for (const auto& entry : std::filesystem::directory_iterator(images)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const PictureSpec* spec = sim_pictures::find_picture(name);
        ASSERT_NE(spec, nullptr) << "a committed picture the table does not know";
        int w = 0, h = 0;
        ASSERT_TRUE(png_size(entry.path().string(), &w, &h));
        EXPECT_EQ(w, spec->width);
        EXPECT_EQ(h, spec->height);
    }
}
