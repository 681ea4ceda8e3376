#pragma once

#include "basictools/Singleton.h"

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace Quorvel
{

// Names the calling thread (UTF-8 bytes, need not be NUL-terminated). Linux keeps
// at most 15 bytes of a thread name: longer names are cut at a character boundary.
void SetCurrentThreadName(const char* name, size_t length);
inline void SetCurrentThreadName(std::string_view name)
{
    SetCurrentThreadName(name.data(), name.size());
}

// The processor's time-stamp counter (a monotonic nanosecond clock on processors
// without one). Measures convert ticks with a factor calibrated when they are made.
inline uint64_t ReadTimeStampCounter() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
#endif
}

// Settings of the performance logger. Each one comes from the environment
// variable of its name, else from the "PERF_..." line of the log configuration
// file, else its default:
//   PERF_LOGGER         "1" switches the logger on
//   PERF_LOGGER_COLOR   "0" switches report colours off
//   PERF_HISTO          column drawn as a histogram (empty: none; the settings
//                       below are then not read)
//   PERF_HISTO_HEIGHT   rows of a histogram, 1 or more (default 4)
//   PERF_HISTO_NB_BARS  bars between the bounds, 1 to 20 (default 10)
//   PERF_HISTO_CHARSET  "FillBlock", "Shaded" or "Ascii"
//   PERF_HISTO_MIN/MAX  bounds: a number and a unit, "%", "ns", "us", "ms" or "s"
// Bad values are reported on the error stream given to Read (standard output
// for the logger) and replaced by defaults.
struct PerfLoggerConf
{
    enum GlyphSet : int32_t
    {
        eFillBlock = 0,
        eShaded = 1,
        eAscii = 2,
    };
    static constexpr int32_t kMaxHistoBars = 20;

    bool mOn = false;
    bool mColors = true;
    std::string mHistoColumn;
    int32_t mHistoBars = 10;
    int32_t mHistoRows = 4;
    int64_t mHistoMinNs = 0;
    int64_t mHistoMaxNs = 1000000;
    // Fractions: 1.0 is 100 %.
    float mHistoMinRatio = 0.0f;
    float mHistoMaxRatio = 100.0f;
    int32_t mHistoGlyphSet = eFillBlock;
    int64_t mReportPeriodMs = 2000;

    // Value of an environment variable, null when it does not exist.
    using EnvironmentLookup = std::function<const char*(const char* name)>;

    // Reads every setting, environment first, then `fileValues` (from ReadConfFile).
    static PerfLoggerConf Read(const EnvironmentLookup& environment,
                               const std::map<std::string, std::string>& fileValues, std::ostream& errors);

    // The "PERF_..." keys of a log configuration file and their values; a later
    // line with the same key wins. Words starting with "#" or "/" comment out
    // the rest of their line; lines starting with any other word are ignored. A
    // value is either quoted ("...") or runs up to a blank, tab, "#" or "/".
    static std::map<std::string, std::string> ReadConfFile(std::istream& in);

    // `number` given in `unit` ("ns", "us", "ms" or "s") as whole nanoseconds
    // (the number is cut to a whole number of that unit first: 1.5ms is
    // 1000000 ns). Writes a "PerfLogger error: " line and gives nothing for
    // another unit or a value outside the 64-bit range.
    static std::optional<int64_t> ParseDuration(double number, const std::string& unit, std::ostream& errors);
};

// Timing statistics of named code sections, measured on real-time threads
// without locks or allocation and printed by a report thread every
// mReportPeriodMs on standard output.
//
// The logger lives while a reference to it exists (each measure holds one).
// A user creates a measure with column names, then brackets each section with
// Measure::Start / Measure::Stop (or computes durations and calls AddSample).
// A column whose reference is above 0 records the ratio duration / reference
// and reports percentages; other columns report durations.
//
// Statistics live in two banks shared by all measures: the measured threads
// write the current one while the report thread prints and resets the other,
// then swaps them.
class PerfLogger : public CRefCountedSingleton<PerfLogger>, public PerfLoggerConf
{
public:
    enum DisplayUnit : int32_t
    {
        eNanoseconds = 0,
        eMicroseconds = 1,
        eMilliseconds = 2,
    };

    // Histogram counters of a bank: the bars, then these two.
    static constexpr size_t kHistogramCounters = 22;
    static constexpr size_t kAtOrAboveCounter = 20;
    static constexpr size_t kBelowCounter = 21;

