// The spectrum of a full-length resonance recording: 200 s at 3200 Hz on
// three axes (the longest recording the accelerometer stores), turned into
// its Welch spectrum by the direct DFT over tables, then fitted as the
// calibration does. Reports the CPU time of each, the windows, the multiply-
// adds per second of the transform and the process's peak memory. A plain
// program: run it on an otherwise idle core, in a Release build.
#include "resonance/accel_store.h"
#include "resonance/shaper_calibrate.h"
#include "resonance/vibration_psd.h"

#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <memory>
#include <random>

namespace {

double cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

// A sweep's recording: a resonance at 42 Hz (X) and 36 Hz (Y) ringing on
// noise of a count and a half, gravity on Z.
std::unique_ptr<AccelSamples> recording(double seconds, double fs)
{
    auto samples = std::make_unique<AccelSamples>();
    const size_t count = static_cast<size_t>(seconds * fs);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1.5 * 38.3);
    samples->x.reserve(count);
    samples->y.reserve(count);
    samples->z.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / fs;
        samples->x.push_back(3000.0 * std::sin(2 * M_PI * 42.0 * t) * std::sin(M_PI * t / seconds) + noise(random));
        samples->y.push_back(2000.0 * std::sin(2 * M_PI * 36.0 * t) * std::sin(M_PI * t / seconds) + noise(random));
        samples->z.push_back(9806.65 + noise(random));
    }
    samples->decoded_count = static_cast<int>(count);
    samples->span = seconds;
    return samples;
}

} // namespace

int main()
{
    // The spectrum asks the kernel to drop caches and compact memory: under a
    // simulated device root those commands are only recorded, not run on
    // this machine.
    char root[] = "/tmp/vibration_psd_bench.XXXXXX";
    if (mkdtemp(root) == nullptr || setenv("PRINTER_ROOT", root, 1) != 0) {
        std::perror("vibration_psd_bench: device root");
        return 1;
    }
    const double seconds = 200.0;
    const double fs = 3200.0;
    std::unique_ptr<AccelSamples> samples = recording(seconds, fs);
    const size_t count = samples->x.size();
    const int n = spectrum_window_length(fs);
    const long windows = (static_cast<long>(count) - n / 2) / (n / 2);

    const double start = cpu_seconds();
    std::unique_ptr<SpectrumData> spectrum = shaper_calibrate_freq_response(*samples);
    const double spectrum_time = cpu_seconds() - start;
    spectrum->normalize();
    const double fit_start = cpu_seconds();
    const CalibrationResult best = shaper_calibrate_find_best(*spectrum, 0.0);
    const double fit_time = cpu_seconds() - fit_start;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double macs = 3.0 * windows * (n / 2 + 1) * static_cast<double>(n) * 2.0;
    std::printf("recording: %.0f s at %.0f Hz, %zu samples an axis\n", seconds, fs, count);
    std::printf("spectrum: window %d, %ld windows an axis, %.2f s CPU, %.2f G multiply-adds/s\n", n, windows,
                spectrum_time, macs / spectrum_time * 1e-9);
    std::printf("fit: %s at %.1f Hz, %.2f s CPU\n", best.name.c_str(), best.freq, fit_time);
    std::printf("peak memory: %.1f MiB\n", usage.ru_maxrss / 1024.0);
    return best.name.empty() ? 1 : 0;
}
