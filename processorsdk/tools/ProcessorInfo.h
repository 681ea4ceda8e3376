#pragma once

#include "processorsdk/tools/ProcessorDefines.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The processor's description record. The engine keeps one Info_V6 per processor; the host reads it through
// IProcessor::GetInfo (a view of the fields, for every interface version) and IProcessor::GetInfoV6 (the record, for
// versions 6 and above) and keeps its own Info_V6 copy.
//
// Each version's layout is a prefix of the next one:
//   version 3: mParameterNumber ... mVersion (six 32-bit words)
//   version 4: + mSideChainNumber
//   version 5: + mHasMidiOutput
//   version 6: + mMidiOutputPortNumber, mMinSampleRate, mMaxSampleRate
// Only the fields of the layout of the processor's own mVersion are valid.

namespace Quorvel::Processor
{

// Plain (non-polymorphic) copies of the version 3, 4 and 5 layouts. They are also the view that GetInfo hands out:
// their offsets equal the offsets in Info_V6 counted from mParameterNumber.
struct QUORVEL_PROCESSOR_MAY_ALIAS SInfoFields_V3
{
    uint32_t mParameterNumber = 0;      // parameter ids the processor answers for
    uint32_t mOutputNumber = 0;         // audio output channels
    uint32_t mInputNumber = 0;          // audio input channels
    uint32_t mFeedbackStreamNumber = 0; // feedback stream buffers the host provides
    uint32_t mBlockSize = 0;            // engine block length at 44100 Hz
    uint32_t mVersion = 0;              // interface version
};

struct QUORVEL_PROCESSOR_MAY_ALIAS SInfoFields_V4
{
    uint32_t mParameterNumber = 0;
    uint32_t mOutputNumber = 0;
    uint32_t mInputNumber = 0;
    uint32_t mFeedbackStreamNumber = 0;
    uint32_t mBlockSize = 0;
    uint32_t mVersion = 0;
    uint32_t mSideChainNumber = 0; // side-chain input channels
};

struct QUORVEL_PROCESSOR_MAY_ALIAS SInfoFields_V5
{
    uint32_t mParameterNumber = 0;
    uint32_t mOutputNumber = 0;
    uint32_t mInputNumber = 0;
    uint32_t mFeedbackStreamNumber = 0;
    uint32_t mBlockSize = 0;
    uint32_t mVersion = 0;
    uint32_t mSideChainNumber = 0;
    uint8_t mHasMidiOutput = 0; // 1 when the processor produces MIDI output
};

// The polymorphic record chain. Its virtual table has two slots: 0 destructor, 1 deleting destructor. Each level
// derives from the previous one; the fields of a level follow those of its base directly (mHasMidiOutput sits in the
// tail padding of Info_V4), which the checks below pin.
class Info
{
public:
    virtual ~Info() = default;

    uint32_t mParameterNumber = 0;
    uint32_t mOutputNumber = 0;
    uint32_t mInputNumber = 0;
    uint32_t mFeedbackStreamNumber = 0;
    uint32_t mBlockSize = 0;
    uint32_t mVersion = 0;
};

class Info_V2 : public Info
{
};

class Info_V3 : public Info_V2
{
};

class Info_V4 : public Info_V3
{
public:
    uint32_t mSideChainNumber = 0;
};

class Info_V5 : public Info_V4
{
public:
    uint8_t mHasMidiOutput = 0;
};

// Default sample-rate range of a description (also what the host assumes for engines older than version 9).
inline constexpr float kDefaultMinSampleRate = 44100.0f;
inline constexpr float kDefaultMaxSampleRate = 384000.0f;

class Info_V6 : public Info_V5
{
public:
    uint32_t mMidiOutputPortNumber = 0; // separate MIDI output ports
    float mMinSampleRate = kDefaultMinSampleRate;
    float mMaxSampleRate = kDefaultMaxSampleRate;
};

// --- Layout ---------------------------------------------------------------------------------------------------------

static_assert(std::is_standard_layout_v<SInfoFields_V3> && sizeof(SInfoFields_V3) == 24);
static_assert(offsetof(SInfoFields_V3, mVersion) == 20);
static_assert(std::is_standard_layout_v<SInfoFields_V4> && sizeof(SInfoFields_V4) == 28);
static_assert(offsetof(SInfoFields_V4, mSideChainNumber) == 24);
static_assert(std::is_standard_layout_v<SInfoFields_V5> && sizeof(SInfoFields_V5) == 32);
static_assert(offsetof(SInfoFields_V5, mSideChainNumber) == 24);
static_assert(offsetof(SInfoFields_V5, mHasMidiOutput) == 28);

static_assert(sizeof(Info) == 32);
static_assert(sizeof(Info_V3) == 32);
static_assert(sizeof(Info_V4) == 40);
static_assert(sizeof(Info_V5) == 40);
static_assert(sizeof(Info_V6) == 56);

QUORVEL_PROCESSOR_BEGIN_LAYOUT_CHECKS
// Offsets in the object (the virtual table pointer takes bytes 0-7); GetInfo points at byte 8.
static_assert(offsetof(Info_V6, mParameterNumber) == 8);
static_assert(offsetof(Info_V6, mOutputNumber) == 12);
static_assert(offsetof(Info_V6, mInputNumber) == 16);
static_assert(offsetof(Info_V6, mFeedbackStreamNumber) == 20);
static_assert(offsetof(Info_V6, mBlockSize) == 24);
static_assert(offsetof(Info_V6, mVersion) == 28);
static_assert(offsetof(Info_V6, mSideChainNumber) == 32);
static_assert(offsetof(Info_V6, mHasMidiOutput) == 36);
static_assert(offsetof(Info_V6, mMidiOutputPortNumber) == 40);
static_assert(offsetof(Info_V6, mMinSampleRate) == 44);
static_assert(offsetof(Info_V6, mMaxSampleRate) == 48);
// The GetInfo view matches the record from mParameterNumber on.
static_assert(offsetof(Info_V6, mVersion) - offsetof(Info_V6, mParameterNumber) == offsetof(SInfoFields_V5, mVersion));
static_assert(offsetof(Info_V6, mSideChainNumber) - offsetof(Info_V6, mParameterNumber) ==
              offsetof(SInfoFields_V5, mSideChainNumber));
static_assert(offsetof(Info_V6, mHasMidiOutput) - offsetof(Info_V6, mParameterNumber) ==
              offsetof(SInfoFields_V5, mHasMidiOutput));
QUORVEL_PROCESSOR_END_LAYOUT_CHECKS

} // namespace Quorvel::Processor
