// The synthesizer's block render: note and expression input, envelopes, modulation, glide and pitch, vibrato, the
// engines and the filter, the effect-slot voice hooks, the effects bus, the main effects rack, the output stage and
// the editor feedback, in that order. Audio thread only; nothing here allocates, locks, throws or logs.

#include "tessaroprocessor/core/Tessaro.h"
#include "tessaroprocessor/core/TessaroIdMap.h"
#include "tessaroprocessor/subprocessor/SubProcessorDestinations.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace Quorvel::dsp
{

namespace
{

using namespace TessaroParam;

// Matrix sources.
constexpr uint32_t kSourcePitchEnvelope = 0;
constexpr uint32_t kSourceAmpEnvelope = 1;
constexpr uint32_t kSourceModEnvelope = 2;
constexpr uint32_t kFirstSlotSource = 13;
constexpr uint32_t kSlotSourceCount = 6;
// The sources the per-block update writes before the render: the modulation wheel and the four macros.
constexpr uint64_t kEarlyRefreshSources =
    (uint64_t{1} << 3) | (uint64_t{1} << 9) | (uint64_t{1} << 10) | (uint64_t{1} << 11) | (uint64_t{1} << 12);

// Scratch buffers the render reads or writes besides the channel tables (the roles fixed by the set-up).
constexpr uint32_t kScratchVoiceOut0 = 9;
constexpr uint32_t kScratchEngineOut0 = 11;
constexpr uint32_t kScratchPeakMeterIn0 = 19;

// Locals of the children.
constexpr uint32_t kEngineVibrato = 133;
constexpr uint32_t kFilterKeyTrackMultiplier = 6 + 195;
constexpr uint32_t kTextureKeyTrackMultiplier = 129;
constexpr uint32_t kPeakMeterOutputPeak = 24;
constexpr uint32_t kMainRackFxEnable = 9974;
// The main effects rack's auxiliary channel that receives the engine's seventh output.
constexpr uint32_t kEngineAuxChannel = 106;

// Event records.
bool IsNoteStatus(uint8_t status) noexcept
{
    return (status & 0xE0) == 0x80;
}

bool IsNoteOn(const SMidiEvent& event) noexcept
{
    return (event.mStatus & 0xF0) == 0x90 && event.mData2 != 0;
}

// One step of a slew-rate smoother; true when its value moved.
bool Step(SmootherSRL& smoother) noexcept
{
    if (smoother.mCurrent == smoother.mTarget)
    {
        return false;
    }
    const float before = smoother.mCurrent;
    smoother.Process();
    return smoother.mCurrent != before;
}

uint8_t ToByte(float value) noexcept
{
    return static_cast<uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f);
}

// The bit-pattern approximation of log2 for a positive value.
float FastLog2(float v) noexcept
{
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const float m = std::bit_cast<float>((bits & 0x7FFFFFu) | 0x3F000000u);
    return static_cast<float>(bits) * 1.1920929e-7f - 124.22552f - 1.4980303f * m - 1.72588f / (0.35208872f + m);
}

// Visualiser position of a frequency multiple and level of an amplitude (1 at 0 dB, 0 at -70 dB).
float VisualiserPosition(float multiple) noexcept
{
    return multiple > 0.0f ? FastLog2(multiple) * 0.21623074f - 0.1f : 0.0f;
}

float VisualiserLevel(float amplitude, float minimum) noexcept
{
    return FastLog2(std::clamp(amplitude, minimum, 1.0f)) * 0.08600858f + 1.0f;
}

// The level of an effect slot: "SendLevel" while its running type can send and its routing is the send, "Dry_Wet"
// otherwise.
template <typename Slot>
float SlotLevel(Slot& slot) noexcept
{
    const uint32_t type = slot.ResolveAlternative();
    const bool send = slot.IsSendCapable(type) && slot.IsRoutingSend();
    return slot.GetOwnParameter(send ? Slot::eSendLevel : Slot::eDryWet).GetNormalizedValue();
}

template <typename Engine>
float TranspositionOf(Engine& engine) noexcept
{
    return engine.GetTransposition();
}

template <typename Rack>
void ApplyVoiceHooksOf(Rack& rack, bool firstKey, bool superUnison)
{
    rack.ApplyVoiceHooks(firstKey, superUnison);
}

} // namespace

// ---- Helpers --------------------------------------------------------------------------------------------------------

template <typename Child, size_t NumIn, size_t NumOut>
bool Tessaro::Drive(Child& child, const ModuleBlock& block, std::array<float*, NumIn>& inputs,
                    std::array<float*, NumOut>& outputs, uint32_t numInputs, uint32_t numOutputs)
{
    return RunModuleBlock(child, block.ForChild(inputs.data(), numInputs, outputs.data(), numOutputs));
}

void Tessaro::ApplyCleanSubHighPass(const ModuleBlock& block, float* left, float* right, bool afterEnvelope) noexcept
{
    if (left == nullptr || right == nullptr)
    {
        return;
    }
    CleanSubHighPass::SMixInputs mix;
    mix.mSubLeft = mScratchBuffers[kScratchEngineOut0 + 2];
    mix.mSubRight = mScratchBuffers[kScratchEngineOut0 + 3];
    mix.mGain = mCleanSubGainBuffer;
    mix.mAmplitude = mAmpEnvChannels.mOutputs[0];
    mCleanSubHighPass.Process(left, right, std::min(block.mNumFrames, mScratchLength), mix, afterEnvelope);
}

// ---- Stage 7: note input --------------------------------------------------------------------------------------------

