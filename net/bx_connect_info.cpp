#include "net/bx_connect_info.h"

#include "net/ota_install.h"
#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "platform/log.h"
#include "platform/qm_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <unistd.h>

namespace {

std::mutex gate_lock;
std::function<bool()> rename_gate;

std::mutex boot_lock;
BxBootVariableStore boot_store;

// The record is written from the host thread's listeners and from the
// routine: one writer at a time, so two writes never interleave in the file.
std::mutex record_write_lock;

const char* const NEW_SUFFIX = ".new";
const char* const BOOT_VARIABLE = "ota_update_status";

// Creates (owner-only) or truncates the file and writes it whole, synced.
bool write_synced(const std::string& host_path, const void* data, size_t length)
{
    int fd = ::open(host_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // An old file made with a wider mode keeps it through O_TRUNC.
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, static_cast<const char*>(data), length) && ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace

void bx_copy_field(char* field, size_t size, const char* text)
{
    if (size == 0)
        return;
    size_t length = text == nullptr ? 0 : strnlen(text, size - 1);
    std::memcpy(field, text == nullptr ? "" : text, length);
    std::memset(field + length, 0, size - length);
}

bool bx_slot_registered(const bx_connect_info_t& info, int slot)
{
    return slot >= 0 && slot < BX_SLOTS && info.device_id[slot][0] != '\0' && info.device_key[slot][0] != '\0';
}

bool bx_any_slot_registered(const bx_connect_info_t& info)
{
    for (int slot = 0; slot < BX_SLOTS; slot++)
        if (bx_slot_registered(info, slot))
            return true;
    return false;
}

BxLoadResult bx_connect_info_read(bx_connect_info_t* info)
{
    std::string path = device_path(BX_CONNECT_INFO_PATH);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return BxLoadResult::Missing;
    bx_connect_info_t read_info;
    size_t got = 0;
    char* bytes = reinterpret_cast<char*>(&read_info);
    while (got < sizeof read_info) {
        ssize_t done = ::read(fd, bytes + got, sizeof read_info - got);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            break;
        got += static_cast<size_t>(done);
    }
    ::close(fd);
    if (got < sizeof read_info) {
        ::unlink(path.c_str());
        qm_system("sync");
        return BxLoadResult::Short;
    }
    // Fields read from storage are terminated whatever the file holds.
    for (int slot = 0; slot < BX_SLOTS; slot++) {
        read_info.device_id[slot][BX_FIELD_SIZE - 1] = '\0';
        read_info.device_key[slot][BX_FIELD_SIZE - 1] = '\0';
        read_info.machine_code[slot][BX_FIELD_SIZE - 1] = '\0';
    }
    *info = read_info;
    return BxLoadResult::Loaded;
}

void bx_connect_info_set_rename_gate(std::function<bool()> gate)
{
    std::lock_guard<std::mutex> guard(gate_lock);
    rename_gate = std::move(gate);
}

bool bx_connect_info_write(const bx_connect_info_t& info, const char* ca, const char* cert, const char* key)
{
    struct Part {
        const char* device;
        const void* data;
        size_t length;
    };
    const Part parts[] = {
        {BX_CONNECT_INFO_PATH, &info, sizeof info},
        {BX_CA_PATH, ca, std::strlen(ca)},
        {BX_CLIENT_CERT_PATH, cert, std::strlen(cert)},
        {BX_CLIENT_KEY_PATH, key, std::strlen(key)},
    };
    device_make_dirs("/user");
    bool written = true;
    for (const Part& part : parts)
        written = written && write_synced(device_path(part.device) + NEW_SUFFIX, part.data, part.length);
    {
        std::lock_guard<std::mutex> guard(gate_lock);
        if (written && rename_gate && !rename_gate())
            return false;
    }
    if (!written) {
        for (const Part& part : parts)
            ::unlink((device_path(part.device) + NEW_SUFFIX).c_str());
        return false;
    }
    // Four renames in a row: the only window in which the set is mixed.
    for (const Part& part : parts) {
        std::string target = device_path(part.device);
        if (::rename((target + NEW_SUFFIX).c_str(), target.c_str()) != 0)
            return false;
    }
    durable_sync_parent(BX_CONNECT_INFO_PATH);
    return true;
}

bool bx_print_record_read(bx_print_record_t* record)
{
    std::memset(record, 0, sizeof *record);
    std::string path = device_path(BX_PRINT_RECORD_PATH);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bx_print_record_t read_record;
    size_t got = std::fread(&read_record, 1, sizeof read_record, file);
    std::fclose(file);
    if (got != sizeof read_record)
        return false;
    read_record.taskid[sizeof read_record.taskid - 1] = '\0';
    read_record.msgid[sizeof read_record.msgid - 1] = '\0';
    read_record.filename[sizeof read_record.filename - 1] = '\0';
    *record = read_record;
    return true;
}

bool bx_print_record_write(const bx_print_record_t& record)
{
    std::lock_guard<std::mutex> guard(record_write_lock);
    device_make_dirs("/user");
    // Written beside and renamed over: a power cut leaves the old record whole.
    std::string path = device_path(BX_PRINT_RECORD_PATH);
    if (!write_synced(path + ".new", &record, sizeof record))
        return false;
    return ::rename((path + ".new").c_str(), path.c_str()) == 0;
}

void bx_boot_variable_use(BxBootVariableStore store)
{
    std::lock_guard<std::mutex> guard(boot_lock);
    boot_store = std::move(store);
}

std::string bx_boot_variable_get()
{
    {
        std::lock_guard<std::mutex> guard(boot_lock);
        if (boot_store.get)
            return boot_store.get();
    }
    // Through the boot loader's environment library, as the firmware-update
    // page writes it: the same variable whether on the device or under a
    // simulated root, where the environment tools are not run.
    char* value = ota_env_get(BOOT_VARIABLE);
    std::string text = value != nullptr ? value : "";
    std::free(value);
    return text;
}

void bx_boot_variable_set(const std::string& value)
{
    {
        std::lock_guard<std::mutex> guard(boot_lock);
        if (boot_store.set) {
            boot_store.set(value);
            return;
        }
    }
    if (ota_env_set(BOOT_VARIABLE, value.c_str()) != 0)
        LOG_ERROR("bx_app", "cannot write the boot variable %s\n", BOOT_VARIABLE);
}
