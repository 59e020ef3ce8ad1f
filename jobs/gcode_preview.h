// The G-code metadata reader: which slicer made a file, its embedded PNG
// thumbnail (written to "/user/thumbnail.png" for the screens) and the slicer
// settings in its last lines. Runs on the user-interface thread only.
#pragma once

#include "jobs/slice_param.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// What the preview and printing pages show of the last file read.
struct GCodeFileProp {
    std::string path;
    std::string filament_type;
    std::string estimated_time_text;
    int32_t bed_temperature = 0;
    int32_t temperature = 0;
    int32_t thumbnails_x = 0;
    int32_t thumbnails_y = 0;
    // The PNG bytes written to the thumbnail file; 0 when the file has no
    // usable thumbnail (the picture there then is another file's).
    int32_t thumbnails_size = 0;
};

extern GCodeFileProp fileprop;

constexpr const char* GCODE_THUMBNAIL_FILE = "/user/thumbnail.png";
// Largest thumbnail text taken (Base64 characters); a bigger announcement
// counts as no thumbnail, so a file cannot make the screen reserve gigabytes.
constexpr int32_t GCODE_THUMBNAIL_TEXT_MAX = 4 * 1024 * 1024;
// Longest line kept; the rest of a longer line is skipped.
constexpr size_t GCODE_PREVIEW_LINE_MAX = 64 * 1024;

// Reads the file and fills `fileprop` and the metadata handed to the print
// statistics. 1 when the file was opened and read (also when a malformed value
// ended the reading), 0 when its slicer is not supported or it cannot be opened.
int gcode_preview_parse(const std::string& path);

// 0 PrusaSlicer, 1 the maker's slicer, 2 not supported or not readable.
int gcode_preview_detect_slicer(const std::string& path);

// Seconds of a duration such as "1d 2h 3m 4s". Throws std::out_of_range when
// a number does not fit a 32-bit signed integer.
int64_t gcode_preview_parse_duration(const std::string& text);

// Decodes the leading Base64 characters of text into out, writing at most
// capacity bytes; returns the number of bytes written.
size_t gcode_preview_decode_thumbnail(const std::string& text, unsigned char* out, size_t capacity);

// Empties the texts of `fileprop` and sets its numbers to 0.
void gcode_preview_reset();

// Where the metadata goes: the print statistics' set_file_info, once with a
// zeroed record when a parse starts and once with the filled record when it
// runs to its end. Unset, the metadata is only kept in `fileprop`.
using GCodeFileInfoSink = std::function<void(const SliceParam&)>;
void gcode_preview_set_file_info_sink(GCodeFileInfoSink sink);