void Tessaro::CountNotesForEffectSlots(const ModuleBlock& block) noexcept
{
    const bool wasZero = mNoteCount == 0;
    if (block.mMidiIn != nullptr)
    {
        const uint32_t count = std::min(block.mMidiIn->mCount, kMidiEventListCapacity);
        for (uint32_t k = 0; k < count; ++k)
        {
            const SMidiEvent& event = block.mMidiIn->mEvents[k];
            if (!IsNoteStatus(event.mStatus))
            {
                continue;
            }
            if (IsNoteOn(event))
            {
                ++mNoteCount;
            }
            else if (mNoteCount > 0)
            {
                --mNoteCount;
            }
        }
    }
    mFirstKeyInBlock = wasZero && mNoteCount != 0;
}

void Tessaro::RenderNoteInput(const ModuleBlock& block)
{
    const SMidiEventList* in = block.mMidiIn;
    const uint32_t count = in != nullptr ? std::min(in->mCount, kMidiEventListCapacity) : 0;

    // Polyphonic pressure (MPE off): each voice of the note ramps to the value in the smoothers' time.
    if (!mMpeOn)
    {
        for (uint32_t k = 0; k < count; ++k)
        {
            const SMidiEvent& event = in->mEvents[k];
            if ((event.mStatus & 0xF0) != 0xA0)
            {
                continue;
            }
            mGlobalAftertouchPending = false;
            const float value = static_cast<float>(event.mData2) * 0.007874016f;
            FixedCapacityList<uint8_t, kVoiceTableSize> voices;
            CollectVoicesForNote(event.mData1, event.mStatus & 0x0F, voices);
            for (const uint8_t v : voices)
            {
                if (v < mChannelPressureSmoothers.size())
                {
                    mChannelPressureSmoothers[v].SetTargetWithFixedTime(value);
                }
            }
        }
    }

    mKeyHeldAtBlockStart = IsAnyKeyHeld();
    BeginBlock();

    for (uint32_t k = 0; k < count; ++k)
    {
        const SMidiEvent& event = in->mEvents[k];
        if ((event.mType == 1 || event.mType == 2) && IsNoteStatus(event.mStatus))
        {
            ReceiveNoteEvent(event.mStatus, event.mData1, event.mData2);
        }
        else if (IsControlChange(event, kControlAllNotesOff))
        {
            // In event order, so that a note played after it in the same block sounds.
            ReleaseAllKeys();
        }
    }
    UpdateVoiceStates();
}

// ---- Stage 8: envelopes ---------------------------------------------------------------------------------------------

void Tessaro::RenderEnvelopes(const ModuleBlock& block)
{
    auto& matrix = GetChild<eChildModulations>();
    float* sources = matrix.GetSourceValues();
    const uint32_t perSource = matrix.GetValuesPerSlot();
    auto feed = [&](bool on, uint32_t source, const float* out)
    {
        if (sources == nullptr || !on || block.mNumFrames == 0 || perSource == 0 || out == nullptr)
        {
            return;
        }
        std::copy_n(out, std::min(block.mNumFrames, perSource), sources + static_cast<size_t>(source) * perSource);
        matrix.MarkSourceChanged(source);
    };

    Drive(GetChild<eChildPitchEnv>(), block, mPitchEnvChannels.mInputs, mPitchEnvChannels.mOutputs, 7, 1);
    feed(mPitchEnvelopeOn, kSourcePitchEnvelope, mPitchEnvChannels.mOutputs[0]);
    Drive(GetChild<eChildFilterEnv>(), block, mFilterEnvChannels.mInputs, mFilterEnvChannels.mOutputs, 7, 1);
    feed(mModEnvelopeOn, kSourceModEnvelope, mFilterEnvChannels.mOutputs[0]);
    Drive(GetChild<eChildAmpEnv>(), block, mAmpEnvChannels.mInputs, mAmpEnvChannels.mOutputs, 7, 1);
    feed(mAmpEnvelopeOn, kSourceAmpEnvelope, mAmpEnvChannels.mOutputs[0]);

    float* amp = mAmpEnvChannels.mOutputs[0];
    if (mVelocityGain != 1.0f && amp != nullptr)
    {
        const uint32_t frames = std::min(block.mNumFrames, mScratchLength);
        for (uint32_t i = 0; i < frames; ++i)
        {
            amp[i] *= mVelocityGain;
        }
    }
}

// ---- Stage 9: expression --------------------------------------------------------------------------------------------

void Tessaro::SmoothExpression() noexcept
{
    const auto active = GetActiveVoices();
    if (!mMpeOn && !mGlobalAftertouchPending)
    {
        for (const uint32_t v : active)
        {
            if (v < mChannelPressureSmoothers.size() && Step(mChannelPressureSmoothers[v]))
            {
                SetVoicePressure(v, mChannelPressureSmoothers[v].GetCurrent());
            }
        }
    }
    const bool pressureMoved = Step(mAftertouchSmoother);
    if (pressureMoved && !mMpeOn && mGlobalAftertouchPending)
    {
        ApplyChannelPressure(mAftertouchSmoother.GetCurrent());
    }
    const bool bendMoved = Step(mPitchBendSmoother);
    const float globalBend = mPitchBendSmoother.GetCurrent();
    if (!mMpeOn)
    {
        for (const uint32_t v : active)
        {
            if (v < mVoiceBend.size())
            {
                mVoiceBend[v] = globalBend;
            }
        }
        return;
    }
    for (uint32_t c = 0; c < kNumChannels; ++c)
    {
        const auto& voices = mMpeChannelVoices[c];
        if (Step(mChannelPressureSmoothers[c]) || pressureMoved)
        {
            const float value =
                std::clamp(mAftertouchSmoother.GetCurrent() + mChannelPressureSmoothers[c].GetCurrent(), 0.0f, 1.0f);
            for (const uint8_t v : voices)
            {
                SetVoicePressure(v, value);
            }
        }
        if (Step(mChannelBrightnessSmoothers[c]))
        {
            const float value =
                std::clamp(mChannelBrightnessSmoothers[c].GetCurrent() + mMpeGlobalBrightness, 0.0f, 1.0f);
            for (const uint8_t v : voices)
            {
                SetVoiceSlide(v, value);
            }
        }
        if (Step(mChannelPitchBendSmoothers[c]) || bendMoved)
        {
            for (const uint8_t v : voices)
            {
                if (v < mVoiceBend.size())
                {
                    mVoiceBend[v] = mChannelPitchBendSmoothers[c].GetCurrent() + globalBend;
                }
            }
        }
    }
}

