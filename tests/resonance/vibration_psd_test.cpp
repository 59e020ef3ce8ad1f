// The spectrum of a run on synthetic signals: window length and bins for a
// sampling rate, the window count, a run of one window length giving none,
// a constant giving zeros, the one-sided factor against a reference DFT, a
// tone peaking in its bin, normalisation, merging and the array errors.
#include "resonance/accel_store.h"
#include "resonance/vibration_psd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <string>

namespace {

// A record whose arrays are already decoded: `count` samples of f(i) on
// every axis (scaled per axis), spanning count / fs seconds.
std::unique_ptr<AccelSamples> samples_of(size_t count, double fs, double (*f)(size_t, double))
{
    auto samples = std::make_unique<AccelSamples>();
    for (size_t i = 0; i < count; ++i) {
        samples->x.push_back(f(i, fs));
        samples->y.push_back(2.0 * f(i, fs));
        // Z is level, so once each window's mean is removed it adds nothing, and the summed
        // spectrum is X plus Y.
        samples->z.push_back(9806.0);
    }
    samples->decoded_count = static_cast<int>(count);
    // No sampling rate is stored here; count / span gives it back, so 4096 samples at 3200 Hz must
    // carry a span of 1.28 s.
    samples->span = static_cast<double>(count) / fs;
    return samples;
}

double constant(size_t, double) { return 250.0; }
// A tone at bin 100 of a 2048-point window at 3200 Hz (156.25 Hz).
double tone(size_t i, double fs) { return 1000.0 * std::sin(2.0 * M_PI * 156.25 * static_cast<double>(i) / fs); }
// Irregular but the same on every run: 7919 leaves 41 when divided by 101, so the values go -50,
// -9, 32 and so on, staying within -50 to 50.
double noise(size_t i, double) { return static_cast<double>((i * 7919) % 101) - 50.0; }

// Runs the whole calculation with standard output captured. googletest allows one such capture at
// a time, so a caller must not hold its own.
std::unique_ptr<SpectrumData> response(AccelSamples& samples, std::string* printed = nullptr)
{
    testing::internal::CaptureStdout();
    std::unique_ptr<SpectrumData> spectrum = shaper_calibrate_freq_response(samples);
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed != nullptr)
        *printed = out;
    return spectrum;
}

// Each expected length is the smallest power of two not below half the rate: 3200 Hz needs 1600
// and 3000 Hz needs 1500, so both get 2048, while 2 Hz needs 1 and gets a single-point window with
// the 0 Hz bin alone.
TEST(Spectrum, WindowLengthAndBinsFollowTheSamplingRate)
{
    const struct {
        double fs;
        int n;
        size_t bins;
        double spacing;
    } cases[] = {
        {3200.0, 2048, 1025, 1.5625},
        {1600.0, 1024, 513, 1.5625},
        {400.0, 256, 129, 1.5625},
        {3000.0, 2048, 1025, 3000.0 / 2048},
        {2.0, 1, 1, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fs);
        EXPECT_EQ(spectrum_window_length(c.fs), c.n);
        const RowArray bins = rfftfreq(c.n, 1.0 / c.fs);
        ASSERT_EQ(bins.size(), c.bins);
        EXPECT_EQ(bins[0], 0.0);
        if (c.bins > 1) {
            EXPECT_DOUBLE_EQ(bins[1], c.spacing);
            // Holds for even lengths, whose last bin is half the sampling rate: bin 1024 at 3200
            // Hz is 1024 * 1.5625 = 1600 Hz.
            EXPECT_DOUBLE_EQ(bins[c.bins - 1], c.fs / 2);
        }
    }
    EXPECT_EQ(rfftfreq(5, 0.1).size(), 3u) << "odd n: (n - 1) / 2 + 1 bins";
}

