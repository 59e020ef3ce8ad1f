/*
 * Decides which names in the internal store may be written and moves a verified download into
 * place. store_place_download compares the temporary file's MD5 with the expected one and hands a
 * match to store_put_in_place, which asks store_target_allowed, and through it store_own_file,
 * before the replacing step. A refusal at either stage removes the temporary file, so callers have
 * nothing to clean up. The name check works on the text of the path alone, while the file type
 * check looks at the disk.
 */
#include "platform/store_files.h"

#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "platform/log.h"
#include "platform/log_file.h"
#include "platform/qm_file_transforms.h"
#include "platform/qm_utils.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string base_of(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool digits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "break_save<N>.gcode": the power-loss snapshot files, wherever their
// configured prefix ends inside the store.
bool snapshot_name(const std::string& name)
{
    static const std::string head = "break_save";
    static const std::string tail = ".gcode";
    // The size test comes first because it keeps the later subtractions from wrapping.
    // "break_save12.gcode" has 18 characters, 16 of them fixed, which leaves "12" for the digit
    // test; "break_save.gcode" has just 16 and fails at once.
    return name.size() > head.size() + tail.size() && name.compare(0, head.size(), head) == 0 &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0 &&
           digits(name.substr(head.size(), name.size() - head.size() - tail.size()));
}

// The suffix mkstemp gives a temporary file (durable_create_temporary): a
// file of that name is removed as a stale temporary at the next start.
bool temporary_name(const std::string& name)
{
    static const std::string marker = ".tmp-";
    // At least one character must stand before the marker: "a.tmp-x1y2z3" has 12 characters, more
    // than 5 + 6, and its marker is found at 12 - 6 - 5 = 1.
    return name.size() > marker.size() + 6 &&
           name.compare(name.size() - 6 - marker.size(), marker.size(), marker) == 0;
}

bool decode_md5(const char* text, unsigned char out[16])
{
    // The length is checked before decoding, so exactly 16 bytes are asked for and longer text is
    // refused rather than cut.
    return text != nullptr && std::strlen(text) == 32 && qm_hex_to_bytes(text, 16, out) == 0;
}

std::string hex(const unsigned char digest[16])
{
    char text[33];
    qm_bytes_to_hex(digest, 16, text);
    return text;
}

} // namespace

bool store_own_file(const std::string& path)
{
    // The folder part with its repeated and trailing slashes dropped.
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return false;
    // "//mnt///UDISK//update.bin" becomes "/mnt/UDISK" here, so extra slashes do not hide one of
    // the printer's names.
    std::string folder;
    for (size_t i = 0; i < slash; ++i)
        if (path[i] != '/' || folder.empty() || folder.back() != '/')
            folder += path[i];
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    if (folder != STORE_ROOT)
        return false;
    const std::string name = lower(path.substr(slash + 1));
    // Just the last component of each entry counts, and it must be lower case to match, since the
    // name has been lowered and the entry has not.
    static const char* const OWN[] = {LogFile::LINK,          LogFile::SECOND,        LogFile::FIRST,
                                      STORE_FIRMWARE_PACKAGE, STORE_FIRMWARE_ARCHIVE, STORE_FIRMWARE_FOLDER,
                                      STORE_DOWNLOAD_TEST,    STORE_TEST_MODELS,      "/mnt/UDISK/variables.cfg"};
    for (const char* own : OWN)
        if (name == base_of(own))
            return true;
    return snapshot_name(name) || temporary_name(name);
}

bool store_target_allowed(const std::string& path)
{
    if (store_own_file(path))
        return false;
    struct stat info;
    // lstat looks at a link itself and not at what it points to. Errors other than a missing file
    // refuse the target.
    if (::lstat(device_path(path).c_str(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

bool store_put_in_place(const std::string& temporary, const std::string& target)
{
    if (store_target_allowed(target) && durable_replace_with(temporary, target))
        return true;
    if (!temporary.empty())
        device_remove(temporary);
    return false;
}

StorePlacement store_place_download(const std::string& temporary, const std::string& target,
                                    const char* md5_text, const char* tag)
{
    unsigned char file_digest[16];
    unsigned char expected[16];
    bool have_file = qm_md5(temporary.c_str(), file_digest) == 0;
    bool have_expected = decode_md5(md5_text, expected);
    if (have_file)
        LOG_INFO(tag, "src_md5: %s\n", hex(file_digest).c_str());
    if (have_expected)
        LOG_INFO(tag, "dst_md5: %s\n", hex(expected).c_str());
    // The order matters: the digests are compared once both are known to be filled.
    if (!have_file || !have_expected || std::memcmp(file_digest, expected, sizeof expected) != 0) {
        device_remove(temporary);
        return StorePlacement::DigestDiffers;
    }
    if (!store_put_in_place(temporary, target)) {
        LOG_ERROR(tag, "%s not replaced\n", log_safe_text(target).c_str());
        return StorePlacement::NotPlaced;
    }
    return StorePlacement::Placed;
}
