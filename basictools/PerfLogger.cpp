#include "basictools/PerfLogger.h"

#include "basictools/ModulePath.h"
#include "basictools/Resources.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <system_error>

namespace Quorvel
{

namespace
{

std::atomic<int32_t> gLiveInstances{0};
std::atomic<int32_t> gLiveReportThreads{0};

constexpr const char* kErrorPrefix = "PerfLogger error: ";
constexpr const char* kUnitNames[] = {"ns", "us", "ms"};

// Glyphs of the histogram, from blank to a full cell.
const std::vector<std::string>& Glyphs(int32_t glyphSet)
{
    static const std::vector<std::string> fillBlock = {" ",
                                                       "\xE2\x96\x81",
                                                       "\xE2\x96\x82",
                                                       "\xE2\x96\x83",
                                                       "\xE2\x96\x84",
                                                       "\xE2\x96\x85",
                                                       "\xE2\x96\x86",
                                                       "\xE2\x96\x87",
                                                       "\xE2\x96\x88"};
    static const std::vector<std::string> shaded = {" ", "\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93",
                                                    "\xE2\x96\x88"};
    static const std::vector<std::string> ascii = {" ", "_", ".", ":", "!", "|"};
    switch (glyphSet)
    {
    case PerfLoggerConf::eShaded:
        return shaded;
    case PerfLoggerConf::eAscii:
        return ascii;
    default:
        return fillBlock;
    }
}

const char* UnitName(int32_t displayUnit)
{
    return kUnitNames[std::clamp(displayUnit, 0, 2)];
}

int64_t ToDisplayUnit(int64_t ns, int32_t displayUnit)
{
    for (int32_t i = 0; i < displayUnit && i < 2; ++i)
        ns /= 1000;
    return ns;
}

// Leading decimal integer of `text` (as strtol reads it), limited to the 32-bit range.
int64_t LeadingInteger(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return std::clamp<long long>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

// A number (strtod) and the unit text that follows it.
void SplitBound(const std::string& text, double& number, std::string& unit)
{
    char* end = nullptr;
    number = std::strtod(text.c_str(), &end);
    unit = end ? std::string(end) : std::string();
}

// a + (b - a) * j / n without intermediate overflow.
int64_t Interpolate(int64_t a, int64_t b, int64_t j, int64_t n)
{
    __extension__ using Wide = __int128;
    return static_cast<int64_t>(static_cast<Wide>(a) + (static_cast<Wide>(b) - a) * j / n);
}

// Bar of a value inside [0, bars), robust against rounding and non-finite bounds.
size_t ClampBar(double position, int32_t bars)
{
    if (!(position >= 0.0))
        return 0;
    if (position >= static_cast<double>(bars))
        return static_cast<size_t>(bars - 1);
    return static_cast<size_t>(position);
}

std::string RatioLabel(float value)
{
    const double percent = static_cast<double>(value) * 100.0;
    if (!std::isfinite(percent) || std::fabs(percent) >= 9e18)
    {
        std::ostringstream text;
        text << percent;
        return text.str();
    }
    return std::to_string(std::llround(percent));
}

std::string Centered(const std::string& label, size_t width, size_t labelLength)
{
    if (labelLength >= width)
        return label;
    const size_t spare = width - labelLength;
    return std::string((spare + 1) / 2, ' ') + label + std::string(spare / 2, ' ');
}

std::string Repeat(const std::string& glyph, size_t count)
{
    std::string text;
    text.reserve(glyph.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += glyph;
    return text;
}

std::string RightAligned(const std::string& text, size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Where the log configuration file is: the resource search, else beside the
// module, else two levels above the module's folder. Empty when none exists.
std::string FindLogConf()
{
    std::string path;
    if (Resources::GetInstance()->FindFile("log.conf", path, false, true))
        return path;
    const std::string moduleFolder = GetParentFolder(GetDyLibFullPath());
    if (moduleFolder.empty())
        return {};
    for (const std::string& folder : {moduleFolder, GetParentFolder(GetParentFolder(moduleFolder))})
    {
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/log.conf";
        std::ifstream probe(candidate);
        if (probe.is_open())
            return candidate;
    }
    return {};
}

} // namespace

void SetCurrentThreadName(const char* name, size_t length)
{
    // Linux thread names hold 15 bytes plus the terminating NUL; cut before a
    // UTF-8 continuation byte so the name stays valid text.
    constexpr size_t kMaxLength = 15;
    std::string text(name, length);
    const size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    if (text.size() > kMaxLength)
    {
        size_t cut = kMaxLength;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    pthread_setname_np(pthread_self(), text.c_str());
}

// ---------------------------------------------------------------------------
// Settings

std::map<std::string, std::string> PerfLoggerConf::ReadConfFile(std::istream& in)
{
    std::map<std::string, std::string> values;
    std::string word;
    while (in >> word)
    {
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest.back() == '\r')
            rest.pop_back();
        if (word.size() < 5 || word.compare(0, 5, "PERF_") != 0)
            continue; // comments ("#", "/") and other keys: the rest of the line is ignored
        std::string value;
        const size_t begin = rest.find_first_not_of(" \t");
        if (begin != std::string::npos)
        {
            if (rest[begin] == '"')
            {
                const size_t end = rest.find('"', begin + 1);
                value = rest.substr(begin + 1, end == std::string::npos ? std::string::npos : end - begin - 1);
            }
            else
            {
                const size_t end = rest.find_first_of(" \t#/", begin);
                value = rest.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            }
        }
        values[word] = value;
    }
    return values;
}

std::optional<int64_t> PerfLoggerConf::ParseDuration(double number, const std::string& unit, std::ostream& errors)
{
    const auto tooBig = [&]() -> std::optional<int64_t>
    {
        errors << kErrorPrefix << number << unit << " is too big for a measure duration." << std::endl;
        return std::nullopt;
    };
    constexpr double kTwoPow63 = 9223372036854775808.0;
    if (std::isnan(number) || number > kTwoPow63)
        return tooBig();

    int64_t factor = 0;
    if (unit == "s")
        factor = 1000000000;
    else if (unit == "ns")
        factor = 1;
    else if (unit == "us")
        factor = 1000;
    else if (unit == "ms")
        factor = 1000000;
    else
    {
        errors << kErrorPrefix << "PERF_HISTO_MIN and PERF_HISTO_MAX must have one of these units: %, ns, us, ms, s."
               << std::endl;
        return std::nullopt;
    }

    const double whole = std::trunc(number);
    if (whole >= kTwoPow63 || whole < -kTwoPow63)
        return tooBig();
    const int64_t value = static_cast<int64_t>(whole);
    if (value > std::numeric_limits<int64_t>::max() / factor || value < std::numeric_limits<int64_t>::min() / factor)
        return tooBig();
    return value * factor;
}

PerfLoggerConf PerfLoggerConf::Read(const EnvironmentLookup& environment,
                                    const std::map<std::string, std::string>& fileValues, std::ostream& errors)
{
    const auto get = [&](const char* key) -> std::optional<std::string>
    {
        if (const char* value = environment ? environment(key) : nullptr)
            return std::string(value);
        const auto found = fileValues.find(key);
        if (found != fileValues.end())
            return found->second;
        return std::nullopt;
    };

    PerfLoggerConf conf;
    conf.mOn = get("PERF_LOGGER").value_or("") == "1";
    conf.mColors = get("PERF_LOGGER_COLOR").value_or("") != "0";
    conf.mHistoColumn = get("PERF_HISTO").value_or("");
    if (conf.mHistoColumn.empty())
        return conf;

    const std::string rows = get("PERF_HISTO_HEIGHT").value_or("");
    if (!rows.empty())
    {
        const int64_t value = LeadingInteger(rows);
        if (value < 1)
            errors << kErrorPrefix << "PERF_HISTO_HEIGHT must be 1 or more : " << rows << std::endl;
        conf.mHistoRows = static_cast<int32_t>(std::max<int64_t>(value, 1));
    }

    const std::string bars = get("PERF_HISTO_NB_BARS").value_or("");
    if (!bars.empty())
    {
        const int64_t value = LeadingInteger(bars);
        if (value < 1 || value > kMaxHistoBars)
            errors << kErrorPrefix << "PERF_HISTO_NB_BARS must be between 1 and " << kMaxHistoBars << " : " << bars
                   << std::endl;
        conf.mHistoBars = static_cast<int32_t>(std::clamp<int64_t>(value, 1, kMaxHistoBars));
    }

    const std::string glyphs = get("PERF_HISTO_CHARSET").value_or("");
    if (glyphs == "Shaded")
        conf.mHistoGlyphSet = eShaded;
    else if (glyphs == "Ascii")
        conf.mHistoGlyphSet = eAscii;
    else
    {
        conf.mHistoGlyphSet = eFillBlock;
        if (!glyphs.empty() && glyphs != "FillBlock")
            errors << kErrorPrefix << "unknown PERF_HISTO_CHARSET : " << glyphs << std::endl;
    }

    const std::string minText = get("PERF_HISTO_MIN").value_or("");
    const std::string maxText = get("PERF_HISTO_MAX").value_or("");
    if (minText.empty() || maxText.empty())
    {
        errors << kErrorPrefix << "PERF_HISTO_MIN and PERF_HISTO_MAX are required if PERF_HISTO is not empty."
               << std::endl;
        conf.mHistoMinRatio = 0.0f;
        conf.mHistoMaxRatio = 1.0f;
        conf.mHistoMinNs = 0;
        conf.mHistoMaxNs = 1000000;
        return conf;
    }
    double minNumber = 0.0;
    double maxNumber = 0.0;
    std::string minUnit;
    std::string maxUnit;
    SplitBound(minText, minNumber, minUnit);
    SplitBound(maxText, maxNumber, maxUnit);
    if (minUnit == "%")
    {
        if (maxUnit != "%")
        {
            errors << kErrorPrefix << "PERF_HISTO_MIN and PERF_HISTO_MAX must have the same unit." << std::endl;
            maxNumber = 100.0;
        }
        conf.mHistoMinRatio = static_cast<float>(minNumber * 0.01);
        conf.mHistoMaxRatio = static_cast<float>(maxNumber * 0.01);
    }
    else
    {
        conf.mHistoMinNs = ParseDuration(minNumber, minUnit, errors).value_or(0);
        conf.mHistoMaxNs = ParseDuration(maxNumber, maxUnit, errors).value_or(1000000);
    }
    return conf;
}

// ---------------------------------------------------------------------------
// Columns and statistics

PerfLogger::Column::Column(Column&& other) noexcept
    : mName(std::move(other.mName)), mStart(other.mStart), mAccumulated(other.mAccumulated),
      mReference(other.mReference.load(std::memory_order_relaxed))
{
}

PerfLogger::Column& PerfLogger::Column::operator=(Column&& other) noexcept
{
    mName = std::move(other.mName);
    mStart = other.mStart;
    mAccumulated = other.mAccumulated;
    mReference.store(other.mReference.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

void PerfLogger::ColumnStats::ResetDuration() noexcept
{
    SetDuration(std::numeric_limits<int64_t>::max(), 0, 0, 0);
}

void PerfLogger::ColumnStats::ResetRatio() noexcept
{
    SetRatio(std::numeric_limits<double>::max(), 0.0, 0.0, 0, 0);
}

void PerfLogger::ColumnStats::SetDuration(int64_t minimum, int64_t maximum, int64_t total, uint32_t count) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    mRatio.store(false, relaxed);
    mMinimum.store(minimum, relaxed);
    mMaximum.store(maximum, relaxed);
    mTotal.store(total, relaxed);
    mCount.store(count, relaxed);
    mRatioCount.store(0, relaxed);
}

void PerfLogger::ColumnStats::SetRatio(double minimum, double maximum, double total, uint32_t countAbove,
                                       uint32_t count) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    mRatio.store(true, relaxed);
    mMinimum.store(std::bit_cast<int64_t>(minimum), relaxed);
    mMaximum.store(std::bit_cast<int64_t>(maximum), relaxed);
    mTotal.store(std::bit_cast<int64_t>(total), relaxed);
    mCount.store(countAbove, relaxed);
    mRatioCount.store(count, relaxed);
}

// ---------------------------------------------------------------------------
// Measures

PerfLogger::Measure::Measure(PerfLogger& logger, int32_t displayUnit)
    : mDisplayUnit(std::clamp(displayUnit, 0, 2)), mCurrentBank(&logger.mCurrentBank), mOn(logger.mOn), mLogger(&logger)
{
}

PerfLogger::Measure::~Measure()
{
    mLogger->Unregister(this);
}

std::unique_ptr<PerfLogger::Measure> PerfLogger::CreateMeasure(std::vector<std::string> columnNames,
                                                               int32_t displayUnit)
{
    std::optional<size_t> histogramColumn;
    if (!mHistoColumn.empty())
    {
        const auto found = std::find(columnNames.begin(), columnNames.end(), mHistoColumn);
        if (found != columnNames.end())
            histogramColumn = static_cast<size_t>(found - columnNames.begin());
    }

    std::unique_ptr<Measure> measure(new Measure(*this, displayUnit));

    // Calibrate the time-stamp counter against the monotonic clock.
    const uint64_t ticks0 = ReadTimeStampCounter();
    const auto time0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const uint64_t ticks1 = ReadTimeStampCounter();
    const auto time1 = std::chrono::steady_clock::now();
    const double micros = std::chrono::duration<double, std::micro>(time1 - time0).count();
    if (ticks1 > ticks0)
        measure->mMicrosecondsPerTick = micros / static_cast<double>(ticks1 - ticks0);

    measure->mColumns.reserve(columnNames.size());
    for (std::string& name : columnNames)
        measure->mColumns.emplace_back(std::move(name));
    for (std::vector<ColumnStats>& bank : measure->mBanks)
        bank = std::vector<ColumnStats>(measure->mColumns.size());

    std::lock_guard<std::mutex> lock(mMutex);
    mMeasures.push_back(measure.get());
    if (mMeasures.size() == 1 && !mReportThread.joinable() && mOn && mReportPeriodMs > 0)
    {
        mStopRequested = false;
        try
        {
            mReportThread = std::thread(&PerfLogger::ReportThreadMain, this);
        }
        catch (const std::system_error& e)
        {
            mMeasures.pop_back(); // the measure dies unregistered once the lock is released
            throw std::system_error(e.code(), "thread constructor failed");
        }
    }

    if (histogramColumn)
    {
        Measure& m = *measure;
        m.mHistogramColumn = static_cast<int32_t>(*histogramColumn);
        m.mHistogramOn = true;
        m.mHistoBars = std::clamp(mHistoBars, 1, kMaxHistoBars);
        m.mHistoRows = std::max(mHistoRows, 1);
        m.mHistoGlyphSet = mHistoGlyphSet;
        m.mHistoMinRatio = mHistoMinRatio;
        m.mHistoMaxRatio = mHistoMaxRatio;
        m.mHistoMinNs = mHistoMinNs;
        m.mHistoMaxNs = mHistoMaxNs;
        // Every range must be non-empty.
        if (m.mHistoMinRatio > m.mHistoMaxRatio)
            std::swap(m.mHistoMinRatio, m.mHistoMaxRatio);
        if (m.mHistoMinRatio == m.mHistoMaxRatio)
            m.mHistoMaxRatio = m.mHistoMinRatio + 1.0f;
        if (m.mHistoMaxNs < m.mHistoMinNs)
            std::swap(m.mHistoMinNs, m.mHistoMaxNs);
        if (m.mHistoMinNs == m.mHistoMaxNs)
        {
            if (m.mHistoMaxNs == std::numeric_limits<int64_t>::max())
                --m.mHistoMinNs;
            else
                ++m.mHistoMaxNs;
        }
        for (std::atomic<uint32_t>& counter : m.mHistogram[mCurrentBank.load()])
            counter.store(0, std::memory_order_relaxed);
    }
    return measure;
}

void PerfLogger::DestroyMeasure(std::unique_ptr<Measure>& measure)
{
    measure.reset();
}

void PerfLogger::Unregister(Measure* measure)
{
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = std::find(mMeasures.begin(), mMeasures.end(), measure);
    if (found != mMeasures.end())
        mMeasures.erase(found);
}

void PerfLogger::AddSample(Measure& measure, size_t column, int64_t durationNs) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    Column& c = measure.mColumns[column];
    if (measure.mOn)
    {
        const int32_t bank = measure.mCurrentBank->load(std::memory_order_acquire);
        ColumnStats& stats = measure.mBanks[bank][column];
        const bool histogram = measure.mHistogramOn && static_cast<size_t>(measure.mHistogramColumn) == column;
        const int32_t bars = measure.mHistoBars;
        size_t bar = 0;
        const int64_t reference = c.mReference.load(relaxed);
        if (reference > 0)
        {
            // A bank that has not been reset since the column became a ratio
            // column still holds duration defaults.
            if (!stats.IsRatio())
                stats.ResetRatio();
            if (durationNs > reference)
                stats.mCount.store(stats.mCount.load(relaxed) + 1, relaxed);
            const double ratio = static_cast<double>(durationNs) / static_cast<double>(reference);
            stats.mTotal.store(std::bit_cast<int64_t>(stats.GetTotalRatio() + ratio), relaxed);
            if (ratio < stats.GetMinimumRatio())
                stats.mMinimum.store(std::bit_cast<int64_t>(ratio), relaxed);
            if (ratio > stats.GetMaximumRatio())
                stats.mMaximum.store(std::bit_cast<int64_t>(ratio), relaxed);
            stats.mRatioCount.store(stats.mRatioCount.load(relaxed) + 1, relaxed);
            if (histogram)
            {
                const double lower = measure.mHistoMinRatio;
                const double upper = measure.mHistoMaxRatio;
                if (ratio < lower)
                    bar = kBelowCounter;
                else if (ratio >= upper)
                    bar = kAtOrAboveCounter;
                else
                    bar = ClampBar((ratio - lower) * bars / (upper - lower), bars);
            }
        }
        else
        {
            if (stats.IsRatio())
                stats.ResetDuration();
            if (durationNs < stats.GetMinimumNs())
                stats.mMinimum.store(durationNs, relaxed);
            if (durationNs > stats.GetMaximumNs())
                stats.mMaximum.store(durationNs, relaxed);
            stats.mTotal.store(stats.GetTotalNs() + durationNs, relaxed);
            stats.mCount.store(stats.mCount.load(relaxed) + 1, relaxed);
            if (histogram)
            {
                const int64_t lower = measure.mHistoMinNs;
                const int64_t upper = measure.mHistoMaxNs;
                if (durationNs < lower)
                    bar = kBelowCounter;
                else if (durationNs >= upper)
                    bar = kAtOrAboveCounter;
                else
                {
                    __extension__ using Wide = __int128;
                    const Wide position =
                        (static_cast<Wide>(durationNs) - lower) * bars / (static_cast<Wide>(upper) - lower);
                    bar = static_cast<size_t>(std::min<Wide>(position, bars - 1));
                }
            }
        }
        if (histogram)
        {
            std::atomic<uint32_t>& counter = measure.mHistogram[bank][bar];
            counter.store(counter.load(relaxed) + 1, relaxed);
        }
    }
    c.mStart = 0;
    c.mAccumulated = 0;
}

// ---------------------------------------------------------------------------
// Logger

PerfLogger::PerfLogger()
{
    std::map<std::string, std::string> fileValues;
    const std::string confPath = FindLogConf();
    if (!confPath.empty())
    {
        std::ifstream in(confPath);
        fileValues = ReadConfFile(in);
    }
    static_cast<PerfLoggerConf&>(*this) =
        PerfLoggerConf::Read([](const char* name) -> const char* { return std::getenv(name); }, fileValues, std::cout);
    ++gLiveInstances;
}

PerfLogger::~PerfLogger()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopRequested = true;
    }
    mStopCondition.notify_all();
    if (mReportThread.joinable())
        mReportThread.join();
    --gLiveInstances;
}

void PerfLogger::Configure(const PerfLoggerConf& conf)
{
    std::lock_guard<std::mutex> lock(mMutex);
    static_cast<PerfLoggerConf&>(*this) = conf;
}

bool PerfLogger::IsReportThreadRunning()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mReportThread.joinable() && !mStopRequested;
}

