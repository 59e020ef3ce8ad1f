/*
 * Formats a report on the caller's stack and passes it to a sink held in an atomic pointer, so the
 * sink can change while threads report.
 */
#include "mcu/link/link_report.h"

#include "platform/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

void log_report(const char* text)
{
    LOG_ERROR("linkqueue", "%s\n", text);
}

std::atomic<void (*)(const char*)> report_sink{log_report};

}  // namespace

void linkqueue_report(const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    report_sink.load()(text);
}

void linkqueue_set_report_sink(void (*sink)(const char* text))
{
    report_sink.store(sink != nullptr ? sink : log_report);
}
