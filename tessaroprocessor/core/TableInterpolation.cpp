#include "tessaroprocessor/core/TableInterpolation.h"

#include "basictools/Exception.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace Quorvel::dsp
{

namespace
{

// Table files are small; anything larger is not a table file and is refused before it is read into memory.
constexpr std::uintmax_t kMaxTableFileBytes = std::uintmax_t{64} << 20;

// Breakpoints of a region may deviate from exact even spacing by this share of the region's step (float rounding
// of values such as 0.1, 0.2, ...).
constexpr double kSpacingTolerance = 1e-3;

std::vector<float> CopyArray(const float* data, uint32_t count, const char* what)
{
    if (count != 0 && data == nullptr)
    {
        QUORVEL_THROW(std::string("Interpolation table: missing ") + what);
    }
    return count == 0 ? std::vector<float>() : std::vector<float>(data, data + count);
}

// Checks one axis' grid; `axisName` prefixes the messages.
void ValidateAxis(const std::vector<float>& breakpoints, const std::vector<float>& boundaries,
                  const std::string& axisName)
{
    const size_t n = breakpoints.size();
    const size_t m = boundaries.size();
    if (n < 2)
    {
        QUORVEL_THROW(axisName + ": at least 2 breakpoints are needed, got " + std::to_string(n));
    }
    if (m < 2)
    {
        QUORVEL_THROW(axisName + ": at least 2 region boundaries are needed, got " + std::to_string(m));
    }
    for (size_t i = 0; i < n; ++i)
    {
        if (!std::isfinite(breakpoints[i]))
        {
            QUORVEL_THROW(axisName + ": breakpoint " + std::to_string(i) + " is not a finite number");
        }
        if (i > 0 && !(breakpoints[i - 1] < breakpoints[i]))
        {
            QUORVEL_THROW(axisName + ": breakpoints are not strictly increasing at index " + std::to_string(i));
        }
    }
    if (boundaries.front() != breakpoints.front() || boundaries.back() != breakpoints.back())
    {
        QUORVEL_THROW(axisName + ": the first and last region boundaries must be the first and last breakpoints");
    }
    // Every boundary must be one of the breakpoints; walk both lists together. Region b - 1 runs from the
    // breakpoint of boundary b - 1 (index regionStart) to the breakpoint of boundary b (index j).
    size_t j = 0;
    size_t regionStart = 0;
    for (size_t b = 0; b < m; ++b)
    {
        if (b > 0 && !(boundaries[b - 1] < boundaries[b]))
        {
            QUORVEL_THROW(axisName + ": region boundaries are not strictly increasing at index " + std::to_string(b));
        }
        while (j < n && breakpoints[j] < boundaries[b])
        {
            ++j;
        }
        if (j == n || breakpoints[j] != boundaries[b])
        {
            QUORVEL_THROW(axisName + ": region boundary " + std::to_string(b) + " is not a breakpoint");
        }
        if (b > 0)
        {
            const double first = breakpoints[regionStart];
            const double step = static_cast<double>(breakpoints[regionStart + 1]) - first;
            for (size_t i = regionStart + 2; i <= j; ++i)
            {
                const double expected = first + step * static_cast<double>(i - regionStart);
                if (std::fabs(static_cast<double>(breakpoints[i]) - expected) > kSpacingTolerance * step)
                {
                    QUORVEL_THROW(axisName + ": breakpoints of region " + std::to_string(b - 1) +
                                  " are not evenly spaced (index " + std::to_string(i) + ")");
                }
            }
        }
        regionStart = j;
    }
}

uint32_t ReadLittleEndianWord(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

std::string FileError(const std::string& path, const std::string& reason)
{
    return "Table file '" + path + "': " + reason;
}

// Reads every word of a table file. Returns false when the file cannot be opened; throws for a file that is not a
// sequence of finite little-endian floats.
bool ReadTableWords(const std::string& path, std::vector<float>& words)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
    {
        return false;
    }
    if (!std::filesystem::is_regular_file(status))
    {
        QUORVEL_THROW(FileError(path, "not a regular file"));
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
    {
        return false;
    }
    if (size > kMaxTableFileBytes)
    {
        QUORVEL_THROW(FileError(path, "too large for a table file (" + std::to_string(size) + " bytes)"));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
    {
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The file may have shrunk since its size was taken: only what was actually read counts.
    bytes.resize(static_cast<size_t>(file.gcount()));
    if (bytes.size() % 4 != 0)
    {
        QUORVEL_THROW(FileError(path, "size " + std::to_string(bytes.size()) + " is not a multiple of 4 bytes"));
    }
    words.resize(bytes.size() / 4);
    for (size_t i = 0; i < words.size(); ++i)
    {
        const uint32_t bits = ReadLittleEndianWord(bytes.data() + 4 * i);
        std::memcpy(&words[i], &bits, sizeof(float));
        if (!std::isfinite(words[i]))
        {
            QUORVEL_THROW(FileError(path, "word " + std::to_string(i) + " is not a finite number"));
        }
    }
    return true;
}

// Sequential reader over the words of a table file with bounds checks.
class WordCursor
{
public:
    WordCursor(const std::string& path, const std::vector<float>& words) : mPath(path), mWords(words) {}

    size_t Remaining() const { return mWords.size() - mPosition; }

    // A count stored as a float, truncated toward zero; it may not exceed the words left in the file.
    size_t TakeCount(const char* what)
    {
        const float raw = Take(what);
        if (raw < 0.0f)
        {
            QUORVEL_THROW(FileError(mPath, std::string("negative ") + what));
        }
        const double count = std::trunc(static_cast<double>(raw));
        if (count > static_cast<double>(mWords.size()))
        {
            QUORVEL_THROW(
                FileError(mPath, std::string(what) + " " + std::to_string(count) + " exceeds the size of the file"));
        }
        return static_cast<size_t>(count);
    }

    std::vector<float> TakeList(size_t count, const char* what)
    {
        if (count > Remaining())
        {
            QUORVEL_THROW(FileError(mPath, std::string("truncated: ") + what + " need " + std::to_string(count) +
                                               " words, " + std::to_string(Remaining()) + " left"));
        }
        std::vector<float> list(mWords.begin() + static_cast<std::ptrdiff_t>(mPosition),
                                mWords.begin() + static_cast<std::ptrdiff_t>(mPosition + count));
        mPosition += count;
        return list;
    }

private:
    float Take(const char* what)
    {
        if (Remaining() == 0)
        {
            QUORVEL_THROW(FileError(mPath, std::string("truncated header: missing ") + what));
        }
        return mWords[mPosition++];
    }

    const std::string& mPath;
    const std::vector<float>& mWords;
    size_t mPosition = 0;
};

void ValidateValueCount(size_t valueCount, size_t expected, const std::string& where)
{
    if (valueCount != expected)
    {
        QUORVEL_THROW(where + ": " + std::to_string(expected) + " values expected, got " + std::to_string(valueCount));
    }
}

void AppendWord(std::vector<unsigned char>& bytes, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(float));
    for (int shift = 0; shift < 32; shift += 8)
    {
        bytes.push_back(static_cast<unsigned char>((bits >> shift) & 0xFFu));
    }
}

void AppendList(std::vector<unsigned char>& bytes, const std::vector<float>& list)
{
    for (float value : list)
    {
        AppendWord(bytes, value);
    }
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open())
    {
        QUORVEL_THROW("Cannot create table file '" + path + "'");
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
    {
        QUORVEL_THROW("Cannot write table file '" + path + "'");
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// InterpAxis

void InterpAxis::Assign(std::vector<float>&& breakpoints, std::vector<float>&& boundaries, const std::string& axisName)
{
    ValidateAxis(breakpoints, boundaries, axisName);
    mBreakpoints = std::move(breakpoints);
    mBreakpointCount = static_cast<uint32_t>(mBreakpoints.size());
    mBoundaries = std::move(boundaries);
    mBoundaryCount = static_cast<uint32_t>(mBoundaries.size());
    BuildSegments();
}

void InterpAxis::BuildSegments()
{
    mSegments.clear();
    mSegmentStarts.clear();
    mSegments.reserve(mBoundaryCount - 1);
    mSegmentStarts.reserve(mBoundaryCount - 1);
    uint32_t u = 0;
    for (uint32_t r = 0; r + 1 < mBoundaryCount; ++r)
    {
        const float upper = mBoundaries[r + 1];
        uint32_t j = u;
        while (j + 1 < mBreakpointCount && mBreakpoints[j] < upper)
        {
            ++j;
        }
        InterpSegment segment;
        segment.mFirst = mBreakpoints.data() + u;
        segment.mPointCount = j - u + 1;
        segment.mInvStep = segment.mPointCount >= 2 ? 1.0f / (mBreakpoints[u + 1] - mBreakpoints[u]) : 1.0f;
        segment.mOffset = -mBreakpoints[u];
        mSegments.push_back(segment);
        mSegmentStarts.push_back(u);
        u = j;
    }
}

uint32_t InterpAxis::FindCell(float v, float& weight) const noexcept
{
    const float* bp = mBreakpoints.data();
    const float low = bp[0];
    const float high = bp[mBreakpointCount - 1];
    if (!(v > low))
    {
        v = low; // also catches NaN
    }
    else if (v > high)
    {
        v = high;
    }

    // Region: the first whose upper boundary is at or above v; the last region otherwise.
    uint32_t r = 0;
    const uint32_t lastRegion = mBoundaryCount - 2;
    while (r < lastRegion && v > mBoundaries[r + 1])
    {
        ++r;
    }
    const InterpSegment& segment = mSegments[r];
    const uint32_t start = mSegmentStarts[r];
    const int32_t lastCell = static_cast<int32_t>(segment.mPointCount) - 2;

    int32_t local = static_cast<int32_t>(std::floor((v + segment.mOffset) * segment.mInvStep));
    // On the region's last point (or past it through rounding) the cell is the region's last one.
    local = local < 0 ? 0 : (local > lastCell ? lastCell : local);
    uint32_t k = start + static_cast<uint32_t>(local);
    // The floor can land one cell off when float rounding of a node meets the spacing; step to the cell holding v.
    if (v < bp[k] && local > 0)
    {
        --k;
    }
    else if (v > bp[k + 1] && local < lastCell)
    {
        ++k;
    }
    weight = (v - bp[k]) / (bp[k + 1] - bp[k]);
    return k;
}

// ---------------------------------------------------------------------------------------------------------------------
// InterpND

InterpND<float, 1>::InterpND(const float* breakpoints, uint32_t breakpointCount, const float* boundaries,
                             uint32_t boundaryCount)
{
    mAxis.Assign(CopyArray(breakpoints, breakpointCount, "breakpoints"),
                 CopyArray(boundaries, boundaryCount, "boundaries"), "Interpolation table axis");
}

bool InterpND<float, 1>::Load(const std::string& path)
{
    std::vector<float> words;
    if (!ReadTableWords(path, words))
    {
        return false;
    }
    WordCursor cursor(path, words);
    const size_t n = cursor.TakeCount("breakpoint count");
    const size_t m = cursor.TakeCount("boundary count");
    std::vector<float> breakpoints = cursor.TakeList(n, "breakpoints");
    std::vector<float> boundaries = cursor.TakeList(m, "boundaries");
    std::vector<float> values = cursor.TakeList(cursor.Remaining(), "values");
    ValidateAxis(breakpoints, boundaries, FileError(path, "axis"));
    ValidateValueCount(values.size(), n, FileError(path, "values"));

    mAxis.Assign(std::move(breakpoints), std::move(boundaries), path);
    mValues = std::move(values);
    return true;
}

InterpND<float, 2>::InterpND(const float* breakpoints0, const float* breakpoints1,
                             std::pair<uint32_t, uint32_t> breakpointCounts, const float* boundaries0,
                             const float* boundaries1, std::pair<uint32_t, uint32_t> boundaryCounts)
{
    mAxes[0].Assign(CopyArray(breakpoints0, breakpointCounts.first, "axis 0 breakpoints"),
                    CopyArray(boundaries0, boundaryCounts.first, "axis 0 boundaries"), "Interpolation table axis 0");
    mAxes[1].Assign(CopyArray(breakpoints1, breakpointCounts.second, "axis 1 breakpoints"),
                    CopyArray(boundaries1, boundaryCounts.second, "axis 1 boundaries"), "Interpolation table axis 1");
}

bool InterpND<float, 2>::Load(const std::string& path)
{
    std::vector<float> words;
    if (!ReadTableWords(path, words))
    {
        return false;
    }
    WordCursor cursor(path, words);
    const size_t n0 = cursor.TakeCount("axis 0 breakpoint count");
    const size_t n1 = cursor.TakeCount("axis 1 breakpoint count");
    const size_t m0 = cursor.TakeCount("axis 0 boundary count");
    const size_t m1 = cursor.TakeCount("axis 1 boundary count");
    std::vector<float> bp0 = cursor.TakeList(n0, "axis 0 breakpoints");
    std::vector<float> bd0 = cursor.TakeList(m0, "axis 0 boundaries");
    std::vector<float> bp1 = cursor.TakeList(n1, "axis 1 breakpoints");
    std::vector<float> bd1 = cursor.TakeList(m1, "axis 1 boundaries");
    std::vector<float> values = cursor.TakeList(cursor.Remaining(), "values");
    ValidateAxis(bp0, bd0, FileError(path, "axis 0"));
    ValidateAxis(bp1, bd1, FileError(path, "axis 1"));
    // Both counts are bounded by the file size, so the product cannot overflow.
    ValidateValueCount(values.size(), n0 * n1, FileError(path, "values"));

    mAxes[0].Assign(std::move(bp0), std::move(bd0), path);
    mAxes[1].Assign(std::move(bp1), std::move(bd1), path);
    mValues = std::move(values);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------------
// Linear interpolators

LinInterp1D<float>::LinInterp1D(const float* breakpoints, uint32_t breakpointCount, const float* values,
                                const float* boundaries, uint32_t boundaryCount)
    : InterpND<float, 1>(breakpoints, breakpointCount, boundaries, boundaryCount)
{
    mValues = CopyArray(values, breakpointCount, "values");
}

float LinInterp1D<float>::Evaluate(float x) const noexcept
{
    if (mValues.empty())
    {
        return 0.0f;
    }
    float t = 0.0f;
    const uint32_t k = mAxis.FindCell(x, t);
    const float v0 = mValues[k];
    return v0 + (mValues[k + 1] - v0) * t;
}

LinInterp2D<float>::LinInterp2D(const float* breakpoints0, const float* breakpoints1,
                                std::pair<uint32_t, uint32_t> breakpointCounts, const float* values,
                                std::pair<uint32_t, uint32_t> boundaryCounts, const float* boundaries0,
                                const float* boundaries1)
    : InterpND<float, 2>(breakpoints0, breakpoints1, breakpointCounts, boundaries0, boundaries1, boundaryCounts)
{
    const uint64_t count = uint64_t{breakpointCounts.first} * breakpointCounts.second;
    if (values == nullptr)
    {
        QUORVEL_THROW("Interpolation table: missing values");
    }
    mValues.assign(values, values + count);
}

float LinInterp2D<float>::Evaluate(float x, float y) const noexcept
{
    if (mValues.empty())
    {
        return 0.0f;
    }
    float tx = 0.0f;
    float ty = 0.0f;
    const uint32_t i = mAxes[0].FindCell(x, tx);
    const uint32_t j = mAxes[1].FindCell(y, ty);
    const size_t columns = mAxes[1].GetBreakpointCount();
    const float* row0 = mValues.data() + static_cast<size_t>(i) * columns;
    const float* row1 = row0 + columns;
    const float r0 = row0[j] + (row0[j + 1] - row0[j]) * ty;
    const float r1 = row1[j] + (row1[j + 1] - row1[j]) * ty;
    return r0 + (r1 - r0) * tx;
}

// ---------------------------------------------------------------------------------------------------------------------
// Table files

void WriteInterpTableFile(const std::string& path, const InterpND<float, 1>& table)
{
    const InterpAxis& axis = table.GetAxis();
    std::vector<unsigned char> bytes;
    AppendWord(bytes, static_cast<float>(axis.GetBreakpointCount()));
    AppendWord(bytes, static_cast<float>(axis.GetBoundaryCount()));
    AppendList(bytes, axis.GetBreakpoints());
    AppendList(bytes, axis.GetBoundaries());
    AppendList(bytes, table.GetValues());
    WriteBytes(path, bytes);
}

void WriteInterpTableFile(const std::string& path, const InterpND<float, 2>& table)
{
    const InterpAxis& axis0 = table.GetAxis(0);
    const InterpAxis& axis1 = table.GetAxis(1);
    std::vector<unsigned char> bytes;
    AppendWord(bytes, static_cast<float>(axis0.GetBreakpointCount()));
    AppendWord(bytes, static_cast<float>(axis1.GetBreakpointCount()));
    AppendWord(bytes, static_cast<float>(axis0.GetBoundaryCount()));
    AppendWord(bytes, static_cast<float>(axis1.GetBoundaryCount()));
    AppendList(bytes, axis0.GetBreakpoints());
    AppendList(bytes, axis0.GetBoundaries());
    AppendList(bytes, axis1.GetBreakpoints());
    AppendList(bytes, axis1.GetBoundaries());
    AppendList(bytes, table.GetValues());
    WriteBytes(path, bytes);
}

} // namespace Quorvel::dsp
