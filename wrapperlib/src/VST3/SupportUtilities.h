#pragma once

// Small facilities shared by the controller and the editor: the short decimal text of numbers shown to the user,
// the number text of a parameter value, and scope timing probes that log their duration (and report it to the
// performance recorder).

#include "basictools/Log.h"
#include "basictools/math/mapping/ValueMapping.h"
#include "wrapperlib/src/QuorvelProcessor/ProcessorHandler.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Number text with `precision` decimals (0..9); a negative precision chooses the decimals from the magnitude.
// Rounds halves away from zero and never shows "-0".
std::string FloatToString(int32_t precision, float value);

namespace Quorvel
{

// The number a parameter's value text shows for normalised value `value`: the item index of a discrete parameter
// (`itemCount` items), else the mapped value; formatted with the mapping's precision.
std::string ParamValueNumberText(bool discrete, size_t itemCount, const MappingTools::ValueMapping& mapping,
                                 float value);

// Logs "name : elapsed unit" in its category and level when it goes out of scope.
class CTiming
{
public:
    CTiming(std::string name, std::string category, int32_t level, bool inMilliseconds);
    virtual ~CTiming();
    CTiming(const CTiming&) = delete;
    CTiming& operator=(const CTiming&) = delete;

    // "ms" or "micros".
    virtual std::string GetUnit() const;

protected:
    static int64_t Now();
    int64_t Elapsed() const;

    std::string mName;
    std::string mCategory;
    int32_t mLevel;
    bool mInMilliseconds;
    int64_t mStart = 0;
    int64_t mStop = 0;
};

namespace JuceQuorvelLib::Performance
{
using IPerformanceManager = Quorvel::Performance::IPerformanceManager;

// A millisecond probe in the category "timing" that also reports its measure to the performance recorder.
class ScopedTimer : public CTiming
{
public:
    ScopedTimer(const char* name, IPerformanceManager* performanceManager, int32_t level);
    ~ScopedTimer() override;

private:
    IPerformanceManager* mPerformanceManager;
};
} // namespace JuceQuorvelLib::Performance

} // namespace Quorvel
