#pragma once

#include "tessaroprocessor/core/ModuleParam.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The breakpoint-curve math shared by the function generators of the modulator slots and the MIDI remap curve tools:
// the point record, the two segment shapes, the evaluation of a point list at a position, the output transform, and
// the reader of the breakpoint data blocks the plug-in's curve editors send.
namespace Quorvel::dsp
{

// One breakpoint, stored exactly as the data blocks carry it.
struct FunctionPoint
{
    // Position in the cycle, 0 to 1.
    float x = 0.0f;
    // Value, 0 to 1 (unipolar).
    float y = 0.0f;
    // Normalized curvature of the segment that starts at this point, 0 to 1; 0.5 is straight.
    float curve = 0.5f;
};
static_assert(sizeof(FunctionPoint) == 12, "FunctionPoint is the 12-byte record of the breakpoint data blocks");

// The most points a breakpoint list holds (what the curve editors can draw). Lists are reserved to it, so that
// replacing a list on the audio thread never allocates.
inline constexpr uint32_t kMaxFunctionPoints = 72;

// Tension magnitudes below this are drawn as straight lines.
inline constexpr float kStraightTensionLimit = 0.0001f;

// The exponential segment from (x0, y0) to (x1, y1) at x with curvature a (-1000..1000): negative values move fast at
// the start of the segment, positive ones slowly; -1000 jumps at the start and 1000 at the end. A zero-width segment
// gives the mean of its ends. The result stays between y0 and y1.
float InterpolateExponentialSegment(float x0, float y0, float x1, float y1, float x, float a) noexcept;

// The power-cosine S-curve (tension mode 1) at the relative position u (0..1) with tension t (-1000..1000): 0 at
// u = 0, 1 at u = 1; tension 0 is the plain half-cosine, larger tensions delay the rise (positive) or advance it
// (negative). Uses a rational cosine approximation.
float PowerCosineSegment(float u, float t) noexcept;

// (N / D) approximation of cos(w) for w in [0, pi].
float RationalCosine(float w) noexcept;

// A breakpoint list's value at a position, before the output transform, with the feedback the editors show.
struct SBreakpointValue
{
    // The curve value (0..1 for a well-formed list).
    float mValue = 0.0f;
    // Position inside the current segment, 0..1.
    float mPositionInSegment = 0.0f;
    // Index of the point after the position (1-based count of the points passed; the point count on the segment that
    // wraps from the last point to the first).
    float mNextPoint = 0.0f;
    // False for an empty list: no value, the feedback is not to be written.
    bool mHasFeedback = false;
};

// Evaluates `count` points at position p. `startOverride` replaces the start value of the segment unless it is -1;
// `tensionMode` 0 is the exponential family, 1 the power-cosine family, any other mode gives 0; `tension` converts a
// point's normalized curve to its tension through its mapping (the "Tension1" parameter of the owner). The lookup
// assumes ascending x; a position outside 0..1 looks up with p and interpolates with p clamped to 0..1.
SBreakpointValue EvaluateBreakpoints(const FunctionPoint* points, uint32_t count, float p, float startOverride,
                                     uint32_t tensionMode, const ModuleParam& tension) noexcept;

// The output transform: bipolar (2v - 1) x scale, or unipolar v x scale, where a negative scale gives |scale| x (1 -
// v).
inline float TransformBreakpointOutput(float v, bool bipolar, float scale) noexcept
{
    if (bipolar)
    {
        return (2.0f * v - 1.0f) * scale;
    }
    const float out = v * scale;
    return scale < 0.0f ? out - scale : out;
}

// Outcome of reading a breakpoint data block.
enum class EBreakpointBlockResult : uint32_t
{
    eAccepted = 0,
    // No data, fewer than 4 bytes, or fewer bytes than the count announces.
    eTooShort,
    // The count is above the list's capacity.
    eTooManyPoints,
    // A coordinate or curve is NaN or infinite.
    eNotFinite,
};

// Reads a breakpoint data block: little-endian unsigned 32-bit count N, then N points of three 32-bit floats (x, y,
// curve); bytes after the last point are ignored. A block that is too short, announces more than `capacity` points or
// holds a non-finite value is rejected and `points` is left as it was. An accepted block replaces `points` (x and y
// limited to 0..1, the curve kept as sent, then ordered by x keeping the order of equal x). Allocates nothing when
// `points` has room for the count.
EBreakpointBlockResult ReadBreakpointBlock(const void* data, size_t size, uint32_t capacity,
                                           std::vector<FunctionPoint>& points);

} // namespace Quorvel::dsp
