// The serial console (section "serial_console"): a terminal on the board's
// first serial port ("/dev/ttyS0", or the device the option "port" names)
// types G-code; each finished line is acknowledged with "\r\nok!\r\n" and
// handed to the host thread through the serial command queue, and the
// host's console replies are written back to the port. The port is read by
// a thread of the module's own, started with the module and stopped (and
// joined) when it goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

class Printer;

// Opens the device path read-write (through the device root); the descriptor,
// or -1 after printing "can't open (<path>)".
int serial_console_open_port(const std::string& device);
// Line rate (one of 115200, 38400, 19200, 9600, 4800, 2400, 1200, 300) and raw
// mode; 0, or -1 for another rate or a port that refuses the settings.
int serial_console_set_speed(int fd, int rate);
// 7 or 8 data bits, 1 or 2 stop bits, parity E, N, O or S (either case); 0 or -1.
int serial_console_set_format(int fd, int data_bits, int stop_bits, char parity);
// Opens the port at 115200 baud, 8N1 with input parity checking, reads
// returning after 15 s without input. The descriptor; -1 after printing
// "SetParityError" when the port cannot be set up (nothing stays open).
int serial_console_open(const std::string& device = "/dev/ttyS0");
void serial_console_hex_dump(const uint8_t* bytes, size_t count);

// The line being typed. Bytes up to and including a newline are kept (those
// after it in the same read are dropped); a line holds at most 255 bytes: a
// longer one is refused at its newline ("line too long" on the console) and
// nothing of it is queued.
class SerialConsoleLine {
public:
    static constexpr size_t CAPACITY = 256;

    // Takes one read's bytes (count >= 1); echoes, acknowledges and queues on fd.
    void input(int fd, const char* bytes, size_t count);
    size_t length() const { return length_; }

private:
    char line_[CAPACITY] = {};
    size_t length_ = 0;
    bool overflowed_ = false;
};

class SerialConsole {
public:
    // Opens the port (a ConfigError when it cannot be set up), makes it the
    // console of the host's replies and starts the reader.
    SerialConsole(Printer& printer, const std::string& section);
    ~SerialConsole();
    SerialConsole(const SerialConsole&) = delete;
    SerialConsole& operator=(const SerialConsole&) = delete;

    // Ends the reader and joins it, gives the console back and closes the
    // port; a second call does nothing.
    void stop();
    int fd() const { return fd_; }

private:
    void reader();

    int fd_ = -1;
    int wake_[2] = {-1, -1};  // the stop's pipe: the reader's wait ends at once
    std::atomic<bool> stopping_{false};
    int previous_console_ = 0;
    SerialConsoleLine line_;
    std::thread thread_;
};