// ---- Stage 11: continuous microtuning -------------------------------------------------------------------------------

void Tessaro::RetuneSoundingNotes() noexcept
{
    auto& glider = GetChild<eChildGlider>();
    if (GetTuningClient() == nullptr || !glider.IsContinuousTuning())
    {
        return;
    }
    for (const uint32_t v : GetActiveVoices())
    {
        if (v >= glider.mNoteInfo.size())
        {
            continue;
        }
        const auto& info = glider.mNoteInfo[v];
        const int32_t note = info.mNote;
        const double r = GetRetuning(static_cast<uint8_t>(note & 0x7F), info.mChannel);
        glider.RetuneTarget(v, std::clamp(static_cast<float>(note + r), 0.0f, 127.0f));
    }
}

// ---- Stage 15: vibrato ----------------------------------------------------------------------------------------------

void Tessaro::RenderVibrato(const ModuleBlock& block)
{
    Drive(GetChild<eChildVibrato>(), block, mVibratoChannels.mInputs, mVibratoChannels.mOutputs, 3, 2);
    const float* lfo = mVibratoChannels.mOutputs[0];
    const float first = lfo != nullptr && block.mNumFrames > 0 ? lfo[0] : 0.0f;
    const float depth = mVibratoDepth;

    mFilterVibratoInput[4] = OwnNormalized(eVibratoFilterOnOff) > 0.5f ? depth * first : 0.0f;

    float* amp = mAmpEnvChannels.mOutputs[0];
    if (OwnNormalized(eVibratoAmplitudeOnOff) > 0.5f && block.mNumFrames >= 4 && lfo != nullptr && amp != nullptr &&
        mVibratoDepthBuffer != nullptr)
    {
        const uint32_t frames = std::min(block.mNumFrames, mScratchLength) & ~3u;
        for (uint32_t i = 0; i < frames; ++i)
        {
            const float v = std::clamp((lfo[i] + 1.0f) * mVibratoDepthBuffer[i] * 1.125f, 0.0f, 1.0f);
            amp[i] *= 1.0f - v;
        }
    }

    if (OwnNormalized(eVibratoEnginePitchOnOff) > 0.5f)
    {
        GetChild<eChildMultiModeEngine>().SetParameterNormalized(kEngineVibrato, first * 0.5f * depth + 0.5f);
    }
}

// ---- Stages 16 to 18: engine, voice path, voice output --------------------------------------------------------------

