// The one reporting routine of the link layer: error reports ("Encode error",
// "Got EOF when reading from device", the name of a failed call...) are
// formatted into a 512-byte buffer and handed to the report sink, which by
// default writes them to the log with the tag "linkqueue".
#pragma once

void linkqueue_report(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Replaces the sink (null restores the default); tests collect reports with it.
void linkqueue_set_report_sink(void (*sink)(const char* text));
