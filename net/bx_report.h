// The cloud's messages: topics, the JSON envelope, the report request any
// thread hands to the routine, and the reports the routine publishes.
#pragma once

#include "platform/json.h"

#include <cstdint>

// A report handed to the routine (event 13). Every text field is terminated:
// a text that does not fit is cut to its size - 1.
struct bx_report_t {
    char kind[64];  // topic suffix, e.g. "print/report"
    char type[64];
    char action[64];
    char state[64];
    int32_t code;
    char msg[128];
    char data[512];  // JSON text; published as "" when it does not parse
    char msgid[64];  // empty: a new one
};
static_assert(sizeof(bx_report_t) == 964, "the report request's layout");

// The streaming glue's signalling message (event 22): published on
// "video/report" with type "video". The JSON data text follows the header
// in the same heap block (data_length bytes, no terminator needed), so an
// offer of any size travels in one event.
struct bx_video_message_t {
    char action[64];
    char state[64];
    char msgid[64];
    int32_t code;
    int32_t data_length;
    char data[1];
};

constexpr const char* BX_TOPIC_PREFIX = "brindlex/brindlexCloud/v1/printer/public";
constexpr const char* BX_SUBSCRIBE_PREFIX = "brindlex/brindlexCloud/v1";
constexpr const char* BX_MODEL_CODE = "73604";

// Fills and posts a report request: -1 when kind, type, action or state is
// null or empty, or no copy can be had. Any thread.
int bx_app_post_report(const char* kind, const char* type, const char* action, const char* state, int32_t code,
                       const char* msg, const char* data, const char* msgid);
// Fills a report request without posting it (the same refusals).
int bx_report_fill(bx_report_t* report, const char* kind, const char* type, const char* action, const char* state,
                   int32_t code, const char* msg, const char* data, const char* msgid);
// Posts a signalling message of the streaming glue for the routine to publish.
int bx_app_post_video_message(const char* action, const char* state, int32_t code, const char* json_data,
                              const char* msgid);

// The envelope's text (formatted JSON, members in the protocol's order):
// type, action, msgid (the given one when non-empty, else a new UUID), state,
// timestamp, code, msg, data (the object, or "" when null). Takes ownership
// of data. Null when it cannot be printed; the caller frees with json_free.
char* bx_envelope_print(const char* type, const char* action, const char* msgid, const char* state, int32_t code,
                        const char* msg, json_item_t* data);

// Routine thread: builds the envelope and publishes it on the kind's topic
// when connected; always frees data.
void bx_app_report(const char* kind, const char* type, const char* action, const char* msgid, int32_t code,
                   const char* state, const char* msg, json_item_t* data);
void bx_app_report_last_will(const char* action, const char* state, json_item_t* data, int32_t code);
void bx_app_report_status(const char* state);
void bx_app_report_video(const char* action, const char* state, int32_t code);

// A new UUID in its 36-character text form (out holds 37 bytes).
void bx_new_uuid(char out[37]);