void Tessaro::RenderVoicePath(const ModuleBlock& block)
{
    const uint32_t frames = std::min(block.mNumFrames, mScratchLength);
    auto& engine = GetChild<eChildMultiModeEngine>();
    mMultiModeEngineChannels.mOutputs[6] = block.mFeedback != nullptr && kEngineAuxChannel < block.mNumFeedback
                                               ? block.mFeedback[kEngineAuxChannel]
                                               : nullptr;
    Drive(engine, block, mMultiModeEngineChannels.mInputs, mMultiModeEngineChannels.mOutputs, 11,
          mMultiModeEngineChannels.mOutputs[6] != nullptr ? 7 : 6);

    auto& texture = GetChild<eChildTextureEngine>();
    auto& filter = GetChild<eChildFilter>();
    auto& meter = GetChild<eChildMultiModeEnginePeakMeter>();
    float* const* out = mMultiModeEngineChannels.mOutputs.data();
    float* voiceL = mFilterChannels.mOutputs[0];
    float* voiceR = mFilterChannels.mOutputs[1];
    float* amp = mAmpEnvChannels.mOutputs[0];

    if (!GetActiveVoices().empty())
    {
        const float transposition = TranspositionOf(engine);
        filter.SetParameterValue(kFilterKeyTrackMultiplier, transposition);
        texture.SetParameterValue(kTextureKeyTrackMultiplier, transposition);

        if (frames >= 4)
        {
            float* sumA = mScratchBuffers[kScratchPeakMeterIn0];
            float* sumB = mScratchBuffers[kScratchPeakMeterIn0 + 1];
            for (uint32_t i = 0; i < (frames & ~3u); ++i)
            {
                const float polarity = mPolarity[i & 3u];
                out[0][i] *= polarity;
                out[1][i] *= polarity;
                const float s = polarity * (mSubGainBuffer != nullptr ? mSubGainBuffer[i] : 1.0f);
                const float second = mEngineGainBuffer != nullptr ? mEngineGainBuffer[i] : 1.0f;
                out[2][i] *= s * second;
                out[3][i] *= s * second;
                out[4][i] *= s;
                out[5][i] *= s;
                sumA[i] = out[4][i] + out[2][i];
                sumB[i] = out[5][i] + out[3][i];
            }
        }
        std::array<float*, 1> noOutputs{};
        Drive(meter, block, mPeakMeterChannels.mInputs, noOutputs, 2, 0);
        auto& left = meter.template GetChild<0>();
        auto& right = meter.template GetChild<1>();
        GetOwnParameter(eMultiModeEnginePeakMeterLeft)
            .SetNormalizedValue(left.GetParameterNormalized(kPeakMeterOutputPeak));
        GetOwnParameter(eMultiModeEnginePeakMeterRight)
            .SetNormalizedValue(right.GetParameterNormalized(kPeakMeterOutputPeak));

        Drive(texture, block, mTextureEngineChannels.mInputs, mTextureEngineChannels.mOutputs, 14, 2);
        Drive(filter, block, mFilterChannels.mInputs, mFilterChannels.mOutputs, 27, 2);

        // Clean-sub high-pass: tuned to the played note and the engine's transposition, bent by the pitch envelope.
        const float amount = ModulatedPlain(ePitchEnvAmount, GetDestinationAmount(0));
        const float pitchEnv =
            mPitchEnvChannels.mOutputs[0] != nullptr && frames > 0 ? mPitchEnvChannels.mOutputs[0][0] : 0.0f;
        mCleanSubHighPass.SetCutoff(
            CleanSubHighPass::ComputeCutoff(transposition, mCleanSubReferenceFrequency, amount, pitchEnv));
        if (mCleanSubRoutingOn && mCleanSubRouting == 1)
        {
            ApplyCleanSubHighPass(block, voiceL, voiceR, false);
        }
    }
    else
    {
        texture.UpdateVoice(
            block.ForChild(mTextureEngineChannels.mInputs.data(), 14, mTextureEngineChannels.mOutputs.data(), 2));
        auto& variant = filter.template GetChild<1>();
        const ModuleBlock variantBlock =
            block.ForChild(mFilterChannels.mInputs.data(), 19, mFilterChannels.mOutputs.data(), 2);
        variant.UpdateParameters(variantBlock);
        if (filter.GetParameterNormalized(filter.GetNumChildParameters() + TessaroChildParam::eFilterComputeFeedback) >
            0.5f)
        {
            variant.UpdateFeedbackParameters(variantBlock);
        }
        variant.ClearResetFlags();
        variant.SetAllParametersChanged(false);

        for (float* channel : {voiceL, voiceR, amp})
        {
            if (channel != nullptr)
            {
                std::fill_n(channel, frames, 0.0f);
            }
        }
        GetOwnParameter(eMultiModeEnginePeakMeterLeft).SetNormalizedValue(0.0f);
        GetOwnParameter(eMultiModeEnginePeakMeterRight).SetNormalizedValue(0.0f);
    }

    // Voice output: the filtered pair times the amplitude envelope.
    float* outL = mScratchBuffers[kScratchVoiceOut0];
    float* outR = mScratchBuffers[kScratchVoiceOut0 + 1];
    if (frames >= 4 && voiceL != nullptr && voiceR != nullptr && amp != nullptr)
    {
        for (uint32_t i = 0; i < (frames & ~3u); ++i)
        {
            outL[i] = voiceL[i] * amp[i];
            outR[i] = voiceR[i] * amp[i];
        }
    }
}

// ---- Stages 20 to 24: effects bus, main rack, output stage, cue -----------------------------------------------------

void Tessaro::RenderOutput(const ModuleBlock& block)
{
    const uint32_t frames = std::min(block.mNumFrames, mScratchLength);
    auto& sub = GetChild<eChildSubProcessor>();
    Drive(sub, block, mSubProcessorChannels.mInputs, mSubProcessorChannels.mOutputs, 9, 2);
    if (mCleanSubRoutingOn && mCleanSubRouting == 2)
    {
        ApplyCleanSubHighPass(block, mSubProcessorChannels.mOutputs[0], mSubProcessorChannels.mOutputs[1], true);
    }
    GetCpuLimiter().EndMeasure(CpuUsageLimiter::eVoiceProcessing, GetLimiterTargetIndex());

    auto& rack = GetChild<eChildMainFXRack>();
    Drive(rack, block, mMainRackChannels.mInputs, mMainRackChannels.mOutputs, 110, 2);
    if (mCleanSubRoutingOn && mCleanSubRouting == 3)
    {
        ApplyCleanSubHighPass(block, mMainRackChannels.mOutputs[0], mMainRackChannels.mOutputs[1], true);
    }

    if (rack.GetParameterNormalized(kMainRackFxEnable) <= 0.5f)
    {
        if (block.mOutputs != nullptr)
        {
            for (uint32_t c = 0; c < std::min<uint32_t>(block.mNumOutputs, 2); ++c)
            {
                if (block.mOutputs[c] != nullptr)
                {
                    std::copy_n(mMainRackChannels.mOutputs[c], frames, block.mOutputs[c]);
                }
            }
        }
    }
    else
    {
        RunModuleBlock(GetChild<eChildOutputModule>(),
                       block.ForChild(mOutputModuleChannels.mInputs.data(), 3, block.mOutputs, block.mNumOutputs));
    }
    RunModuleBlock(GetChild<eChildSampleCue>(), block.ForChild(nullptr, 0, block.mOutputs, block.mNumOutputs));
}

// ---- The render -----------------------------------------------------------------------------------------------------