// With a step of 1024 the count is (samples - 1024) / 1024 in whole numbers: 3071 gives 1, 3072
// gives 2, and a tail that fills no window is left out. Both 2048 and 2049 cut into one window but
// only the second yields a spectrum, so the length limit is separate from the cutting.
TEST(Spectrum, RunsAreCutIntoHalfOverlappingWindows)
{
    const struct {
        size_t samples;
        const char* response;  // null: no spectrum
        size_t windows;
    } cases[] = {
        {4096, "x.numCols() = 3\n", 3},
        {2049, "x.numCols() = 1\n", 1},
        {3071, "x.numCols() = 1\n", 1},
        {3072, "x.numCols() = 2\n", 2},
        {2048, nullptr, 1},  // one window, but not longer than it: no spectrum
        {100, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        RowArray x(std::vector<double>(c.samples, 1.0));
        EXPECT_EQ(shaper_calibrate_split_windows(x, 2048, 1024).size(), c.windows);
        std::unique_ptr<AccelSamples> samples = samples_of(c.samples, 3200.0, noise);
        std::string printed;
        std::unique_ptr<SpectrumData> spectrum = response(*samples, &printed);
        if (c.response == nullptr) {
            EXPECT_EQ(spectrum, nullptr);
            continue;
        }
        ASSERT_NE(spectrum, nullptr);
        // Compares the first line with its newline. Without a newline, find returns npos, which
        // plus one wraps to 0, and the empty string then fails the comparison.
        EXPECT_EQ(printed.substr(0, printed.find('\n') + 1), c.response);
        EXPECT_NE(printed.find("result.size() = " + std::to_string(c.windows) + " result[0].size() = 1025"),
                  std::string::npos);
        EXPECT_TRUE(samples->x.empty() && samples->y.empty() && samples->z.empty()) << "the arrays are released";
        EXPECT_EQ(samples->decoded_count, 0);
    }
}

TEST(Spectrum, AConstantSignalHasNoEnergy)
{
    std::unique_ptr<AccelSamples> samples = samples_of(8192, 3200.0, constant);
    std::unique_ptr<SpectrumData> spectrum = response(*samples);
    ASSERT_NE(spectrum, nullptr);
    for (const RowArray* psd : {&spectrum->psd_x, &spectrum->psd_y, &spectrum->psd_z, &spectrum->psd_sum})
        EXPECT_LT(psd->max(), 1e-12) << "the mean of each window is removed";
}

TEST(Spectrum, ATonePeaksInItsBin)
{
    std::unique_ptr<AccelSamples> samples = samples_of(3200 * 3, 3200.0, tone);
    std::unique_ptr<SpectrumData> spectrum = response(*samples);
    ASSERT_NE(spectrum, nullptr);
    const auto peak = std::max_element(spectrum->psd_x.begin(), spectrum->psd_x.end());
    EXPECT_EQ(peak - spectrum->psd_x.begin(), 100);
    EXPECT_DOUBLE_EQ(spectrum->freq_bins[100], 156.25);
    // Y is X doubled: four times the power; the sum adds the three.
    EXPECT_NEAR(spectrum->psd_y[100], 4.0 * spectrum->psd_x[100], 1e-6 * spectrum->psd_y[100]);
    EXPECT_NEAR(spectrum->psd_sum[100], spectrum->psd_x[100] + spectrum->psd_y[100] + spectrum->psd_z[100],
                1e-9 * spectrum->psd_sum[100]);
    // Parseval, roughly: the tone's power (amplitude² / 2) is the area under its peak.
    double area = 0.0;
    // The density is per hertz, so each bin counts with its width of 1.5625 Hz; the total should
    // come to 500000, give or take 25000.
    for (double v : spectrum->psd_x)
        area += v * 1.5625;
    EXPECT_NEAR(area, 1000.0 * 1000.0 / 2.0, 0.05 * 500000.0);
}

// The PSD of 16-point windows against a plain complex DFT of each detrended,
// windowed column: the factor 1 at 0 Hz and at Nyquist, 2 between.
TEST(Spectrum, OneSidedDensityMatchesAReferenceTransform)
{
    // 40 samples make windows at 0, 8, 16 and 24, the last ending exactly at sample 40. The ramp
    // added to the signal raises the mean by 4 from one window to the next, so taking a single
    // mean off the whole signal would not match the reference.
    const int n = 16;
    const double fs = 100.0;
    RowArray signal(40);
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] = noise(i, fs) + 0.5 * static_cast<double>(i);
    const RowArray input = signal;
    testing::internal::CaptureStdout();
    const RowArray psd = shaper_calibrate_psd(signal, n, fs);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(signal.empty()) << "the samples are consumed";

    const RowArray w = kaiser_window(n, 6.0);
    double s = 0.0;
    for (double v : w)
        s += v * v;
    std::vector<double> expected(n / 2 + 1, 0.0);
    const int windows = (40 - n / 2) / (n / 2);
    for (int c = 0; c < windows; ++c) {
        double mean = 0.0;
        for (int k = 0; k < n; ++k)
            mean += input[static_cast<size_t>(c * n / 2 + k)];
        mean /= n;
        for (int j = 0; j <= n / 2; ++j) {
            std::complex<double> sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += (input[static_cast<size_t>(c * n / 2 + k)] - mean) * w[static_cast<size_t>(k)] *
                       std::polar(1.0, -2.0 * M_PI * j * k / n);
            // A real signal splits a frequency's power between bin j and its mirror n - j, and
            // only the first is reported, so it counts twice. Bins 0 and 8 are their own mirrors
            // and count once.
            const double factor = (j == 0 || j == n / 2) ? 1.0 : 2.0;
            // std::norm is the squared magnitude, not its root. Dividing by the window's power and
            // the rate makes it a density, and by the window count an average.
            expected[static_cast<size_t>(j)] += factor * std::norm(sum) / s / fs / windows;
        }
    }
    ASSERT_EQ(psd.size(), expected.size());
    for (size_t j = 0; j < expected.size(); ++j)
        EXPECT_NEAR(psd[j], expected[j], 1e-6 * (1.0 + expected[j])) << "bin " << j;
}

// The outer values are 1 / I0(6) = 1 / 67.234 = 0.01487, with I0 the modified Bessel function of
// order zero. The symmetric form divides by n - 1, so length 1 needs an answer of its own, checked
// last.
TEST(Spectrum, KaiserWindowIsTheSymmetricStandardForm)
{
    const RowArray w = kaiser_window(5, 6.0);
    const double expected[] = {0.014873337104763, 0.482955606410627, 1.0, 0.482955606410627, 0.014873337104763};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(w[i], expected[i], 1e-9) << i;
    EXPECT_EQ(kaiser_window(1, 6.0)[0], 1.0);
}