int32_t PerfLogger::GetLiveInstanceCount() noexcept
{
    return gLiveInstances.load();
}

int32_t PerfLogger::GetLiveReportThreadCount() noexcept
{
    return gLiveReportThreads.load();
}

void PerfLogger::ReportThreadMain()
{
    ++gLiveReportThreads;
    SetCurrentThreadName("PerfLogger");
    while (!mStopRequested)
    {
        ReportOnce(std::cout);
        std::unique_lock<std::mutex> lock(mMutex);
        // Waits for the period; the destructor's stop request ends the wait at once.
        mStopCondition.wait_for(lock, std::chrono::milliseconds(mReportPeriodMs),
                                [this] { return mStopRequested.load(); });
    }
    --gLiveReportThreads;
}

bool PerfLogger::ReportOnce(std::ostream& out)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const int32_t idle = 1 - mCurrentBank.load();
        for (Measure* measure : mMeasures)
        {
            for (size_t i = 0; i < measure->mColumns.size(); ++i)
            {
                if (measure->mColumns[i].mReference.load(std::memory_order_relaxed) > 0)
                    measure->mBanks[idle][i].ResetRatio();
                else
                    measure->mBanks[idle][i].ResetDuration();
            }
            for (std::atomic<uint32_t>& counter : measure->mHistogram[idle])
                counter.store(0, std::memory_order_relaxed);
        }
        mCurrentBank.exchange(idle);
    }

    // Let samples that picked the retired bank just before the switch finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::lock_guard<std::mutex> lock(mMutex);
    const int32_t retired = 1 - mCurrentBank.load();
    size_t width = 0;
    for (Measure* measure : mMeasures)
    {
        std::lock_guard<std::mutex> columnsLock(measure->mMutex);
        for (const Column& column : measure->mColumns)
            width = std::max(width, column.mName.size());
    }

    std::ostringstream text;
    bool printed = false;
    for (Measure* measure : mMeasures)
    {
        std::lock_guard<std::mutex> columnsLock(measure->mMutex);
        bool printedLine = false;
        for (size_t i = 0; i < measure->mColumns.size(); ++i)
        {
            const ColumnStats& stats = measure->mBanks[retired][i];
            if (stats.IsRatio())
            {
                if (stats.GetRatioCount() == 0)
                    continue;
                PrintRatioLine(text, measure->mColumns[i].mName, width, stats, mColors);
            }
            else
            {
                if (stats.GetCount() == 0)
                    continue;
                PrintDurationLine(text, measure->mColumns[i].mName, width, stats, measure->mDisplayUnit);
            }
            printedLine = true;
        }
        const bool printedHistogram = PrintHistogram(text, *measure, retired);
        printed = printed || (measure->mHistogramOn ? printedHistogram : printedLine);
    }
    out << text.str();
    if (printed)
    {
        out << '\n';
        out.flush();
    }
    return printed;
}