bool Tessaro::Render(const ModuleBlock& block)
{
    // 1. Panic: nothing at all.
    if (OwnPlain(ePanic) > 0.0f)
    {
        return true;
    }

    // 2. MIDI thru.
    if (block.mMidiOut != nullptr && block.mMidiIn != nullptr && block.mMidiIn->mCount > 0)
    {
        SMidiEventList& out = *block.mMidiOut;
        const uint32_t room = kMidiEventListCapacity - std::min(out.mCount, kMidiEventListCapacity);
        const uint32_t n = std::min(room, std::min(block.mMidiIn->mCount, kMidiEventListCapacity));
        std::copy_n(block.mMidiIn->mEvents, n, out.mEvents + out.mCount);
        out.mCount += n;
    }

    // 3. CPU measure of the whole block.
    CpuUsageLimiter& limiter = GetCpuLimiter();
    const uint32_t target = GetLimiterTargetIndex();
    limiter.StartMeasure(CpuUsageLimiter::eWholeBlock, target);

    // 4, 5. Loaded samples and paths (wavetables arrive with the engine).
    ProcessPendingEvents();

    // 6. The sources the update wrote before the render reach their destinations now.
    auto& matrix = GetChild<eChildModulations>();
    matrix.UpdateSources(kEarlyRefreshSources);

    // 7. Notes.
    CountNotesForEffectSlots(block);
    RenderNoteInput(block);

    // 8. Envelopes.
    RenderEnvelopes(block);

    // 9. Expression.
    SmoothExpression();

    // 10. Modulator slots, then the matrix.
    std::array<float*, 1> none{};
    Drive(GetChild<eChildModulatorSlots>(), block, none, none, 0, 0);
    Drive(matrix, block, none, none, 0, 0);

    // 11. Continuous microtuning of the sounding notes.
    RetuneSoundingNotes();

    // 12. Glide.
    Drive(GetChild<eChildGlider>(), block, mGliderChannels.mInputs, mGliderChannels.mOutputs, 1, 0);

    // 13. Pitch of every active voice.
    for (const uint32_t v : GetActiveVoices())
    {
        ComputeVoicePitch(v, v < mVoiceBend.size() ? mVoiceBend[v] : 0.0f);
    }

    // 14-18. Voice section.
    limiter.StartMeasure(CpuUsageLimiter::eVoiceProcessing, target);
    RenderVibrato(block);
    RenderVoicePath(block);

    // 19. Effect-slot voice hooks: the triggers of this block.
    mSuperUnisonTrigger = (static_cast<int32_t>(OwnPlain(ePolyphony)) == 0 && mNoteStartedInBlock) || mFirstKeyInBlock;
    auto& mainRack = GetChild<eChildMainFXRack>();
    auto& subRack = GetChild<eChildSubProcessor>().template GetChild<0>();
    ApplyVoiceHooksOf(mainRack, mFirstKeyInBlock, mSuperUnisonTrigger);
    ApplyVoiceHooksOf(subRack, mFirstKeyInBlock, mSuperUnisonTrigger);

    // 20-24. Effects bus, main rack, output stage, cue.
    RenderOutput(block);

    // 25. Editor feedback.
    RenderFeedback(block);

    // 26. End of the block.
    mNoteStartedInBlock = false;
    limiter.EndMeasure(CpuUsageLimiter::eWholeBlock, target);
    limiter.EndBlock();
    return true;
}

// ---- Stage 25: editor feedback --------------------------------------------------------------------------------------