// The density scale * (1 + f) is a straight line, so interpolation reproduces it and a test can
// write down its value at a bin. The sum is twice one axis, not three times, which tells a sum
// carried along from one recomputed from the axes.
SpectrumData spectrum_of(const RowArray& bins, double scale)
{
    RowArray psd(bins.size());
    for (size_t i = 0; i < bins.size(); ++i)
        psd[i] = scale * (1.0 + bins[i]);
    return SpectrumData(bins, psd + psd, psd, psd, psd);
}

// At 1.5625 Hz spacing, bins 0 to 3 (up to 4.6875 Hz) must become exact zeros; bin 4 at 6.25 Hz is
// the first one kept, as 7.25 / 6.35.
TEST(Spectrum, NormalisationDividesByFrequencyAndClearsTheLowBins)
{
    SpectrumData spectrum = spectrum_of(rfftfreq(2048, 1.0 / 3200.0), 1.0);
    spectrum.normalize();
    for (size_t i = 0; i < spectrum.freq_bins.size(); ++i) {
        const double f = spectrum.freq_bins[i];
        if (f < 5.0) {
            EXPECT_EQ(spectrum.psd_x[i], 0.0) << f;
            EXPECT_EQ(spectrum.psd_sum[i], 0.0) << f;
        } else {
            EXPECT_DOUBLE_EQ(spectrum.psd_x[i], (1.0 + f) / (f + 0.1)) << f;
            EXPECT_DOUBLE_EQ(spectrum.psd_sum[i], 2.0 * (1.0 + f) / (f + 0.1)) << f;
        }
    }
}

TEST(Spectrum, MergingAddsTheOtherRunAtTheseBins)
{
    const RowArray bins = rfftfreq(2048, 1.0 / 3200.0);
    SpectrumData merged = spectrum_of(bins, 1.0);
    merged.add(spectrum_of(bins, 2.0));
    for (size_t i = 0; i < bins.size(); i += 100) {
        EXPECT_DOUBLE_EQ(merged.psd_x[i], 3.0 * (1.0 + bins[i]));
        EXPECT_DOUBLE_EQ(merged.psd_sum[i], 6.0 * (1.0 + bins[i]));
    }
    // A faster run's bins reach further: interpolated at these bins (its
    // values rise linearly, so exactly).
    SpectrumData slow = spectrum_of(bins, 1.0);
    // This run's bins lie 3.32 Hz apart and end at 1700 Hz, past the 1600 Hz needed. Bin 700 of
    // the slow run is 1093.75 Hz, between two of them, and each run contributes 1094.75 there.
    slow.add(spectrum_of(rfftfreq(1024, 1.0 / 3400.0), 1.0));
    EXPECT_DOUBLE_EQ(slow.psd_z[700], 2.0 * (1.0 + bins[700]));
    EXPECT_EQ(slow.freq_bins.size(), 1025u) << "the bins stay";

    // A slower run does not reach these bins: refused, this run unchanged.
    SpectrumData fast = spectrum_of(bins, 1.0);
    try {
        // Its last bin is 800 Hz, half of what is needed. The refusal has to come before an array
        // is changed, or the final check of 2 * 1601 at the last bin would fail.
        fast.add(spectrum_of(rfftfreq(1024, 1.0 / 1600.0), 1.0));
        FAIL() << "merged a run that does not cover the bins";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "endpoints of inX should be contained within inXp.");
    }
    EXPECT_DOUBLE_EQ(fast.psd_sum[1024], 2.0 * (1.0 + 1600.0));
}

TEST(Spectrum, ArraysOfDifferentLengthsAreRefused)
{
    RowArray three{1.0, 2.0, 3.0};
    const RowArray two{1.0, 2.0};
    // The unary plus turns each lambda into a plain function pointer, since the braced list needs
    // one element type and every lambda has its own.
    for (auto operation : {+[](RowArray& a, const RowArray& b) { a += b; },
                           +[](RowArray& a, const RowArray& b) { a /= b; },
                           +[](RowArray& a, const RowArray& b) { a = a * b; }}) {
        try {
            operation(three, two);
            FAIL() << "no refusal";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Array dimensions do not match.");
        }
    }
    // 1.0 lies inside the table, so the throw comes from the two table columns differing in
    // length.
    EXPECT_THROW(interp(RowArray{1.0}, two, three), std::invalid_argument);
    // Between table points the value is on the line joining them.
    const RowArray at = interp(RowArray{1.0, 1.25, 2.0, 3.0}, RowArray{1.0, 2.0, 3.0}, RowArray{10.0, 20.0, 40.0});
    // 1.25 is a quarter of the way from 10 to 20, hence 12.5; both end points count as inside the
    // table.
    EXPECT_EQ(at.values(), (std::vector<double>{10.0, 12.5, 20.0, 40.0}));
}

} // namespace