// ---------------------------------------------------------------------------
// Report text

std::string PerfLogger::FormatDuration(int64_t ns, int32_t displayUnit)
{
    return std::to_string(ToDisplayUnit(ns, displayUnit)) + UnitName(displayUnit);
}

void PerfLogger::PrintRatioLine(std::ostream& out, const std::string& name, size_t width, const ColumnStats& stats,
                                bool colors)
{
    const double maxPercent = stats.GetMaximumRatio() * 100.0;
    const char* color = "";
    if (colors)
    {
        if (maxPercent >= 100.0)
            color = "\x1b[1;31m";
        else if (maxPercent >= 40.0)
            color = "\x1b[1;33m";
        else if (maxPercent >= 10.0)
            color = "\x1b[1;32m";
    }
    const char* reset = colors ? "\x1b[0m" : "";
    const auto percent = [](double value)
    {
        std::ostringstream text;
        text << std::fixed << std::setprecision(1) << std::setw(4) << value;
        return text.str();
    };
    const uint32_t count = stats.GetRatioCount();
    const double average = count ? stats.GetTotalRatio() * 100.0 / count : 0.0;
    std::ostringstream line;
    line << color << std::left << std::setw(static_cast<int>(width)) << name << std::right << reset
         << "| Avg: " << percent(average) << "%, Min: " << percent(stats.GetMinimumRatio() * 100.0)
         << "%, Max: " << color << percent(maxPercent) << reset << "%. >100%: " << stats.GetCount() << ", N: " << count
         << ".\n";
    out << line.str();
}

