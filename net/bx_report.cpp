/*
 * Builds the JSON messages for the cloud and gets them to the publishing thread. On that thread
 * bx_app_report prints an envelope, derives the topic from the kind and publishes it, and the
 * small report functions are fixed argument sets for it. The posting functions instead pack their
 * arguments into a fixed-size request or a variable-size video message and hand it over as an
 * event. Ownership of a data object moves along the whole direct path, so a caller must not touch
 * it after the call.
 */
#include "net/bx_report.h"

#include "net/bx_app_internal.h"
#include "platform/log.h"
#include "platform/qm_time.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

// Fills 16 random bytes, overwrites the bits that mark a version 4 UUID and prints them as 32 hex
// digits with four hyphens.
void bx_new_uuid(char out[37])
{
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or fail when a signal interrupts it, so got
    // advances only by what arrived and the loop asks for the remainder.
    while (got < sizeof bytes) {
        ssize_t done = getrandom(bytes + got, sizeof bytes - got, 0);
        if (done > 0)
            got += static_cast<size_t>(done);
    }
    // The high nibble of byte 6 is the version: 0xA7 becomes 0x07 and then 0x47.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 are the variant and must be binary 10: 0xF3 becomes 0x33 and then
    // 0xB3.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10], bytes[11],
                  bytes[12], bytes[13], bytes[14], bytes[15]);
}

char* bx_envelope_print(const char* type, const char* action, const char* msgid, const char* state, int32_t code,
                        const char* msg, json_item_t* data)
{
    json_item_t* root = json_create_object();
    if (root == nullptr) {
        // Ownership of data was taken on entry, so it is released on this early return too.
        json_delete(data);
        return nullptr;
    }
    // Room for a given id of 64 characters; a new UUID needs only 37 bytes of it.
    char id[65];
    if (msgid != nullptr && msgid[0] != '\0')
        bx_copy_field(id, sizeof id, msgid);
    else
        bx_new_uuid(id);
    json_add_string_to_object(root, "type", type);
    json_add_string_to_object(root, "action", action);
    json_add_string_to_object(root, "msgid", id);
    json_add_string_to_object(root, "state", state);
    json_add_int64_to_object(root, "timestamp", static_cast<int64_t>(qm_time_timestamp_ms()));
    json_add_number_to_object(root, "code", code);
    json_add_string_to_object(root, "msg", msg == nullptr ? "" : msg);
    // Once added, data belongs to root and goes with it in the json_delete below.
    if (data != nullptr)
        json_add_item_to_object(root, "data", data);
    else
        json_add_string_to_object(root, "data", "");
    char* text = json_print(root);
    json_delete(root);
    return text;
}

// Note the argument order: code comes before state here, but after it in bx_envelope_print.
void bx_app_report(const char* kind, const char* type, const char* action, const char* msgid, int32_t code,
                   const char* state, const char* msg, json_item_t* data)
{
    char* text = bx_envelope_print(type, action, msgid, state, code, msg, data);
    // Nothing is published in this case, and the envelope function has already disposed of data.
    if (text == nullptr)
        return;
    char topic[512];
    bx_topic(topic, sizeof topic, kind);
    bx_app_publish(topic, text);
    json_free(text);
}

void bx_app_report_last_will(const char* action, const char* state, json_item_t* data, int32_t code)
{
    // The null msgid makes the envelope carry a fresh UUID, as in the two reports below.
    bx_app_report("lastWill/report", "lastWill", action, nullptr, code, state, "device online", data);
}

void bx_app_report_status(const char* state)
{
    bx_app_report("status/report", "status", "workReport", nullptr, 200, state, "", nullptr);
}

void bx_app_report_video(const char* action, const char* state, int32_t code)
{
    bx_app_report("video/report", "video", action, nullptr, code, state, "", nullptr);
}

// Checks the four required texts before writing, so a refused call leaves the report untouched.
// msg, data and msgid are not part of that check.
int bx_report_fill(bx_report_t* report, const char* kind, const char* type, const char* action, const char* state,
                   int32_t code, const char* msg, const char* data, const char* msgid)
{
    auto empty = [](const char* text) { return text == nullptr || text[0] == '\0'; };
    if (empty(kind) || empty(type) || empty(action) || empty(state))
        return -1;
    bx_copy_field(report->kind, sizeof report->kind, kind);
    bx_copy_field(report->type, sizeof report->type, type);
    bx_copy_field(report->action, sizeof report->action, action);
    bx_copy_field(report->state, sizeof report->state, state);
    report->code = code;
    bx_copy_field(report->msg, sizeof report->msg, msg);
    bx_copy_field(report->data, sizeof report->data, data);
    bx_copy_field(report->msgid, sizeof report->msgid, msgid);
    return 0;
}

int bx_app_post_report(const char* kind, const char* type, const char* action, const char* state, int32_t code,
                       const char* msg, const char* data, const char* msgid)
{
    bx_report_t report;
    if (bx_report_fill(&report, kind, type, action, state, code, msg, data, msgid) != 0)
        return -1;
    return bx_app_post_event(BX_EVENT_REPORT, &report, sizeof report);
}

int bx_app_post_video_message(const char* action, const char* state, int32_t code, const char* json_data,
                              const char* msgid)
{
    if (action == nullptr || action[0] == '\0' || state == nullptr || state[0] == '\0')
        return -1;
    size_t length = json_data == nullptr ? 0 : std::strlen(json_data);
    // Counted from the offset of data, not from sizeof the struct, whose tail padding would
    // distort the size: the header takes 200 bytes, so 10 bytes of JSON need 200 + 10 + 1 = 211
    // and a null text needs 201.
    size_t size = offsetof(bx_video_message_t, data) + length + 1;
    // The event size and data_length are both int32_t; refusing here keeps the two casts below
    // from overflowing.
    if (size > INT32_MAX)
        return -1;
    // The zeroed block leaves a terminator after the data, since the copy below writes only length
    // bytes.
    bx_video_message_t* message = static_cast<bx_video_message_t*>(std::calloc(1, size));
    if (message == nullptr)
        return -1;
    bx_copy_field(message->action, sizeof message->action, action);
    bx_copy_field(message->state, sizeof message->state, state);
    bx_copy_field(message->msgid, sizeof message->msgid, msgid);
    message->code = code;
    message->data_length = static_cast<int32_t>(length);
    // Also keeps a null json_data, whose length was set to 0, away from memcpy.
    if (length > 0)
        std::memcpy(message->data, json_data, length);
    int result = bx_app_post_event(BX_EVENT_VIDEO_MESSAGE, message, static_cast<int32_t>(size));
    std::free(message);
    return result;
}