// The normalized value of the parameter a modulation destination stands for (0 where the module that holds it does
// not expose it).
float Tessaro::GetDestinationBase(uint32_t d) noexcept
{
    struct SBase
    {
        uint8_t mChild;
        uint16_t mLocal;
    };
    // Destinations 0 to 52 by child and local id; kOwn marks the synthesizer's own list, kNone no readable parameter.
    constexpr uint8_t kOwn = 0xFE;
    constexpr uint8_t kNone = 0xFF;
    static constexpr SBase kBases[53] = {
        {kOwn, ePitchEnvAmount},
        {eChildGlider, 1},
        {eChildMultiModeEngine, 12},
        {eChildMultiModeEngine, 2},
        {eChildMultiModeEngine, 3},
        {eChildMultiModeEngine, 4},
        {eChildMultiModeEngine, 7},
        {eChildMultiModeEngine, 9},
        {eChildMultiModeEngine, 10},
        {kOwn, eOutputVolumeMultiModeEngine},
        {kOwn, eSubVolume},
        {eChildMultiModeEngine, 5},
        {eChildTextureEngine, 121},
        {eChildTextureEngine, 122},
        {eChildTextureEngine, 2},
        {eChildTextureEngine, 125},
        {eChildTextureEngine, 37 + 51},
        {eChildTextureEngine, 35},
        {eChildFilter, 214},
        {eChildFilter, 6 + 190},
        {eChildFilter, 6 + 191},
        {eChildFilter, 6 + 12 + 9},
        {eChildFilter, 6 + 12 + 10},
        {eChildFilter, 6 + 12},
        {eChildFilter, 6 + 25 + 8},
        {eChildFilter, 6 + 25},
        {eChildFilter, 6 + 37 + 3},
        {eChildFilter, 6 + 53},
        {eChildFilter, 6 + 53 + 1},
        {eChildFilter, 6 + 53 + 3},
        {eChildFilter, 6 + 53 + 5},
        {eChildFilter, 6 + 173 + 2},
        {kNone, 0},
        {eChildVibrato, 0},
        {kOwn, eVibratoAmount},
        {eChildPitchEnv, 2},
        {eChildPitchEnv, 4},
        {eChildPitchEnv, 5},
        {eChildAmpEnv, 0},
        {eChildAmpEnv, 2},
        {eChildAmpEnv, 4},
        {eChildAmpEnv, 5},
        {eChildFilterEnv, 0},
        {eChildFilterEnv, 2},
        {eChildFilterEnv, 4},
        {eChildFilterEnv, 5},
        {eChildSubProcessor, 57536},
        {eChildSubProcessor, 57537},
        {eChildSubProcessor, 57538},
        {eChildSubProcessor, 57539},
        {eChildSubProcessor, 57540},
        {eChildSubProcessor, 57541},
        {eChildSubProcessor, 57542},
    };
    if (d >= kNumDestinations)
    {
        return 0.0f;
    }
    if (d >= kFirstModulatorSlotDestination)
    {
        return GetModulatorSlotDestinationBase(d - kFirstModulatorSlotDestination);
    }
    if (d >= kFirstMainSlotDestination)
    {
        const uint32_t slot = (d - kFirstMainSlotDestination) / TessaroIdMap::kMainSlotDestinationCount;
        const uint32_t index = (d - kFirstMainSlotDestination) % TessaroIdMap::kMainSlotDestinationCount;
        float base = 0.0f;
        const uint32_t type = GetChild<eChildMainFXRack>().GetSlot(slot).ResolveAlternative();
        TessaroIdMap::GetMainSlotDestinationNormalized(*this, slot + 1, type, index, base);
        return base;
    }
    if (d >= kFirstMainSlotLevelDestination)
    {
        return GetMainSlotLevel(d - kFirstMainSlotLevelDestination);
    }
    const SBase& base = kBases[d];
    if (base.mChild == kOwn)
    {
        return OwnNormalized(base.mLocal);
    }
    if (base.mChild == kNone)
    {
        return 0.0f;
    }
    if (base.mChild == eChildVibrato)
    {
        return GetChild<eChildVibrato>().GetActiveRateNormalized();
    }
    uint32_t local = base.mLocal;
    // The sub engine's morph shows its editor value while the editor is open.
    if (d == 8 && GetChild<eChildMultiModeEngine>().GetParameterNormalized(14) > 0.5f)
    {
        local = 15;
    }
    uint32_t first = 0;
    switch (base.mChild)
    {
    case eChildGlider:
        first = GetChildFirstId<eChildGlider>();
        break;
    case eChildMultiModeEngine:
        first = GetChildFirstId<eChildMultiModeEngine>();
        break;
    case eChildTextureEngine:
        first = GetChildFirstId<eChildTextureEngine>();
        break;
    case eChildFilter:
        first = GetChildFirstId<eChildFilter>();
        break;
    case eChildPitchEnv:
        first = GetChildFirstId<eChildPitchEnv>();
        break;
    case eChildAmpEnv:
        first = GetChildFirstId<eChildAmpEnv>();
        break;
    case eChildFilterEnv:
        first = GetChildFirstId<eChildFilterEnv>();
        break;
    case eChildSubProcessor:
        first = GetChildFirstId<eChildSubProcessor>();
        break;
    default:
        return 0.0f;
    }
    return GetParameterNormalized(first + local);
}

float Tessaro::GetModulatorSlotDestinationBase(uint32_t local) noexcept
{
    constexpr uint32_t kPerSlot = 19;
    auto& slot = GetChild<eChildModulatorSlots>().GetSlot(local / kPerSlot);
    auto& sequencer = slot.GetSequencer();
    auto& function = slot.GetFunction();
    auto& random = slot.GetRandom();
    auto& envelope = slot.GetEnvelope();
    using Function = ModulatorSlot::FunctionKind;
    switch (local % kPerSlot)
    {
    case 0:
        return sequencer.GetStepClock().GetActiveRateNormalized();
    case 1:
        return sequencer.GetParameterNormalized(engine::Sequencer::kFirstOwnId + engine::Sequencer::eScale);
    case 2:
        return function.GetActiveRateNormalized();
    case 3:
        return function.GetParameterNormalized(Function::eScale);
    case 4:
        return random.GetActiveRateNormalized();
    case 5:
        return random.GetParameterNormalized(RandomAndHold::eSmooth);
    case 6:
        return random.GetParameterNormalized(RandomAndHold::eScale);
    case 7:
        return random.GetParameterNormalized(RandomAndHold::eJitter);
    case 8:
        return random.GetParameterNormalized(RandomAndHold::eDistance);
    case 9:
        return envelope.GetParameterNormalized(DADSR::eDelayTime);
    case 10:
        return envelope.GetParameterNormalized(ADSR::eAttack);
    case 11:
        return envelope.GetParameterNormalized(ADSR::eDecay);
    case 12:
        return envelope.GetParameterNormalized(ADSR::eSustain);
    case 13:
        return envelope.GetParameterNormalized(ADSR::eRelease);
    case 14:
        return envelope.GetParameterNormalized(DADSR::eScale);
    case 15:
        return envelope.GetParameterNormalized(DADSR::eKeyboardTimeAmount);
    case 16:
        return envelope.GetParameterNormalized(DADSR::eVelocityTimeAmount);
    case 17:
        return envelope.GetParameterNormalized(DADSR::eVelocityScaleAmount);
    default:
        return slot.GetVoiceModulator().GetParameterNormalized(ModulatorSlot::VoiceModulatorKind::eScale);
    }
}

