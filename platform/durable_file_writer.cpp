/*
 * Callers put a path and its content into a map under the mutex, and one detached thread takes
 * entries out and forces them to storage. The first hand-over starts that thread, which then loops
 * for the life of the process. Settling waits on the same state until the map is empty and no
 * write is running.
 */
#include "platform/durable_file_writer.h"

#include "platform/durable_file.h"
#include "platform/log.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace {

struct Writer {
    std::mutex mutex;
    std::condition_variable work;     // a file was handed over
    std::condition_variable settled;  // nothing waits and nothing is written
    std::map<std::string, std::string> waiting;  // by path: the newest content
    bool writing = false;
    bool started = false;
};

// Never destroyed: the process ends with _Exit while the thread may still wait.
Writer& writer()
{
    static Writer* instance = new Writer();
    return *instance;
}

void write_waiting_files()
{
    Writer& w = writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.work.wait(lock, [&w] { return !w.waiting.empty(); });
        // Entries leave in path order, not in order of arrival.
        auto first = w.waiting.begin();
        std::string path = first->first;
        std::string content = std::move(first->second);
        w.waiting.erase(first);
        w.writing = true;
        // The write runs unlocked so that callers can hand over more meanwhile. The entry has
        // already left the map, so writing is what keeps durable_writes_settle from returning
        // during the write.
        lock.unlock();
        if (!durable_write_file(path, content))
            LOG_ERROR("durable", "%s not written\n", path.c_str());
        lock.lock();
        w.writing = false;
        if (w.waiting.empty())
            w.settled.notify_all();
    }
}

} // namespace

void durable_write_file_later(const std::string& path, std::string content)
{
    Writer& w = writer();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.waiting[path] = std::move(content);
        if (!w.started) {
            std::thread(write_waiting_files).detach();
            w.started = true;
        }
    }
    w.work.notify_one();
}

void durable_writes_settle()
{
    Writer& w = writer();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.settled.wait(lock, [&w] { return w.waiting.empty() && !w.writing; });
}