    // One measured section. Only the thread measuring the column touches its
    // start and accumulated values; the owner may change the reference at any
    // time (it takes effect with the next sample).
    struct Column
    {
        explicit Column(std::string name = {}) : mName(std::move(name)) {}
        Column(Column&& other) noexcept;
        Column& operator=(Column&& other) noexcept;

        std::string mName;
        // Time-stamp counter at Measure::Start, 0 when no section runs.
        uint64_t mStart = 0;
        // Nanoseconds added to the next sample.
        int64_t mAccumulated = 0;
        // Above 0: the column records duration / reference (nanoseconds).
        std::atomic<int64_t> mReference{0};
    };

    // Statistics of one column in one bank. Minimum, maximum and total hold
    // nanoseconds in a duration column and doubles (fractions) in a ratio
    // column. Count is the number of samples of a duration column, and the
    // number of samples above the reference in a ratio column; ratio count is
    // the number of samples of a ratio column. The fields are relaxed atomics:
    // the measured thread is their only writer while the bank is current.
    struct ColumnStats
    {
        std::atomic<bool> mRatio{false};
        std::atomic<int64_t> mMinimum{std::numeric_limits<int64_t>::max()};
        std::atomic<int64_t> mMaximum{0};
        std::atomic<int64_t> mTotal{0};
        std::atomic<uint32_t> mCount{0};
        std::atomic<uint32_t> mRatioCount{0};

        void ResetDuration() noexcept;
        void ResetRatio() noexcept;
        void SetDuration(int64_t minimum, int64_t maximum, int64_t total, uint32_t count) noexcept;
        void SetRatio(double minimum, double maximum, double total, uint32_t countAbove, uint32_t count) noexcept;

        bool IsRatio() const noexcept { return mRatio.load(std::memory_order_relaxed); }
        uint32_t GetCount() const noexcept { return mCount.load(std::memory_order_relaxed); }
        uint32_t GetRatioCount() const noexcept { return mRatioCount.load(std::memory_order_relaxed); }
        int64_t GetMinimumNs() const noexcept { return mMinimum.load(std::memory_order_relaxed); }
        int64_t GetMaximumNs() const noexcept { return mMaximum.load(std::memory_order_relaxed); }
        int64_t GetTotalNs() const noexcept { return mTotal.load(std::memory_order_relaxed); }
        double GetMinimumRatio() const noexcept { return std::bit_cast<double>(GetMinimumNs()); }
        double GetMaximumRatio() const noexcept { return std::bit_cast<double>(GetMaximumNs()); }
        double GetTotalRatio() const noexcept { return std::bit_cast<double>(GetTotalNs()); }
    };

    // A set of columns registered with the logger; made by CreateMeasure and
    // unregistered when destroyed.
    class Measure
    {
    public:
        ~Measure();
        Measure(const Measure&) = delete;
        Measure& operator=(const Measure&) = delete;

        // Starts a section of `column`.
        void Start(size_t column) noexcept { mColumns[column].mStart = ReadTimeStampCounter(); }

        // Ends the section of `column` and records its duration plus the
        // column's accumulated nanoseconds. Without a running section only the
        // accumulated nanoseconds are recorded, and nothing when they are 0.
        void Stop(size_t column) noexcept
        {
            Column& c = mColumns[column];
            int64_t duration = c.mAccumulated;
            if (c.mStart != 0)
                duration += static_cast<int64_t>(static_cast<double>(ReadTimeStampCounter() - c.mStart) * 1000.0 *
                                                 mMicrosecondsPerTick);
            else if (duration == 0)
                return;
            PerfLogger::AddSample(*this, column, duration);
        }

        Column& GetColumn(size_t column) noexcept { return mColumns[column]; }
        const Column& GetColumn(size_t column) const noexcept { return mColumns[column]; }
        size_t GetColumnCount() const noexcept { return mColumns.size(); }
        // Sets the reference of a column: above 0 makes it a ratio column.
        void SetReference(size_t column, int64_t referenceNs) noexcept
        {
            mColumns[column].mReference.store(referenceNs, std::memory_order_relaxed);
        }
        double GetMicrosecondsPerTick() const noexcept { return mMicrosecondsPerTick; }
        int32_t GetDisplayUnit() const noexcept { return mDisplayUnit; }
        bool IsOn() const noexcept { return mOn; }

        bool IsHistogramOn() const noexcept { return mHistogramOn; }
        int32_t GetHistogramColumn() const noexcept { return mHistogramColumn; }
        int32_t GetHistogramBars() const noexcept { return mHistoBars; }
        int64_t GetHistogramMinNs() const noexcept { return mHistoMinNs; }
        int64_t GetHistogramMaxNs() const noexcept { return mHistoMaxNs; }
        float GetHistogramMinRatio() const noexcept { return mHistoMinRatio; }
        float GetHistogramMaxRatio() const noexcept { return mHistoMaxRatio; }