void Tessaro::WritePictureColumn(uint32_t column) noexcept
{
    auto& matrix = GetChild<eChildModulations>();
    uint8_t* record = mModulationPicture[mFeedbackBuffer].data();
    auto put = [&](uint32_t row, float value) { record[row * kPictureColumns + column] = ToByte(value); };

    const float* sources = matrix.GetSourceValues();
    const uint32_t perSource = matrix.GetValuesPerSlot();
    for (uint32_t k = 0; k < kSlotSourceCount; ++k)
    {
        const float x = sources != nullptr ? sources[static_cast<size_t>(kFirstSlotSource + k) * perSource] : 0.0f;
        put(k, x * 0.5f + 0.5f);
    }
    for (uint32_t d = 0; d < kNumDestinations; ++d)
    {
        put(6 + d, GetDestinationBase(d) + matrix.GetDestinationFeedback(d));
    }
    const float* lfo = mVibratoChannels.mOutputs[0];
    put(281, (lfo != nullptr ? lfo[0] : 0.0f) * 0.5f * mVibratoDepth + 0.5f);
    put(282, mPitchEnvChannels.mOutputs[0] != nullptr ? mPitchEnvChannels.mOutputs[0][0] : 0.0f);
    put(283, mAmpEnvChannels.mOutputs[0] != nullptr ? mAmpEnvChannels.mOutputs[0][0] : 0.0f);
    put(284, mFilterEnvChannels.mOutputs[0] != nullptr ? mFilterEnvChannels.mOutputs[0][0] : 0.0f);
}

void Tessaro::RenderFeedback(const ModuleBlock& block)
{
    if (block.mIsOffline == 1 || OwnNormalized(eGuiVisible) <= 0.5f || IsPresetLoading() || !IsLoadFinished())
    {
        return;
    }
    UpdateTexturePlayhead();
    if (mFeedbackCycle % 4 == 0)
    {
        WritePictureColumn(mFeedbackCycle / 4);
    }
    if (mFeedbackCycle < kFeedbackCycleLength - 1)
    {
        ++mFeedbackCycle;
        return;
    }

    auto& packets = GetOutputPackets();
    const auto& picture = mModulationPicture[mFeedbackBuffer];
    packets.PostDataPacket(kFeedbackChunkPacketId, {picture.data(), picture.size()});

    // Effect racks and the engine visualiser, for the editor pages that are open.
    const bool fxRackOpen = OwnNormalized(eFxRackGuiOpened) > 0.5f;
    const bool subRackOpen = OwnNormalized(eSpRackGuiOpened) > 0.5f;
    const bool enginesOpen = OwnNormalized(eEnginesGuiOpened) > 0.5f;
    FillEffectFeedback(fxRackOpen, subRackOpen);
    auto& engine = GetChild<eChildMultiModeEngine>();
    if (enginesOpen && static_cast<int32_t>(engine.GetOwnParameter(MultiModeEngine::eMode).GetPlainValue()) == 0)
    {
        mEngineVisualiser.fill(0.0f);
        uint64_t count = 0;
        BuildEngineVisualiser(engine.GetSubEngine(), count, mEngineVisualiser.data());
        PushEngineVisualiser(mEngineVisualiser.data());
    }
    if (fxRackOpen || subRackOpen || enginesOpen)
    {
        const auto& effects = mEffectFeedback[mFeedbackBuffer];
        packets.PostDataPacket(kFloatFeedbacksPacketId,
                               {reinterpret_cast<const uint8_t*>(effects.data()), kFloatFeedbacksPacketSize});
    }

    // Which destinations are modulated: sent when that changed.
    auto& matrix = GetChild<eChildModulations>();
    bool changed = false;
    for (uint32_t d = 0; d < kNumDestinations; ++d)
    {
        const uint8_t flag = matrix.IsDestinationModulated(d) ? 1 : 0;
        changed = changed || flag != mDestAssigned[d];
        mDestAssigned[d] = flag;
    }
    if (changed)
    {
        packets.PostDataPacket(kDestAssignedPacketId, {mDestAssigned.data(), mDestAssigned.size()});
    }

    // The wavetable pair's frequency for the editor: the first oscillator's base pitch, moved by its exponential pitch
    // modulation when that is on, times the ratio of the second oscillator to the first (their fines sit at
    // +/- "Width" semitones). Sent when it changed.
    auto& timbre = engine.GetTimbreEngine();
    const WTOsc& first = timbre.GetOscillator(0);
    float reese = first.GetBaseFrequency();
    if (first.IsPitchModulationOn())
    {
        reese *= std::exp2(6.0f * first.GetFirstPitchModulationValue() * first.GetPitchModulationAmount());
    }
    reese *= std::exp2(-timbre.GetWidth() / 6.0f);
    if (reese != mReeseFrequency)
    {
        mReeseFrequency = reese;
        packets.PostDataPacket(kReeseFrequencyFeedbackPacketId,
                               {reinterpret_cast<const uint8_t*>(&mReeseFrequency), kReeseFrequencyFeedbackPacketSize});
    }

    ReportVoiceModulatorFeedback();

    mFeedbackCycle = 0;
    mFeedbackBuffer = (mFeedbackBuffer + 1) % 3;
}

void Tessaro::UpdateTexturePlayhead() noexcept
{
    auto& texture = GetChild<eChildTextureEngine>();
    auto& player = texture.GetSamplePlayer();
    double v = 0.0;
    const bool sounding = GetVoice(0).mState != 0;
    const bool bypassed = texture.GetOwnParameter(TessaroChildTypes::TextureEngine::eBypass).GetPlainValue() > 0.5f;
    const SampleData* sample = player.GetSample(player.GetCurrentSlot());
    if (sounding && !mTextureSampleFresh && !bypassed && sample != nullptr && sample->mFrameCount > 0)
    {
        v = player.GetPosition(0) / static_cast<double>(sample->mFrameCount);
    }
    SetParameterNormalized(GetOwnParameterId(eTextureEngineNoisePlayheadPosition),
                           static_cast<float>(std::clamp(v, 0.0, 1.0)));
}

