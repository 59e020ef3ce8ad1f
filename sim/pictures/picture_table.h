// The interface's picture set: every image file the screens name under
// "S:/app/resources/images/", at the size its screen gives it (or, where the
// screen gives none, a size that fits the place it is shown in), with the
// symbol a person expects at that place and the look of its state. On the
// device the pictures come with the firmware image; these are drawn by
// sim-pictures from this one table, the symbols from the Material Design
// icon font (icon_font.h) or, where the font has none, built with Cairo.
#pragma once

#include <cstddef>
#include <string>

namespace sim_pictures {

// A picture's state, which sets its colours; the same state looks the same
// across the whole set.
enum class Look {
    RELEASED,  // a button at rest: a blue plate, white symbol
    PRESSED,   // any button while pressed: a dark blue plate, white symbol
    DISABLED,  // a button that cannot be used: a dark grey plate, grey symbol
    ALERT,     // a button whose choice destroys: a red plate
    OFF,       // a switch off, or the button that declines: grey
    ON,        // a switch on, a step done or a check passed: green
    FAILED,    // a check failed: red
    SELECTED,  // the button of a set that is in use (a keyboard mode, a length): a blue-edged tint
    ACTIVE,    // the chosen one of a set (a row, a sort order): blue
    INACTIVE,  // one not chosen, not started or gone: grey
    TAB_ACTIVE,    // the shown tab's icon: a blue symbol, underlined, room under it for the caption
    TAB_INACTIVE,  // another tab's icon: a grey symbol
    ICON,      // a plain icon beside a label or value: white
    CAPTIONED, // an icon over the caption the screen writes in the same button: white, kept to the top
    PICTURE,   // an illustration on a page: soft blue-grey, accents in blue
    BOOT,      // a boot frame: the start animation on black
};

// What a picture shows.
enum class Shape {
    PLATE,  // nothing but the look's plate, bar or mark: the screen writes over it
    GLYPH,  // a symbol of the icon font
    TEXT,   // characters: the keyboard keys that type them, the maker's name
    AXIS,   // an arrow of the icon font beside its axis letter
    // Built with Cairo, for what the icon font has no symbol of:
    NOZZLE,         // the hot end: heater block and nozzle
    HEATED_BED,     // the bed with heat rising from it
    FAN,            // a fan's blades in their guard
    SPOOL,          // a filament spool with its strand
    EXTRUDE,        // filament pushed down into the nozzle
    RETRACT,        // filament pulled up out of the nozzle
    PRINTER,        // a 3D printer: frame, gantry, head, bed and a part
    SHAKING_PRINTER,     // the printer shaken while its resonance is measured
    SHAKEN_ONE_AXIS,     // the same with the first axis done
    BUILD_PLATE,    // the plate the model's thumbnail stands on
    USB_INSERT,     // a USB stick going into its port
    QR_CODE,        // a QR code's place: the icon font's QR symbol on white
    SWITCH,         // a sliding switch, its knob at the side of its state
    DOT,            // a step of a progress row
    SELECTED_ROW,   // the chosen row of a list: a blue band and a check mark
    SPINNER,        // the turning wait ring
    BOOT_FRAME,     // one frame of the start animation
    HINT_BUBBLE,    // a speech bubble holding a sentence in one language
};

struct Symbol {
    Shape shape;
    char32_t glyph;    // GLYPH, AXIS: the icon font's code point
    const char* text;  // TEXT, HINT_BUBBLE: what it says; AXIS: the axis letter
    int size;          // GLYPH: the symbol's size in pixels (0: the look's); BOOT_FRAME: the frame
};

constexpr Symbol plate() { return {Shape::PLATE, 0, nullptr, 0}; }
constexpr Symbol glyph(char32_t code_point, int size = 0) { return {Shape::GLYPH, code_point, nullptr, size}; }
constexpr Symbol chars(const char* text) { return {Shape::TEXT, 0, text, 0}; }
constexpr Symbol axis(char32_t arrow, const char* letter) { return {Shape::AXIS, arrow, letter, 0}; }
constexpr Symbol built(Shape shape) { return {shape, 0, nullptr, 0}; }
constexpr Symbol hint(const char* text) { return {Shape::HINT_BUBBLE, 0, text, 0}; }
constexpr Symbol boot_frame(int frame) { return {Shape::BOOT_FRAME, 0, nullptr, frame}; }

struct PictureSpec {
    const char* name;  // the file name in the images folder
    int width;
    int height;
    Look look;
    Symbol symbol;
};

// The table, boot frames included.
const PictureSpec* picture_table(size_t* count);
// The entry of a file name; null when the set has no such picture.
const PictureSpec* find_picture(const std::string& name);

// Writes the picture as a PNG at a host path; false, with the reason on
// stderr, when it cannot (a font missing, the file not writable).
bool write_picture(const PictureSpec& spec, const std::string& host_path);

} // namespace sim_pictures