        // Statistics and histogram counters of bank 0 or 1.
        const ColumnStats& GetStats(int32_t bank, size_t column) const noexcept { return mBanks[bank][column]; }
        uint32_t GetHistogramCounter(int32_t bank, size_t counter) const noexcept
        {
            return mHistogram[bank][counter].load(std::memory_order_relaxed);
        }

    private:
        friend class PerfLogger;
        Measure(PerfLogger& logger, int32_t displayUnit);

        int32_t mDisplayUnit;
        std::atomic<int32_t>* mCurrentBank;
        std::array<std::vector<ColumnStats>, 2> mBanks;
        std::vector<Column> mColumns;
        std::mutex mMutex;
        double mMicrosecondsPerTick = 1.0;
        bool mOn;
        std::array<std::array<std::atomic<uint32_t>, kHistogramCounters>, 2> mHistogram{};
        int32_t mHistogramColumn = 0;
        bool mHistogramOn = false;
        int32_t mHistoBars = 10;
        int32_t mHistoRows = 4;
        int64_t mHistoMinNs = 0;
        int64_t mHistoMaxNs = 1000000;
        float mHistoMinRatio = 0.0f;
        float mHistoMaxRatio = 100.0f;
        int32_t mHistoGlyphSet = eFillBlock;
        PerfLogger* mLogger;
        CRefCountedSingleton<PerfLogger>::Ref mLoggerRef;
    };

    // Reads the settings (environment, then the log configuration file).
    PerfLogger();
    // Stops and joins the report thread.
    virtual ~PerfLogger();
    PerfLogger(const PerfLogger&) = delete;
    PerfLogger& operator=(const PerfLogger&) = delete;

    // Registers a new measure with one column per name; the first measure starts
    // the report thread when the logger is on and the report period is above 0.
    // Takes at least 10 ms (calibration of the time-stamp counter): not for
    // real-time threads. Throws std::system_error ("thread constructor failed").
    std::unique_ptr<Measure> CreateMeasure(std::vector<std::string> columnNames, int32_t displayUnit);
    // Unregisters and destroys the measure (as does destroying it otherwise).
    static void DestroyMeasure(std::unique_ptr<Measure>& measure);

    // Records `durationNs` in `column` of the current bank and clears the
    // column's start and accumulated values. No lock, no allocation.
    static void AddSample(Measure& measure, size_t column, int64_t durationNs) noexcept;

    // One report: resets the idle bank of every measure, makes it current,
    // waits 1 ms for samples still being written to the retired bank, then
    // prints the retired bank to `out`. Returns whether anything was printed.
    // The report thread calls it every period; with the period set to 0 (see
    // Configure) tests can drive it directly.
    bool ReportOnce(std::ostream& out);

    // Replaces the settings. Measures take their copy when they are created and
    // the report thread is started by the first measure, so call this while no
    // measure exists.
    void Configure(const PerfLoggerConf& conf);
    const PerfLoggerConf& GetConf() const noexcept { return *this; }
    bool IsReportThreadRunning();
    int32_t GetCurrentBank() const noexcept { return mCurrentBank.load(); }

    // Number of PerfLogger objects and of report threads alive in the process.
    static int32_t GetLiveInstanceCount() noexcept;
    static int32_t GetLiveReportThreadCount() noexcept;

    // Report text pieces.
    // Nanoseconds in the display unit, cut towards zero, with its name ("12us").
    static std::string FormatDuration(int64_t ns, int32_t displayUnit);
    static void PrintRatioLine(std::ostream& out, const std::string& name, size_t width, const ColumnStats& stats,
                               bool colors);
    static void PrintDurationLine(std::ostream& out, const std::string& name, size_t width, const ColumnStats& stats,
                                  int32_t displayUnit);
    // Draws the histogram of `bank`; false (and nothing drawn) when the measure
    // has no histogram or its counters are all 0.
    static bool PrintHistogram(std::ostream& out, const Measure& measure, int32_t bank);

private:
    void ReportThreadMain();
    void Unregister(Measure* measure);

    std::thread mReportThread;
    std::atomic<bool> mStopRequested{false};
    std::atomic<int32_t> mCurrentBank{0};
    std::mutex mMutex;
    std::condition_variable mStopCondition;
    std::vector<Measure*> mMeasures;
};

} // namespace Quorvel
