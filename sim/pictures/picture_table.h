// The interface's picture set: every image file the screens name under
// "S:/app/resources/images/", at the size its screen gives it (or, where the
// screen gives none, a size that fits the place it is shown in), with the
// look that tells a reviewer which picture and which state it is. The
// pictures themselves are the implementer's to draw; these are drawn by
// sim-pictures from this one table.
#pragma once

#include <cstddef>
#include <string>

namespace sim_pictures {

// How a picture is drawn: its state shows in its colour and marks.
enum class Look {
    RELEASED,  // a button or key at rest: blue
    PRESSED,   // the same pressed: dark blue, a white inner frame
    DISABLED,  // greyed, struck through
    ACTIVE,    // the chosen one of a set (tab icon, selected row): blue, underlined
    INACTIVE,  // the others: grey outline
    ON,        // a switch or a passed mark: green
    OFF,       // a switch off or a failed mark: grey or red
    ICON,      // a plain icon: light on dark
    PICTURE,   // an illustration: a framed panel
    BOOT,      // a boot frame: the frame's number on black
};

struct PictureSpec {
    const char* name;   // the file name in the images folder
    int width;
    int height;
    Look look;
    const char* label;  // what the picture shows (its number or a short name)
};

// The table, boot frames included.
const PictureSpec* picture_table(size_t* count);
// The entry of a file name; null when the set has no such picture.
const PictureSpec* find_picture(const std::string& name);

// Writes the picture as a PNG at a host path; false with errno-like detail
// on stderr when it cannot.
bool write_picture(const PictureSpec& spec, const std::string& host_path);

} // namespace sim_pictures