float Tessaro::GetMainSlotLevel(uint32_t slot) noexcept
{
    auto& rack = GetChild<eChildMainFXRack>();
    return slot < rack.GetNumSlots() ? SlotLevel(rack.GetSlot(slot)) : 0.0f;
}

void Tessaro::FillEffectFeedback(bool mainRack, bool subRack) noexcept
{
    auto& record = mEffectFeedback[mFeedbackBuffer];
    auto& matrix = GetChild<eChildModulations>();
    if (mainRack)
    {
        auto& rack = GetChild<eChildMainFXRack>();
        for (uint32_t s = 0; s < TessaroIdMap::kMainSlotCount; ++s)
        {
            record[kFeedbackMainLevels + s] =
                std::clamp(GetMainSlotLevel(s) + matrix.GetDestinationFeedback(53 + s), 0.0f, 1.0f);
            const uint32_t type = rack.GetSlot(s).ResolveAlternative();
            for (uint32_t i = 0; i < kFeedbackDestinationsPerSlot; ++i)
            {
                float base = 0.0f;
                TessaroIdMap::GetMainSlotDestinationNormalized(*this, s + 1, type, i, base);
                const float modulation = matrix.GetDestinationFeedback(65 + 8 * s + i);
                record[kFeedbackMainDestinations + kFeedbackDestinationsPerSlot * s + i] =
                    std::clamp(base + modulation, 0.0f, 1.0f);
            }
        }
    }
    if (subRack)
    {
        auto& sub = GetChild<eChildSubProcessor>();
        auto& rack = sub.GetRack();
        for (uint32_t s = 0; s < TessaroIdMap::kSubSlotCount; ++s)
        {
            auto& slot = rack.GetSlot(s);
            record[kFeedbackSubLevels + s] = SlotLevel(slot);
            for (uint32_t i = 0; i < kFeedbackDestinationsPerSlot; ++i)
            {
                float base = 0.0f;
                Processor::ReadSlotDestinationBase(slot, i, base);
                record[kFeedbackSubDestinations + kFeedbackDestinationsPerSlot * s + i] = base;
            }
        }
        // The sub-processor rack's last five own parameters.
        constexpr uint32_t kSubRackLastOwn = 37685;
        for (uint32_t k = 0; k < 5; ++k)
        {
            record[kFeedbackSubRackOwn + k] = sub.GetParameterNormalized(kSubRackLastOwn + k);
        }
    }
}

void Tessaro::BuildEngineVisualiser(const SubEngine& sub, uint64_t& count, float* record) noexcept
{
    const PartialTable& table = sub.GetPartialTable();
    const float threshold = sub.GetMaxIncrement();
    const float minimum = sub.GetSilenceFloor();
    const uint32_t partials = std::min(table.GetCount(), kVisualiserPoints);
    for (uint32_t k = 0; k < partials; ++k)
    {
        const Partial& partial = table[k];
        if (partial.mDisabled != 0 || !table.IsActive(partial))
        {
            continue;
        }
        // The partial's two detuned sines: left and right shares of the stereo spread, each split by its balance.
        const float left = (1.0f + partial.mSpread) * partial.mSmoothedAmplitude;
        const float right = (1.0f - partial.mSpread) * partial.mSmoothedAmplitude;
        auto& points = mVisualiserPartialPoints[k];
        const float harmonic = static_cast<float>(partial.mHarmonic);
        if (partial.mIncrement1 < threshold)
        {
            points[0] = VisualiserPosition(harmonic * partial.mRatio1);
            points[1] = VisualiserLevel(partial.mPan * left, minimum);
            points[2] = VisualiserLevel((1.0f - partial.mPan) * right, minimum);
        }
        if (partial.mIncrement2 < threshold)
        {
            points[3] = VisualiserPosition(harmonic * partial.mRatio2);
            points[4] = VisualiserLevel(partial.mInversePan * left, minimum);
            points[5] = VisualiserLevel((1.0f - partial.mInversePan) * right, minimum);
        }
        if (count >= kVisualiserPoints)
        {
            continue;
        }
        std::copy_n(points.data(), 3, record + 3 * count);
        ++count;
        if (count < kVisualiserPoints)
        {
            std::copy_n(points.data() + 3, 3, record + 3 * count);
            ++count;
        }
    }
}

void Tessaro::PushEngineVisualiser(const float* record) noexcept
{
    GetOutputPackets().PostDataPacket(kPressureVisualizerDataPacketId,
                                      {reinterpret_cast<const uint8_t*>(record), kPressureVisualizerDataPacketSize});
}

void Tessaro::ReportVoiceModulatorFeedback() noexcept
{
    auto& slots = GetChild<eChildModulatorSlots>();
    const float* amp = mAmpEnvChannels.mOutputs[0];
    constexpr uint32_t kLanes = 8;
    for (uint32_t n = 0; n < 6; ++n)
    {
        auto& slot = slots.GetSlot(n);
        if (slot.GetKind() != MS::eVoiceModulator)
        {
            continue;
        }
        std::array<float, kLanes> lanes{};
        for (const uint32_t voice : GetActiveVoices())
        {
            const uint32_t lane = slot.GetVoiceModulator().GetValueIndex(voice);
            if (lane < kLanes && amp != nullptr)
            {
                lanes[lane] = std::max(lanes[lane], amp[0]);
            }
        }
        for (uint32_t l = 0; l < kLanes; ++l)
        {
            SetParameterNormalized(GetOwnParameterId(eVoiceModulatorFeedbackFirst + kLanes * n + l), lanes[l]);
        }
    }
}

} // namespace Quorvel::dsp
