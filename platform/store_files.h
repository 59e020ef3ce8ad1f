// The internal store ("/mnt/UDISK") holds the user's print files beside the
// files the printer writes there for itself. A download or a copy into the
// store fills a temporary file beside its target and puts it in the
// target's place only once it is verified; it never takes the name of one of
// the printer's own files. Paths are device paths (see device_path.h).
#pragma once

#include <string>

constexpr const char* STORE_ROOT = "/mnt/UDISK";
// The firmware update's package, its decrypted archive and the folder it is
// unpacked into.
constexpr const char* STORE_FIRMWARE_PACKAGE = "/mnt/UDISK/update.bin";
constexpr const char* STORE_FIRMWARE_ARCHIVE = "/mnt/UDISK/update_firmware.zip";
constexpr const char* STORE_FIRMWARE_FOLDER = "/mnt/UDISK/update";
// The factory test's download.
constexpr const char* STORE_DOWNLOAD_TEST = "/mnt/UDISK/download_test.gcode";
// The folder of the test prints the printer puts there.
constexpr const char* STORE_TEST_MODELS = "/mnt/UDISK/test model";

// Whether the path names one of the printer's own files in the store (the
// name compared without regard to case): the log's link and the two files it
// takes turns on, the firmware update's files, the factory test's download,
// the test prints' folder, the power-loss snapshots ("break_save<N>.gcode")
// and their variables file ("variables.cfg"), and the temporary files of
// downloads, copies and durable writes ("<name>.tmp-" and six characters).
bool store_own_file(const std::string& path);

// Whether a download or a copy may put its file at the path: none of the
// store's own files, and a regular file or nothing there (a link, the log's
// say, or a folder stays).
bool store_target_allowed(const std::string& path);

// Puts the temporary file in the target's place when the target is allowed
// (durable_replace_with). False, the temporary file removed and the target
// untouched, otherwise.
bool store_put_in_place(const std::string& temporary, const std::string& target);

enum class StorePlacement { Placed, DigestDiffers, NotPlaced };

// The end of a download into a temporary file beside its target: the file's
// MD5 against the expected one (32 hexadecimal digits; both logged under the
// tag as "src_md5: " and "dst_md5: "), then store_put_in_place. A digest that
// cannot be had on either side differs. The temporary file is removed unless
// it was placed.
StorePlacement store_place_download(const std::string& temporary, const std::string& target,
                                    const char* md5_text, const char* tag);
