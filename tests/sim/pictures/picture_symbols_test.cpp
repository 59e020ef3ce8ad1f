// What the pictures show: every symbol is one the icon font has, only the
// pictures that must carry characters do (and none its own number), and a
// state looks the same wherever it is in the set.
#include "sim/pictures/icon_font.h"
#include "sim/pictures/picture_table.h"

#include "tests/support/reference_image.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace {

using sim_pictures::Look;
using sim_pictures::PictureSpec;
using sim_pictures::Shape;

std::vector<PictureSpec> table()
{
    size_t count = 0;
    const PictureSpec* first = sim_pictures::picture_table(&count);
    return std::vector<PictureSpec>(first, first + count);
}

bool has_characters(const PictureSpec& spec)
{
    return spec.symbol.shape == Shape::TEXT || spec.symbol.shape == Shape::AXIS ||
           spec.symbol.shape == Shape::HINT_BUBBLE;
}

struct Drawn {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Drawn draw(const PictureSpec& spec, const TempDeviceRoot& root)
{
    Drawn d;
    const std::string path = root.path("/" + std::string(spec.name));
    EXPECT_TRUE(sim_pictures::write_picture(spec, path)) << spec.name;
    EXPECT_TRUE(reference_image::read_png(path, &d.pixels, &d.width, &d.height)) << spec.name;
    return d;
}

} // namespace

// A symbol the font lacks would draw nothing: each one the table names, and
// those the built shapes take, has its glyph.
TEST(PictureSymbols, EveryIconIsInTheIconFont)
{
    std::set<char32_t> glyphs{sim_pictures::icon::CHECK, sim_pictures::icon::PASSED, sim_pictures::icon::QR_CODE};
    for (const PictureSpec& spec : table()) {
        if (spec.symbol.shape == Shape::GLYPH || spec.symbol.shape == Shape::AXIS)
            glyphs.insert(spec.symbol.glyph);
    }
    for (char32_t code_point : glyphs)
        EXPECT_NE(sim_pictures::icon_glyph_index(code_point), 0u) << std::hex << static_cast<uint32_t>(code_point);
    EXPECT_EQ(sim_pictures::icon_glyph_index(U'\u4E00'), 0u) << "a character the icon font has not";
}

// Characters only where no symbol can say it, so that a Chinese screen shows
// no English inside its pictures; and no picture shows its own number.
TEST(PictureSymbols, OnlyKeysAxesTheLogoAndTheHintsCarryCharacters)
{
    for (const PictureSpec& spec : table()) {
        SCOPED_TRACE(spec.name);
        const std::string name = spec.name;
        const std::string stem = name.substr(0, name.find('.'));
        if (has_characters(spec)) {
            ASSERT_NE(spec.symbol.text, nullptr);
            EXPECT_NE(std::string(spec.symbol.text), stem) << "a picture drawn as its number";
            const bool key = spec.width == 60 && spec.height == 36 && spec.symbol.shape == Shape::TEXT;
            const bool axis = spec.symbol.shape == Shape::AXIS && spec.width == 40 && spec.height == 40;
            const bool logo = name == "103.png";
            const bool hint = spec.symbol.shape == Shape::HINT_BUBBLE && (name == "237.png" || name == "238.png");
            EXPECT_TRUE(key || axis || logo || hint) << "characters in a picture that is no key, axis, logo or hint";
        }
        // The screen writes the caption of a tab or a captioned button.
        if (spec.look == Look::TAB_ACTIVE || spec.look == Look::TAB_INACTIVE) {
            EXPECT_FALSE(has_characters(spec));
        }
    }
}

// A state's plate has one colour across the set, so a pressed or unusable
// button looks the same on every screen; a tab's icon is blue and
// underlined when shown, grey without a line otherwise; and no picture is
// left blank.
TEST(PictureLooks, EachStateLooksTheSameAcrossTheSet)
{
    const struct {
        Look look;
        uint32_t plate;
    } plates[] = {
        {Look::RELEASED, 0xFF438DFF},
        {Look::PRESSED, 0xFF185FCE},
        {Look::DISABLED, 0xFF3A3A3A},
        {Look::ALERT, 0xFFD93A3A},
    };
    TempDeviceRoot root;
    for (const PictureSpec& spec : table()) {
        SCOPED_TRACE(spec.name);
        const Drawn d = draw(spec, root);
        ASSERT_EQ(d.width, spec.width);
        uint32_t most_opaque = 0;
        for (uint32_t p : d.pixels)
            most_opaque = std::max(most_opaque, p >> 24);
        EXPECT_GT(most_opaque, 0x80u) << "a blank picture";
        // Left of the symbol, inside the plate's edge.
        const int inset = static_cast<int>(std::round(std::min(spec.width, spec.height) * 0.08));
        for (const auto& p : plates) {
            if (spec.look == p.look) {
                EXPECT_EQ(d.at(inset + 1, spec.height / 2), p.plate);
            }
        }
        const uint32_t underline = d.at(spec.width / 2, spec.height - 2);
        if (spec.look == Look::TAB_ACTIVE) {
            EXPECT_EQ(underline, 0xFF438DFFu);
        }
        if (spec.look == Look::TAB_INACTIVE) {
            EXPECT_EQ(underline >> 24, 0u);
            for (uint32_t p : d.pixels) {
                const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                if ((p >> 24) > 0x40) {
                    ASSERT_TRUE(r == g && g == b) << std::hex << p << " in a grey icon";
                }
            }
        }
    }
}

// A switch shows its state by the track's colour and the knob's side.
TEST(PictureLooks, SwitchesShowTheirStateByColourAndSide)
{
    const struct {
        const char* name;
        int knob_x;
        uint32_t knob;
        int track_x;
        uint32_t track;
    } switches[] = {
        {"common_switch_off.png", 12, 0xFFD0D0D0, 34, 0xFF5C5C5C},
        {"common_switch_on.png", 32, 0xFFFFFFFF, 8, 0xFF1ED690},
    };
    TempDeviceRoot root;
    for (const auto& s : switches) {
        SCOPED_TRACE(s.name);
        const PictureSpec* spec = sim_pictures::find_picture(s.name);
        ASSERT_NE(spec, nullptr);
        const Drawn d = draw(*spec, root);
        EXPECT_EQ(d.at(s.knob_x, 12), s.knob);
        EXPECT_EQ(d.at(s.track_x, 12), s.track);
    }
}

TEST(PictureSet, APictureThatCannotBeWrittenIsAFailure)
{
    const PictureSpec* spec = sim_pictures::find_picture("62.png");
    ASSERT_NE(spec, nullptr);
    TempDeviceRoot root;
    EXPECT_FALSE(sim_pictures::write_picture(*spec, root.path("/no such folder/62.png")));
}