void PerfLogger::PrintDurationLine(std::ostream& out, const std::string& name, size_t width, const ColumnStats& stats,
                                   int32_t displayUnit)
{
    const uint32_t count = stats.GetCount();
    const int64_t average = count ? stats.GetTotalNs() / static_cast<int64_t>(count) : 0;
    std::ostringstream line;
    line << std::left << std::setw(static_cast<int>(width)) << name << "| Avg: " << FormatDuration(average, displayUnit)
         << ", Min: " << FormatDuration(stats.GetMinimumNs(), displayUnit)
         << ", Max: " << FormatDuration(stats.GetMaximumNs(), displayUnit) << ", N: " << count << ".\n";
    out << line.str();
}

bool PerfLogger::PrintHistogram(std::ostream& out, const Measure& measure, int32_t bank)
{
    if (!measure.mHistogramOn)
        return false;
    const auto& counters = measure.mHistogram[bank];
    std::array<int64_t, kHistogramCounters> values{};
    int64_t peak = 0;
    for (size_t i = 0; i < kHistogramCounters; ++i)
    {
        values[i] = counters[i].load(std::memory_order_relaxed);
        peak = std::max(peak, values[i]);
    }
    if (peak == 0)
        return false;

    const size_t columnIndex = static_cast<size_t>(measure.mHistogramColumn);
    const std::string& name = measure.mColumns[columnIndex].mName;
    std::ostringstream text;
    if (!name.empty())
        text << name << ":\n";

    const int64_t rows = std::min<int64_t>(measure.mHistoRows, peak);
    const int64_t step = peak / rows;
    const std::vector<std::string>& glyphs = Glyphs(measure.mHistoGlyphSet);
    const int64_t glyphCount = static_cast<int64_t>(glyphs.size());
    const int32_t bars = measure.mHistoBars;

    // Axis labels.
    const bool ratio = measure.mBanks[bank][columnIndex].IsRatio();
    const std::string unitText = ratio ? "%" : UnitName(measure.mDisplayUnit);
    std::vector<std::string> labels; // bars + 1 labels, the last one the upper bound
    for (int32_t j = 0; j <= bars; ++j)
    {
        if (ratio)
        {
            const float lower = measure.mHistoMinRatio;
            const float upper = measure.mHistoMaxRatio;
            const float value =
                j == bars ? upper : lower + (upper - lower) * static_cast<float>(j) / static_cast<float>(bars);
            labels.push_back(RatioLabel(value));
        }
        else
        {
            const int64_t value =
                j == bars ? measure.mHistoMaxNs : Interpolate(measure.mHistoMinNs, measure.mHistoMaxNs, j, bars);
            labels.push_back(std::to_string(ToDisplayUnit(value, measure.mDisplayUnit)));
        }
    }
    const size_t cellWidth = std::max(labels.front().size(), labels.back().size());
    const size_t margin = std::max(unitText.size() + 2, std::to_string(peak).size() + 1);

    const auto cell = [&](int64_t counter, int64_t row)
    {
        const int64_t level = counter - row * step;
        int64_t glyph = 0;
        if (level <= 0)
            glyph = 0;
        else if (level >= step)
            glyph = glyphCount - 1;
        else
        {
            glyph = level * glyphCount / step;
            if (row == 0)
                glyph = std::max<int64_t>(glyph, 1);
        }
        return Repeat(glyphs[static_cast<size_t>(glyph)], cellWidth);
    };

    for (int64_t row = rows - 1; row >= 0; --row)
    {
        text << RightAligned(row == rows - 1 ? std::to_string(peak) + "|" : "|", margin);
        text << cell(values[kBelowCounter], row);
        for (int32_t j = 0; j < bars; ++j)
            text << ' ' << cell(values[static_cast<size_t>(j)], row);
        text << ' ' << cell(values[kAtOrAboveCounter], row) << "|\n";
    }

    text << RightAligned(unitText + " |", margin) << std::string(cellWidth / 2 + 1, ' ');
    for (int32_t j = 0; j < bars; ++j)
        text << Centered(labels[static_cast<size_t>(j)], cellWidth, labels[static_cast<size_t>(j)].size()) << ' ';
    text << Centered(labels.back(), cellWidth, labels.back().size()) << std::string((cellWidth + 1) / 2, ' ') << "|\n";
    out << text.str();
    return true;
}

} // namespace Quorvel
