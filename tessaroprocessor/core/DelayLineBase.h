#pragma once

#include "tessaroprocessor/core/CommitOnWriteBuffer.h"

#include <cstdint>
#include <type_traits>

namespace Quorvel::dsp
{

// Ring buffer under the engine's delays: it keeps the most recent samples of one signal (T = float or double) or of
// four parallel lanes (a four-lane float vector) and reads them back at integer or fractional delays.
//
// A clear does not touch the storage: it marks the whole ring as unwritten, and reads from unwritten positions return
// mEmptyValue until the write head has passed over them, so a reset costs O(1) however long the line is.
//
// The newest sample has delay 1. The fractional reads use the four taps at delays d - 1, d, d + 1 and d + 2 and
// interpolate between delay d (t = 0) and delay d + 1 (t = 1); d should lie in 2..N-2 so that all four taps are
// samples of the ring. Any delay is reduced into the ring, so no read leaves the storage.
//
// T needs T + T, T - T and T * S (S = T for arithmetic types, float otherwise). Audio thread only; only Allocate
// allocates.
template <typename T>
class DelayLineBase
{
public:
    using Scalar = std::conditional_t<std::is_arithmetic_v<T>, T, float>;

    DelayLineBase() = default;
    DelayLineBase(const DelayLineBase& other)
        : mStorage(other.mStorage), mData(mStorage.data()), mAllocated(other.mAllocated), mSize(other.mSize),
          mWritePos(other.mWritePos), mState(other.mState), mUnwrittenBegin(other.mUnwrittenBegin),
          mUnwrittenEnd(other.mUnwrittenEnd), mEmptyValue(other.mEmptyValue)
    {
    }
    DelayLineBase& operator=(const DelayLineBase& other)
    {
        if (this != &other)
        {
            mStorage = other.mStorage;
            mData = mStorage.data();
            mAllocated = other.mAllocated;
            mSize = other.mSize;
            mWritePos = other.mWritePos;
            mState = other.mState;
            mUnwrittenBegin = other.mUnwrittenBegin;
            mUnwrittenEnd = other.mUnwrittenEnd;
            mEmptyValue = other.mEmptyValue;
        }
        return *this;
    }
    virtual ~DelayLineBase() = default;

    // Sizes the ring to `size` elements (all zero), the write head at 0 and every position unwritten. Owners make
    // the ring a few samples longer than their longest delay so that all four taps of a read stay inside it. A long
    // ring costs memory only as far as it is written (CommitOnWriteBuffer): a clear never touches the storage and
    // reads of unwritten positions never reach it, so the line of an effect that does not run stays uncommitted.
    void Allocate(uint32_t size)
    {
        mStorage.AssignZeros(size);
        mData = mStorage.data();
        mSize = size;
        mWritePos = 0;
        mUnwrittenBegin = 0;
        mUnwrittenEnd = static_cast<int32_t>(size);
        mAllocated = true;
    }

    // Marks the whole ring unwritten in constant time; the storage keeps its old contents.
    void Clear() noexcept
    {
        mWritePos = 0;
        mUnwrittenBegin = 0;
        mUnwrittenEnd = static_cast<int32_t>(mSize);
        mEmptyValue = T{};
        mAllocated = false;
    }

    // Stores x at the write head and advances it.
    void Write(const T& x) noexcept
    {
        if (mSize == 0)
        {
            return;
        }
        mData[mWritePos] = x;
        const int32_t pos = static_cast<int32_t>(mWritePos);
        if (mUnwrittenBegin == pos && pos < mUnwrittenEnd)
        {
            mUnwrittenBegin = pos + 1;
        }
        ++mWritePos;
        if (mWritePos >= mSize)
        {
            mWritePos = 0;
        }
    }

    // The sample written `delay` writes ago (delay 1 is the newest), or the empty value when that position has not
    // been written since the last clear.
    T Read(int32_t delay) const noexcept { return At(PositionOf(delay)); }

    // Value at delay d + t by 4-point, third-order (Catmull-Rom) interpolation.
    T ReadCubic(int32_t d, Scalar t) const noexcept
    {
        const T y0 = Read(d - 1);
        const T y1 = Read(d);
        const T y2 = Read(d + 1);
        const T y3 = Read(d + 2);
        const T c1 = (y2 - y0) * Scalar(0.5);
        const T c2 = y0 - y1 * Scalar(2.5) + y2 * Scalar(2) - y3 * Scalar(0.5);
        const T c3 = (y3 - y0) * Scalar(0.5) + (y1 - y2) * Scalar(1.5);
        return y1 + (c1 + (c2 + c3 * t) * t) * t;
    }

    // Value at delay d + t by 4-point, fifth-order interpolation: besides the values and slopes of the cubic it also
    // matches the second derivatives at both ends, so consecutive intervals join with a continuous second
    // derivative.
    T ReadQuintic(int32_t d, Scalar t) const noexcept
    {
        const T y0 = Read(d - 1);
        const T y1 = Read(d);
        const T y2 = Read(d + 1);
        const T y3 = Read(d + 2);
        const T diff = y2 - y1;
        const T c1 = (y2 - y0) * Scalar(0.5);
        const T c2 = (y0 + y2) * Scalar(0.5) - y1;
        const T c3 = diff * Scalar(4.5) - (y3 - y0) * Scalar(1.5);
        const T c4 = (y3 - y0) * Scalar(2.5) - diff * Scalar(7.5);
        const T c5 = diff * Scalar(3) + y0 - y3;
        return y1 + (c1 + (c2 + (c3 + (c4 + c5 * t) * t) * t) * t) * t;
    }

    uint32_t GetSize() const noexcept { return mSize; }
    uint32_t GetWritePosition() const noexcept { return mWritePos; }
    // True when nothing is left unwritten since the last clear.
    bool IsFullyWritten() const noexcept { return mUnwrittenBegin >= mUnwrittenEnd; }

    // Position of the sample at delay m: (mWritePos + N - m) reduced into 0..N-1.
    uint32_t PositionOf(int32_t delay) const noexcept
    {
        const int64_t n = mSize > 0 ? static_cast<int64_t>(mSize) : 1;
        int64_t p = (static_cast<int64_t>(mWritePos) + n - static_cast<int64_t>(delay)) % n;
        if (p < 0)
        {
            p += n;
        }
        return static_cast<uint32_t>(p);
    }

    // The element at a position, or the empty value for an unwritten one.
    T At(uint32_t position) const noexcept
    {
        const int32_t p = static_cast<int32_t>(position);
        if (mSize == 0 || (mUnwrittenBegin <= p && p < mUnwrittenEnd))
        {
            return mEmptyValue;
        }
        return mData[position];
    }

    // The storage owning the memory (over-aligned element types are allocated with their alignment).
    CommitOnWriteBuffer<T> mStorage;
    // The storage's first element.
    T* mData = nullptr;
    // Set when the owner (re)allocates the storage, cleared by a clear.
    bool mAllocated = false;
    // Ring length N in elements.
    uint32_t mSize = 0;
    // Position of the next write, 0..N-1.
    uint32_t mWritePos = 0;
    // Spare state free for the owner, cleared by the owner together with mWritePos.
    T mState{};
    // Range [begin, end) of positions not written since the last clear.
    int32_t mUnwrittenBegin = 0;
    int32_t mUnwrittenEnd = 0;
    // Value read from unwritten positions (0 after a clear).
    T mEmptyValue{};
};

} // namespace Quorvel::dsp
