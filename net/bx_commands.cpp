// Inbound cloud messages, on the routine's thread: every command that is not
// itself an answer is acknowledged with its msgid; the commands are then
// dispatched by their type.
#include "net/bx_app_internal.h"
#include "net/bx_report.h"
#include "platform/json.h"
#include "platform/log.h"

#include <cstring>

void bx_app_handle_message(const char* topic, const void* payload, int length)
{
    if (topic == nullptr || payload == nullptr || length <= 0) {
        LOG_ERROR("bx_app", "topic or msg is NULL\n");
        return;
    }
    json_item_t* root = json_parse_with_length(static_cast<const char*>(payload), static_cast<size_t>(length));
    if (root == nullptr || !json_is_object(root)) {
        LOG_ERROR("bx_app", "json_msg is NULL\n");
        json_delete(root);
        return;
    }
    json_item_t* msgid = json_get_object_item(root, "msgid");
    if (std::strstr(topic, "/response") == nullptr && json_is_string(msgid)) {
        LOG_INFO("bx_app", "/response->msgid: %s\n", json_get_string(msgid));
        json_item_t* answer = json_create_object();
        json_add_string_to_object(answer, "msgid", json_get_string(msgid));
        char* text = json_print(answer);
        json_delete(answer);
        if (text != nullptr) {
            char response_topic[512];
            bx_topic(response_topic, sizeof response_topic, "response");
            bx_app_publish(response_topic, text);
            json_free(text);
        }
    }
    // The commands by type (print, file, ota, video, status) plug in here.
    json_delete(root);
}
