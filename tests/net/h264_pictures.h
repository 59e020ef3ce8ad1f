// Pictures for the live stream's tests: flat YUYV frames and MJPEG frames
// made with FFmpeg's own encoder, and an H.264 decoder that tells what a
// stream holds (each picture's size and mean luma).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DecodedPicture {
    int width = 0;
    int height = 0;
    double mean_luma = 0;
    // Decoded whole: no part concealed, nothing corrupt.
    bool clean = false;
};

// A YUYV 4:2:2 frame of one luma everywhere.
std::vector<uint8_t> flat_yuyv(int width, int height, uint8_t luma);
// An MJPEG frame of one luma everywhere, with 4:2:0 or 4:2:2 chroma.
std::vector<uint8_t> flat_mjpeg(int width, int height, uint8_t luma, bool chroma_420);

// Decodes Annex B H.264, one access unit (with its parameter sets when it is a key frame) per call.
class H264Pictures {
public:
    H264Pictures();
    ~H264Pictures();
    H264Pictures(const H264Pictures&) = delete;
    H264Pictures& operator=(const H264Pictures&) = delete;

    // The pictures this access unit completed (none when it does not decode).
    std::vector<DecodedPicture> decode(const uint8_t* data, size_t length);

private:
    struct Parts;
    Parts* parts_;
};
