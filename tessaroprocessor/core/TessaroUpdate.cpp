// The synthesizer's per-block control update: turns the own parameters and the block's modulation state into the
// values the render consumes (gain and vibrato buffers, MPE channel state, modulation-matrix sources, voice-manager
// settings and a few switches of the children). Audio thread only; nothing here allocates, locks, throws or logs.

#include "tessaroprocessor/core/Tessaro.h"

#include <algorithm>
#include <type_traits>

namespace Quorvel::dsp
{

namespace
{

using namespace TessaroParam;

// Matrix destinations read directly.
constexpr uint32_t kDestinationEngineVolume = 9;
constexpr uint32_t kDestinationSubVolume = 10;
constexpr uint32_t kDestinationVibratoAmount = 34;

// Matrix sources written here.
constexpr uint32_t kSourcePitchEnvelope = 0;
constexpr uint32_t kSourceAmpEnvelope = 1;
constexpr uint32_t kSourceModEnvelope = 2;
constexpr uint32_t kSourceModulationWheel = 3;
constexpr uint32_t kSourceAftertouch = 7;
constexpr uint32_t kSourceMpeSlide = 8;
constexpr uint32_t kSourceFirstMacro = 9;

// 7 x "Glider_Curve" is the glide smoothers' curve value.
constexpr float kGlideCurveScale = 7.0f;

using SynthProcessorDetail::DecibelsToGain;

} // namespace

// ---- Helpers --------------------------------------------------------------------------------------------------------

float* Tessaro::GetDestinationAmountSlot(uint32_t d) noexcept
{
    auto& matrix = GetChild<eChildModulations>();
    float* table = matrix.GetDestinationValues();
    if (table == nullptr)
    {
        return nullptr;
    }
    const uint32_t n = matrix.GetValuesPerSlot();
    return table + static_cast<size_t>(d) * (n + 1) + 1;
}

float Tessaro::GetDestinationAmount(uint32_t d) noexcept
{
    const float* slot = GetDestinationAmountSlot(d);
    return slot != nullptr ? *slot : 0.0f;
}

bool Tessaro::IsDestinationModulated(uint32_t d) noexcept
{
    const float* slot = GetDestinationAmountSlot(d);
    return slot != nullptr && slot[-1] != 0.0f;
}

// The plain value the parameter's mapping gives for clamp(normalized + amount, 0, 1); nothing is stored.
float Tessaro::ModulatedPlain(uint32_t ownIndex, float amount) noexcept
{
    ModuleParam& param = GetOwnParameter(ownIndex);
    return param.NormalizedToPlain(std::clamp(param.GetNormalizedValue() + amount, 0.0f, 1.0f));
}

// Writes a matrix source value (its first slot) and marks the source changed.
void Tessaro::WriteMatrixSource(uint32_t source, float value) noexcept
{
    auto& matrix = GetChild<eChildModulations>();
    if (float* sources = matrix.GetSourceValues())
    {
        sources[static_cast<size_t>(source) * matrix.GetValuesPerSlot()] = value;
    }
    matrix.MarkSourceChanged(source);
}

// A display parameter receives the modulated normalized value of another parameter, without a changed flag.
void Tessaro::SetDisplayFeedback(uint32_t ownIndex, uint32_t valueIndex, float amount) noexcept
{
    const float normalized = std::clamp(OwnNormalized(valueIndex) + amount, 0.0f, 1.0f);
    GetOwnParameter(ownIndex).SetNormalizedValue(normalized);
}

// Exact zeros while the gain sits settled at the bottom of its range without a routing; the smoother's output
// otherwise.
void Tessaro::FillGainBuffer(SmootherInterpLPF& smoother, float silenceGain, uint32_t destination, float* buffer,
                             uint32_t frames) noexcept
{
    if (buffer == nullptr)
    {
        return;
    }
    frames = std::min(frames, mScratchLength);
    if (smoother.IsSettled() && static_cast<float>(smoother.GetCurrent()) == silenceGain &&
        !IsDestinationModulated(destination))
    {
        std::fill_n(buffer, frames, 0.0f);
    }
    else
    {
        smoother.ProcessBlock(buffer, frames);
    }
}

float Tessaro::EvaluateRemapSource(uint32_t slot, float x) noexcept
{
    auto& remap = GetChild<eChildMidiRemapCurves>();
    const auto& curveSlot = remap.GetCurveSlot(slot);
    if (curveSlot.mCurve == nullptr || remap.GetParameterNormalized(curveSlot.mSwitchId) <= 0.5f)
    {
        return 0.0f;
    }
    return curveSlot.mCurve->EvaluateCurve(x);
}

// Steps 1 and 2: whether the modulation-wheel source must be recomputed (read before the curves' flags are
// cleared), then the remap curves' own block.
bool Tessaro::ApplyRemapCurves(const ModuleBlock& block)
{
    using Remap = TessaroChildTypes::MidiRemapCurves;
    auto& remap = GetChild<eChildMidiRemapCurves>();
    const auto& wheel = remap.GetCurveSlot(Remap::eSlotModulationWheel);
    bool wheelDirty = false;
    if (wheel.mCurve != nullptr)
    {
        const uint32_t switchOwn = wheel.mSwitchId - remap.GetNumChildParameters();
        wheelDirty =
            wheel.mCurve->AreParametersDirty() || remap.GetOwnChangedFlag(switchOwn) || remap.IsHardResetPending();
    }

    const ModuleBlock bare = block.ForChild(nullptr, 0, nullptr, 0);
    if (remap.UpdateParameters(bare) && bare.mNumInputs <= remap.GetNumInputs() &&
        bare.mNumOutputs <= remap.GetNumOutputs())
    {
        remap.Process(bare);
        remap.ClearResetFlags();
        remap.SetAllParametersChanged(false);
    }
    return wheelDirty;
}

// Step 12: per-channel pitch bend, pressure and brightness.
void Tessaro::UpdateMpeChannels()
{
    using namespace SynthProcessorDetail;
    for (uint32_t c = 0; c < kNumChannels; ++c)
    {
        if (IsOwnChanged(kMpePitchBendFirst + c))
        {
            const float semitones = OwnPlain(kMpePitchBendFirst + c) * OwnPlain(TessaroParam::eMpePitchRange);
            mChannelPitchBend[c] = semitones;
            mChannelPitchBendSmoothers[c].SetTargetWithFixedTime(semitones);
            for (const uint32_t voice : mChannelVoices[c])
            {
                ComputeVoicePitch(voice, voice < mVoiceBend.size() ? mVoiceBend[voice] : 0.0f);
            }
        }
        if (IsOwnChanged(kMpeAftertouchFirst + c))
        {
            const float pressure = OwnPlain(kMpeAftertouchFirst + c);
            mChannelPressure[c] = pressure;
            mChannelPressureSmoothers[c].SetValue(pressure);
            for (const uint8_t voice : mMpeChannelVoices[c])
            {
                SetVoicePressure(voice, std::clamp(mAftertouchSmoother.GetCurrent() + pressure, 0.0f, 1.0f));
            }
        }
        if (IsOwnChanged(kMpeBrightnessFirst + c))
        {
            const float brightness = OwnPlain(kMpeBrightnessFirst + c);
            mChannelBrightness[c] = brightness;
            mChannelBrightnessSmoothers[c].SetTargetWithFixedTime(brightness);
        }
    }
}

// Steps 21 to 23: CPU limit, polyphony (legato or retrigger) and the sustain pedal.
void Tessaro::UpdateVoiceManagerSettings()
{
    using namespace TessaroChildParam;
    if (IsOwnChanged(ePolyMaxAllowedCpu))
    {
        GetCpuLimiter().SetMaxAllowedCpu(OwnPlain(ePolyMaxAllowedCpu));
    }
    if (IsOwnChanged(ePolyphony))
    {
        const int32_t mode = static_cast<int32_t>(OwnPlain(ePolyphony));
        EnableMonophonicMode();
        if (mode == 1 || mode == 0)
        {
            const bool legato = mode == 1;
            SetLegato(legato);
            const float hardRetrig = legato ? 0.0f : 1.0f;
            GetChild<eChildAmpEnv>().SetParameterValue(eEnvHardRetrig, hardRetrig);
            GetChild<eChildFilterEnv>().SetParameterValue(eEnvHardRetrig, hardRetrig);
        }
    }
    if (IsOwnChanged(eVst3CtrlSustainOnOff))
    {
        const bool sustain = OwnNormalized(eVst3CtrlSustainOnOff) > 0.5f;
        SetSustain(sustain);
        if (!sustain && GetNoteStackCount() != 0)
        {
            ReleaseSustainedNotes();
        }
    }
}

// Step 26: an envelope switched off also zeroes its matrix source for this block.
void Tessaro::UpdateEnvelopeSwitches(uint32_t frames) noexcept
{
    struct SSwitch
    {
        uint32_t mOwnIndex;
        uint32_t mSource;
        bool Tessaro::*mFlag;
    };
    static constexpr SSwitch kSwitches[] = {
        {ePitchEnvelopeOffOn, kSourcePitchEnvelope, &Tessaro::mPitchEnvelopeOn},
        {eAmpEnvelopeOffOn, kSourceAmpEnvelope, &Tessaro::mAmpEnvelopeOn},
        {eModEnvelopeOffOn, kSourceModEnvelope, &Tessaro::mModEnvelopeOn},
    };
    auto& matrix = GetChild<eChildModulations>();
    for (const SSwitch& entry : kSwitches)
    {
        if (!IsOwnChanged(entry.mOwnIndex))
        {
            continue;
        }
        const bool on = OwnPlain(entry.mOwnIndex) > 0.5f;
        this->*entry.mFlag = on;
        float* sources = matrix.GetSourceValues();
        if (!on && sources != nullptr)
        {
            const uint32_t n = matrix.GetValuesPerSlot();
            std::fill_n(sources + static_cast<size_t>(entry.mSource) * n, std::min(frames, n), 0.0f);
        }
    }
}

// ---- The update -----------------------------------------------------------------------------------------------------

void Tessaro::ApplyControllerResets(const ModuleBlock& block) noexcept
{
    if (!HasControlChange(block.mMidiIn, kControlResetAllControllers))
    {
        return;
    }
    SetParameterNormalized(GetOwnParameterId(eVst3PitchBend), 0.5f);
    SetParameterNormalized(GetOwnParameterId(eVst3AfterTouch), 0.0f);
    SetParameterNormalized(GetOwnParameterId(eVst3CtrlSustainOnOff), 0.0f);
    for (auto& smoother : mChannelPressureSmoothers)
    {
        smoother.SetTargetWithFixedTime(0.0f);
    }
}

bool Tessaro::UpdateVoiceParameters(const ModuleBlock& block)
{
    ApplyControllerResets(block);
    const uint32_t frames = block.mNumFrames;
    const bool firstBlock = IsResetPending();

    // 1, 2. Remap curves.
    const bool wheelCurveDirty = ApplyRemapCurves(block);

    // 3, 4. Engine and sub volumes (the smoothers jump on the first block).
    const float engineGain =
        DecibelsToGain(ModulatedPlain(eOutputVolumeMultiModeEngine, GetDestinationAmount(kDestinationEngineVolume)));
    const float subGain = DecibelsToGain(ModulatedPlain(eSubVolume, GetDestinationAmount(kDestinationSubVolume)));
    if (firstBlock)
    {
        mEngineGainSmoother.SetValue(engineGain);
        mSubGainSmoother.SetValue(subGain);
    }
    mEngineGainSmoother.SetTarget(engineGain);
    SetDisplayFeedback(ePlayViewVisualizerOutputVolumeMultiModeEngineFeedback, eOutputVolumeMultiModeEngine,
                       GetDestinationAmount(kDestinationEngineVolume));
    mSubGainSmoother.SetTarget(subGain);
    SetDisplayFeedback(ePlayViewVisualizerSubVolumeFeedback, eSubVolume, GetDestinationAmount(kDestinationSubVolume));

    // 5. Gain buffers.
    FillGainBuffer(mEngineGainSmoother, mEngineSilenceGain, kDestinationEngineVolume, mEngineGainBuffer, frames);
    FillGainBuffer(mSubGainSmoother, mSubSilenceGain, kDestinationSubVolume, mSubGainBuffer, frames);

    // 6. Clean sub volume, over the engine block length.
    if (IsOwnChanged(eCleanSubVolume))
    {
        mCleanSubGainSmoother.SetTarget(DecibelsToGain(OwnPlain(eCleanSubVolume)));
    }
    if (mCleanSubGainBuffer != nullptr)
    {
        mCleanSubGainSmoother.ProcessBlock(mCleanSubGainBuffer, std::min(mBlockSize, mScratchLength));
    }

    // 7. MPE mode.
    if (IsOwnChanged(eMpeEnabled))
    {
        const bool on = OwnNormalized(eMpeEnabled) > 0.5f;
        if (on != mMpeOn)
        {
            ResetMpeState();
        }
        mMpeOn = on;
        if (on)
        {
            mGlobalAftertouchPending = false;
            OnAftertouchModeChanged(false);
        }
    }

    // 8. Global aftertouch.
    if (IsOwnChanged(eVst3AfterTouch))
    {
        const float value = OwnPlain(eVst3AfterTouch);
        mGlobalAftertouch = value;
        mAftertouchSmoother.SetTargetWithFixedTime(value);
        if (!mMpeOn)
        {
            mGlobalAftertouchPending = true;
            OnAftertouchModeChanged(true);
        }
    }

    // 9. Global brightness.
    if (IsOwnChanged(eMpeGlobalBrightness))
    {
        const float brightness = OwnPlain(eMpeGlobalBrightness);
        mGlobalBrightness = brightness;
        if (mMpeOn)
        {
            mMpeGlobalBrightness = brightness;
            for (uint32_t c = 0; c < kNumChannels; ++c)
            {
                for (const uint8_t voice : mMpeChannelVoices[c])
                {
                    SetVoiceSlide(voice,
                                  std::clamp(mChannelBrightnessSmoothers[c].GetCurrent() + brightness, 0.0f, 1.0f));
                }
            }
        }
    }

    // 10. Oscillator phase.
    if (IsOwnChanged(ePhaseInitialPosition))
    {
        mPhaseInitialPosition = OwnPlain(ePhaseInitialPosition);
    }
    if (IsOwnChanged(ePhaseRandomisation))
    {
        mPhaseRandomisation = OwnPlain(ePhaseRandomisation);
        mPhaseRandomOn = mPhaseRandomisation > 0.0f;
    }

    // 11. Polarity.
    if (IsOwnChanged(eInvertPolarity))
    {
        mPolarity.fill(OwnPlain(eInvertPolarity) > 0.5f ? -1.0f : 1.0f);
    }

    // 12. MPE channels.
    if (OwnNormalized(eMpeEnabled) > 0.5f)
    {
        UpdateMpeChannels();
    }

    // 13. Global pitch bend.
    if (IsOwnChanged(eVst3PitchBend) || IsOwnChanged(ePitchBendRange))
    {
        const float semitones = OwnPlain(eVst3PitchBend) * OwnPlain(ePitchBendRange);
        mPitchBendSemitones = semitones;
        mPitchBendSmoother.SetTargetWithFixedTime(semitones);
    }

    // 14. Modulation wheel source.
    const bool wheelChanged = IsOwnChanged(eVst3CtrlModWheel);
    if (wheelChanged || wheelCurveDirty)
    {
        WriteMatrixSource(kSourceModulationWheel,
                          EvaluateRemapSource(TessaroChildTypes::MidiRemapCurves::eSlotModulationWheel,
                                              OwnNormalized(eVst3CtrlModWheel)));
    }

    // 15. Vibrato from the controllers.
    if (wheelChanged || IsOwnChanged(eVibratoModwheelAmount) || IsOwnChanged(eVibratoAftertouchAmount))
    {
        mVibratoModWheelDepth = OwnPlain(eVibratoModwheelAmount) * OwnPlain(eVst3CtrlModWheel);
        mVibratoControllerDepth = OwnPlain(eVibratoAftertouchAmount) * mVibratoAftertouch + mVibratoModWheelDepth;
    }

    // 16. Vibrato depth, every block.
    const float depth = std::clamp(ModulatedPlain(eVibratoAmount, GetDestinationAmount(kDestinationVibratoAmount)) +
                                       mVibratoControllerDepth,
                                   0.0f, 1.0f);
    mVibratoDepth = depth;
    if (firstBlock)
    {
        mVibratoDepthSmoother.SetValue(depth);
    }
    else
    {
        mVibratoDepthSmoother.SetTarget(depth);
    }
    if (mVibratoDepthBuffer != nullptr)
    {
        mVibratoDepthSmoother.ProcessBlock(mVibratoDepthBuffer, std::min(frames, mScratchLength));
    }

    // 17. Engine pitch vibrato: centred; the render drives it while the switch is on.
    if (IsOwnChanged(eVibratoEnginePitchOnOff))
    {
        GetChild<eChildMultiModeEngine>().SetParameterValue(TessaroChildParam::kMultiModeEngineVibrato, 0.0f);
    }

    // 18. Filter vibrato marker.
    if (IsOwnChanged(eVibratoFilterOnOff))
    {
        mFilterVibratoInput[3] = OwnNormalized(eVibratoFilterOnOff) > 0.5f ? kModulatedMarker : 0.0f;
    }

    // 19. Clean sub routing (the last non-zero routing is kept).
    if (IsOwnChanged(eCleanSubRouting))
    {
        const uint32_t routing = static_cast<uint32_t>(OwnPlain(eCleanSubRouting));
        mCleanSubRoutingOn = routing != 0;
        if (routing != 0)
        {
            mCleanSubRouting = routing;
        }
    }

    // 20. Macros.
    for (uint32_t k = 0; k < 4; ++k)
    {
        if (IsOwnChanged(eMacro1 + k) || IsOwnChanged(eMacro1OffOn + k))
        {
            WriteMatrixSource(kSourceFirstMacro + k, OwnPlain(eMacro1 + k) * OwnPlain(eMacro1OffOn + k));
        }
    }

    // 21-23. Voice manager.
    UpdateVoiceManagerSettings();

    // All notes off, on the rising edge of its controller.
    if (IsOwnChanged(eVst3CtrlAllNotesOff))
    {
        const bool held = OwnNormalized(eVst3CtrlAllNotesOff) > 0.5f;
        if (held && !mAllNotesOffHeld)
        {
            AllNotesOff();
        }
        mAllNotesOffHeld = held;
    }

    // 24. Glide.
    if (IsOwnChanged(eGliderLegatoOnOff))
    {
        mGlideLegato = OwnPlain(eGliderLegatoOnOff) > 0.5f;
    }
    if (IsOwnChanged(eGliderCurve))
    {
        GetChild<eChildGlider>().SetCurve(kGlideCurveScale * OwnPlain(eGliderCurve));
    }

    // 25. Sub-processor feedback only while the editor shows its rack.
    if (IsOwnChanged(eGuiVisible) || IsOwnChanged(eSpRackGuiOpened))
    {
        const float compute = OwnNormalized(eGuiVisible) > 0.5f && OwnNormalized(eSpRackGuiOpened) > 0.5f ? 1.0f : 0.0f;
        auto& sub = GetChild<eChildSubProcessor>();
        sub.SetParameterNormalized(
            sub.GetNumChildParameters() + TessaroChildTypes::SubProcessor::kComputeFeedbackOwnIndex, compute);
    }

    // 26. Envelope switches.
    UpdateEnvelopeSwitches(frames);

    return true;
}

// ---- MPE hooks ------------------------------------------------------------------------------------------------------

// The single voice's pressure through the "Aftertouch" remap curve becomes matrix source 7 and the vibrato's
// aftertouch.
void Tessaro::SetVoicePressure(uint32_t, float pressure)
{
    const float value =
        EvaluateRemapSource(TessaroChildTypes::MidiRemapCurves::eSlotAftertouch, std::clamp(pressure, 0.0f, 1.0f));
    WriteMatrixSource(kSourceAftertouch, value);
    mVibratoAftertouch = value;
    mVibratoControllerDepth = OwnPlain(eVibratoAftertouchAmount) * value + mVibratoModWheelDepth;
}

// The single voice's slide through the "MPE Slide" remap curve becomes matrix source 8.
void Tessaro::SetVoiceSlide(uint32_t, float slide)
{
    WriteMatrixSource(kSourceMpeSlide, EvaluateRemapSource(TessaroChildTypes::MidiRemapCurves::eSlotMpeSlide,
                                                           std::clamp(slide, 0.0f, 1.0f)));
}

void Tessaro::OnAftertouchModeChanged(bool) {}

} // namespace Quorvel::dsp
