#pragma once

// The synthesizer's second sound layer. Mode 0 plays the loaded texture sample through a stereo enhancer and shapes
// it with the engine signal (inverse or rectified amplitude modulation, or the intermodulation residue of two
// distortion stages); mode 1 runs the engine signal through a corroder and keeps only what the corroder adds, by
// subtracting a latency-matched dry copy. Both end in a volume stage, an engine equaliser and a bypass fade.
//
// The stereo enhancer and the corroder are template arguments so that the engine can be composed with the real
// modules (or with models of them in tests); both must keep the parameter layout used below (enhancer: 2 parameters,
// "MidSideMix" first; corroder: 57 parameters, the phase generator's "on" first, its own eleven at 46-56).
//
// Inputs (14): 0-1 engine signal, 2-3 and 4-5 the other engine pairs (corroder input), 6 the pitch envelope, 7
// modulation of "PitchEnvAmount", 8 "Volume", 9 "Stereo", 10 the sample player's modulation input, 11
// "TextureAmount", 12 the corroder's "Frequency", 13 its "Band Width". Outputs: 0-1 the texture.
//
// Audio thread only; nothing is allocated after DoInit.

#include "tessaroprocessor/core/ConstantTables.h"
#include "tessaroprocessor/core/DelayLineBase.h"
#include "tessaroprocessor/core/IOSubset.h"
#include "tessaroprocessor/core/ModuleContainer.h"
#include "tessaroprocessor/core/Smoother.h"
#include "tessaroprocessor/distortion/MultiDist.h"
#include "tessaroprocessor/platform/VectorOps.h"
#include "tessaroprocessor/sources/EngineEQ.h"
#include "tessaroprocessor/sources/Simpler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace Quorvel::dsp
{

namespace TextureEngineLayout
{
// Container ids of the children.
inline constexpr uint32_t kPlayerFirst = 0;
inline constexpr uint32_t kEnhancerFirst = 35;
inline constexpr uint32_t kCorroderFirst = 37;
inline constexpr uint32_t kEqFirst = 94;
inline constexpr uint32_t kDistSubFirst = 99;
inline constexpr uint32_t kDistNoiseFirst = 109;
inline constexpr uint32_t kFirstOwn = 119;
inline constexpr uint32_t kParameterCount = 136;
// Corroder-local ids.
inline constexpr uint32_t kCorroderOn = 0;
inline constexpr uint32_t kCorroderEffectType = 46;
inline constexpr uint32_t kCorroderModWaveform = 47;
inline constexpr uint32_t kCorroderNoiseMix = 48;
inline constexpr uint32_t kCorroderModGain = 49;
inline constexpr uint32_t kCorroderAmount = 50;
inline constexpr uint32_t kCorroderFrequency = 51;
inline constexpr uint32_t kCorroderBandWidth = 52;
inline constexpr uint32_t kCorroderStereoSpread = 53;
inline constexpr uint32_t kCorroderFMAmount = 55;
inline constexpr uint32_t kCorroderStereoRange = 56;
inline constexpr uint32_t kCorroderInputs = 13;
inline constexpr uint32_t kCorroderControlInput = 10;
} // namespace TextureEngineLayout

template <typename Enhancer, typename CorroderT>
class TextureEngineT : public ModuleContainer<Simpler<1, false>, Enhancer, CorroderT, EngineEQ,
                                              engine::IOSubset<MultiDist, 6, 2>, engine::IOSubset<MultiDist, 6, 2>>
{
public:
    using Player = Simpler<1, false>;
    using Dist = engine::IOSubset<MultiDist, 6, 2>;
    using Base = ModuleContainer<Player, Enhancer, CorroderT, EngineEQ, Dist, Dist>;

    enum EOwnParam : uint32_t
    {
        eBypass = 0,
        eMode,
        eVolume,
        eStereo,
        eSampleName,
        eTextureMode,
        eTextureAmount,
        eCorroderModulatorType,
        eCorroderKeyTrack,
        eKeyTrackNote,
        eKeyTrackMultiplier,
        ePitchEnvAmount,
        eStartSampleRandom,
        eCorroderFrequencyFeedback,
        eCorroderBandWidthFeedback,
        eVolumeFeedback,
        eTextureAmountFeedback,
        eNumOwnParams
    };
    static constexpr uint32_t kParameterCount = TextureEngineLayout::kParameterCount;
    static constexpr uint32_t kPitchEnvAmountId = TextureEngineLayout::kFirstOwn + ePitchEnvAmount;
    static constexpr uint32_t kNumInputs = 14;

    explicit TextureEngineT(std::string name)
        : Base(std::move(name), kNumInputs, 2, MakeOwnParameters(), std::make_tuple(std::string("Noise")),
               std::make_tuple(std::string("StereoEnhancer")), std::make_tuple(std::string("Corroder")),
               std::make_tuple(std::string("EQ")), std::make_tuple(std::string("DistortionSub")),
               std::make_tuple(std::string("DistortionNoise")))
    {
        using namespace TextureEngineLayout;
        Player& player = Base::template GetChild<0>();
        player.SetParameterNormalized(Player::SlotParamId(0, Player::eSlotLoopOn), 1.0f);
        player.SetParameterNormalized(Player::kSelectedSlotId, 0.0f);
        player.SetParameterNormalized(Player::kKeyTrackId, 1.0f);
        player.SetParameterNormalized(Player::kPhaseRetrigModeId, 0.0f);
        player.SetParameterMapping(Player::kCoarseId, 1, false, -36.0f, 36.0f, 1.0f, 0.5f);
        player.SetParameterNormalized(Player::kStereoId, 1.0f);
        player.SetParameterMapping(Player::kMainVolumeId, 4, false, -60.0f, 12.0f, -3.0f, 0.0f);
        player.SetParameterValue(Player::kMainVolumeId, -6.0f);

        this->SetParameterMapping(kEnhancerFirst, 1, false, 0.0f, 1.0f, 1.0f, 0.5f);
        this->SetParameterValue(kEnhancerFirst, 0.0f);
        for (Dist* dist : {&Base::template GetChild<5>(), &Base::template GetChild<4>()})
        {
            dist->SetParameterValue(MultiDist::eConfUpsamp, 0.0f);
            dist->SetParameterValue(MultiDist::eConfAntiAl, 0.0f);
            dist->SetAlgorithmTable({1});
            dist->SetParameterValue(MultiDist::eDistType, 0.0f);
        }
        for (Dist* dist : {&Base::template GetChild<4>(), &Base::template GetChild<5>()})
        {
            dist->SetParameterValue(MultiDist::eConfGainStagingIn, -24.0f);
            dist->SetParameterMapping(MultiDist::eDrive, 1, false, 13.0f, 42.0f, 1.0f, 0.5f);
            dist->SetParameterValue(MultiDist::eDrive, 13.0f);
        }
        CorroderT& corroder = Base::template GetChild<2>();
        corroder.SetParameterValue(kCorroderEffectType, 0.0f);
        corroder.SetParameterValue(kCorroderModWaveform, 1.0f);
        corroder.SetParameterValue(kCorroderModGain, 0.0f);
        corroder.SetParameterValue(kCorroderNoiseMix, 0.0f);
        corroder.SetParameterValue(kCorroderAmount, 1.0f);
        corroder.SetParameterValue(kCorroderOn, 0.0f);
        corroder.SetParameterValue(kCorroderStereoRange, 0.05f);

        this->LinkParameters(eStereo, {kEnhancerFirst, kCorroderFirst + kCorroderStereoSpread});
        this->LinkParameters(eTextureAmount, {kDistNoiseFirst + MultiDist::eDrive, kDistSubFirst + MultiDist::eDrive});
        this->LinkParameters(ePitchEnvAmount, {kEqFirst + EngineEQ::ePitchEnvAmount});
    }

    ~TextureEngineT() override = default;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override
    {
        mLength = (maxBlockSize + 3u) & ~3u;
        mScratch = platform::MakeAlignedArray<float>(static_cast<size_t>(mLength) * kNumChannels);
        for (uint32_t c = 0; c < kNumChannels; ++c)
        {
            mChannel[c] = mScratch.get() + static_cast<size_t>(c) * mLength;
        }
        mControl = platform::MakeAlignedArray<float>(8);
        mControl[3] = 1.0f; // marks the control value as connected
        mFader.mTime = 0.05f;
        mFader.mRange = 1.0f;
        mFader.mStepSamples = 1;
        mFader.SetSampleRate(sampleRate);
        for (SmootherInterpLPF* smoother : {&mAmountSmoother, &mVolumeSmoother})
        {
            smoother->SetSampleRate(sampleRate);
            smoother->SetInterpolationSteps(maxBlockSize);
        }
        const auto length = static_cast<uint32_t>(std::ceil(0.01f * sampleRate)) + 6;
        mDry[0].Allocate(length);
        mDry[1].Allocate(length);
        mCompensation = 0.005f * sampleRate + 1.0f;
        mMinGain = std::exp2(this->GetOwnParameter(eVolume).mMin * 0.1660964f);
    }

    void DoReset(bool /*hard*/) override
    {
        const float target = this->GetOwnParameter(eBypass).GetPlainValue() > 0.5f ? 0.0f : 1.0f;
        mFader.SetValue(target);
        mDry[0].Clear();
        mDry[1].Clear();
    }

    bool UpdateParameters(const ModuleBlock& block) override
    {
        using namespace TextureEngineLayout;
        const uint32_t n = std::min(block.mNumFrames, mLength);
        const float amount = this->GetOwnParameter(eTextureAmount).GetModulatedValue(block, 11);
        const float volume = this->GetOwnParameter(eVolume).GetModulatedValue(block, 8);
        const float gain = std::exp2(volume * 0.1660964f);
        if (this->mResetPending)
        {
            mAmountSmoother.SetValue(amount);
            mVolumeSmoother.SetValue(gain);
        }
        else
        {
            if (static_cast<double>(amount) != mAmountSmoother.GetTarget())
            {
                mAmountSmoother.SetTarget(amount);
            }
            if (static_cast<double>(gain) != mVolumeSmoother.GetTarget())
            {
                mVolumeSmoother.SetTarget(gain);
            }
        }
        if (mScratch)
        {
            mAmountSmoother.ProcessBlock(mChannel[eChAmount], n);
            if (mVolumeSmoother.IsSettled() && static_cast<float>(mVolumeSmoother.GetCurrent()) == mMinGain &&
                GetModulationInput(block, 8) == nullptr)
            {
                std::fill(mChannel[eChGain], mChannel[eChGain] + n, 0.0f);
            }
            else
            {
                mVolumeSmoother.ProcessBlock(mChannel[eChGain], n);
            }
        }

        const float note = this->GetOwnParameter(eKeyTrackNote).GetPlainValue();
        const float transpose = this->GetOwnParameter(eKeyTrackMultiplier).GetPlainValue();
        const float ratio = std::exp2(transpose / 12.0f);
        EngineEQ& eq = Base::template GetChild<3>();
        eq.SetParameterValue(EngineEQ::eKeyTrackNote, note);
        eq.SetParameterValue(EngineEQ::eKeyTrackMultiplier, ratio);
        const auto index = static_cast<size_t>(std::clamp(note, 0.0f, 127.0f));
        Base::template GetChild<0>().SetParameterValue(Player::kFreqId, 8.0f * ratio * NoteFrequencies[index]);

        if (this->IsOwnParameterChanged(eBypass))
        {
            const float target = this->GetOwnParameter(eBypass).GetPlainValue() > 0.5f ? 0.0f : 1.0f;
            if (mFader.GetTarget() == 0.0f && target == 1.0f)
            {
                mDry[0].Clear();
                mDry[1].Clear();
                Base::template GetChild<0>().Reset(false);
                Base::template GetChild<1>().Reset(false);
                Base::template GetChild<2>().Reset(false);
                Base::template GetChild<3>().Reset(false);
                Base::template GetChild<4>().Reset(false);
                Base::template GetChild<5>().Reset(false);
            }
            mFader.SetTarget(target);
        }
        CorroderT& corroder = Base::template GetChild<2>();
        if (this->IsOwnParameterChanged(eCorroderKeyTrack))
        {
            corroder.SetParameterNormalized(
                kCorroderFMAmount, this->GetOwnParameter(eCorroderKeyTrack).GetPlainValue() > 0.5f ? 1.0f : 0.0f);
        }
        if (this->IsOwnParameterChanged(eMode))
        {
            const auto mode = static_cast<int32_t>(this->GetOwnParameter(eMode).GetPlainValue());
            if (mode == 0 || mode == 1)
            {
                mMode = mode;
            }
        }
        if (this->IsOwnParameterChanged(eCorroderModulatorType))
        {
            const auto type = static_cast<int32_t>(this->GetOwnParameter(eCorroderModulatorType).GetPlainValue());
            if (type == 0)
            {
                corroder.SetParameterValue(kCorroderModWaveform, 1.0f);
                corroder.SetParameterValue(kCorroderNoiseMix, 1.0f);
            }
            else if (type >= 1 && type <= 3)
            {
                corroder.SetParameterValue(kCorroderNoiseMix, 0.0f);
                corroder.SetParameterValue(kCorroderModWaveform, static_cast<float>(type));
            }
        }
        if (this->IsOwnParameterChanged(eTextureMode))
        {
            mTextureMode = static_cast<int32_t>(this->GetOwnParameter(eTextureMode).GetPlainValue());
        }
        if (this->IsOwnParameterChanged(eStartSampleRandom))
        {
            Base::template GetChild<0>().SetParameterNormalized(
                Player::kPhaseRetrigModeId,
                this->GetOwnParameter(eStartSampleRandom).GetPlainValue() > 0.5f ? 1.0f : 0.0f);
        }
        return true;
    }

    bool Process(const ModuleBlock& block) override
    {
        using namespace TextureEngineLayout;
        float* out[2] = {block.mOutputs[0], block.mOutputs[1]};
        const uint32_t frames = std::min(block.mNumFrames, mLength);
        if (!mScratch || (mFader.GetTarget() == 0.0f && mFader.GetCurrent() == 0.0f))
        {
            std::fill(out[0], out[0] + block.mNumFrames, 0.0f);
            std::fill(out[1], out[1] + block.mNumFrames, 0.0f);
            return true;
        }
        const uint32_t n = frames & ~3u;
        float* const* in = block.mInputs;
        const float* gainChannel = mChannel[eChGain];
        uint32_t eqSource = eChTexture;
        if (mMode == 0)
        {
            std::array<float*, 5> playerIn{Input(block, 10), nullptr, nullptr, nullptr, nullptr};
            std::array<float*, 2> playerOut{mChannel[eChPlayer], mChannel[eChPlayer + 1]};
            RunModuleBlock(Base::template GetChild<0>(), block.ForChild(playerIn.data(), 5, playerOut.data(), 2));
            std::array<float*, 3> enhancerIn{mChannel[eChPlayer], mChannel[eChPlayer + 1], Input(block, 9)};
            std::array<float*, 2> texture{mChannel[eChTexture], mChannel[eChTexture + 1]};
            RunModuleBlock(Base::template GetChild<1>(), block.ForChild(enhancerIn.data(), 3, texture.data(), 2));
            const float* t = mChannel[eChAmount];
            if (mTextureMode == 0 || mTextureMode == 1)
            {
                for (uint32_t c = 0; c < 2; ++c)
                {
                    for (uint32_t i = 0; i < frames; ++i)
                    {
                        const float boost = std::exp2(t[i] * 0.9965785f);
                        const float shape = mTextureMode == 0
                                                ? 1.0f - t[i] * std::fabs(std::clamp(in[c][i], -1.0f, 1.0f))
                                                : t[i] * std::clamp(in[c][i], 0.0f, 1.0f) + 1.0f - t[i];
                        texture[c][i] *= boost * shape;
                    }
                }
            }
            else
            {
                float* sum[2] = {mChannel[eChSum], mChannel[eChSum + 1]};
                for (uint32_t c = 0; c < 2; ++c)
                {
                    for (uint32_t i = 0; i < n; ++i)
                    {
                        sum[c][i] = texture[c][i] + in[c][i];
                    }
                }
                std::array<float*, 6> noiseIn{sum[0], sum[1], Input(block, 11), nullptr, nullptr, nullptr};
                std::array<float*, 2> noiseOut{mChannel[eChDistSum], mChannel[eChDistSum + 1]};
                RunModuleBlock(Base::template GetChild<5>(), block.ForChild(noiseIn.data(), 6, noiseOut.data(), 2));
                std::array<float*, 6> subIn{in[0], in[1], Input(block, 11), nullptr, nullptr, nullptr};
                std::array<float*, 2> subOut{mChannel[eChDistEngine], mChannel[eChDistEngine + 1]};
                RunModuleBlock(Base::template GetChild<4>(), block.ForChild(subIn.data(), 6, subOut.data(), 2));
                for (uint32_t c = 0; c < 2; ++c)
                {
                    for (uint32_t i = 0; i < n; ++i)
                    {
                        texture[c][i] = noiseOut[c][i] - subOut[c][i];
                    }
                }
            }
            for (uint32_t c = 0; c < 2; ++c)
            {
                for (uint32_t i = 0; i < n; ++i)
                {
                    texture[c][i] *= gainChannel[i];
                }
            }
        }
        else
        {
            eqSource = eChCorrOut;
            const float note = this->GetOwnParameter(eKeyTrackNote).GetPlainValue();
            const float transpose = this->GetOwnParameter(eKeyTrackMultiplier).GetPlainValue();
            const float pitchAmount = this->GetOwnParameter(ePitchEnvAmount).GetModulatedValue(block, 7);
            const float envelope = in[6][0];
            mControl[4] = std::clamp((note + transpose) / 120.0f - 0.3f + 0.6f * pitchAmount * envelope, -1.0f, 1.0f);
            float* corrIn[2] = {mChannel[eChCorrIn], mChannel[eChCorrIn + 1]};
            float* corrOut[2] = {mChannel[eChCorrOut], mChannel[eChCorrOut + 1]};
            for (uint32_t i = 0; i < n; ++i)
            {
                corrIn[0][i] = in[2][i] + in[4][i];
                corrIn[1][i] = in[3][i] + in[5][i];
            }
            std::array<float*, kCorroderInputs> corroderIn{};
            corroderIn[0] = corrIn[0];
            corroderIn[1] = corrIn[1];
            corroderIn[4] = Input(block, 12);
            corroderIn[5] = Input(block, 13);
            corroderIn[6] = Input(block, 9);
            corroderIn[kCorroderControlInput] = mControl.get() + 4;
            RunModuleBlock(Base::template GetChild<2>(),
                           block.ForChild(corroderIn.data(), kCorroderInputs, corrOut, 2));
            const auto whole = static_cast<int32_t>(std::floor(mCompensation));
            const float fraction = mCompensation - static_cast<float>(whole);
            for (uint32_t c = 0; c < 2; ++c)
            {
                for (uint32_t i = 0; i < frames; ++i)
                {
                    const float x0 = mDry[c].Read(whole);
                    const float x1 = mDry[c].Read(whole + 1);
                    corrOut[c][i] -= x0 + (x1 - x0) * fraction;
                    mDry[c].Write(corrIn[c][i]);
                }
                for (uint32_t i = 0; i < n; ++i)
                {
                    corrOut[c][i] *= gainChannel[i];
                }
            }
        }

        std::array<float*, 4> eqIn{mChannel[eqSource], mChannel[eqSource + 1], in[6], Input(block, 7)};
        RunModuleBlock(Base::template GetChild<3>(), block.ForChild(eqIn.data(), 4, block.mOutputs, block.mNumOutputs));

        if (mFader.GetTarget() != mFader.GetCurrent())
        {
            mFader.ProcessBlock(mChannel[eChFade], frames);
            for (uint32_t c = 0; c < 2; ++c)
            {
                for (uint32_t i = 0; i < n; ++i)
                {
                    out[c][i] *= mChannel[eChFade][i];
                }
            }
        }
        else if (mFader.GetCurrent() != 1.0f)
        {
            const float value = mFader.GetCurrent();
            for (uint32_t c = 0; c < 2; ++c)
            {
                for (uint32_t i = 0; i < n; ++i)
                {
                    out[c][i] = value == 0.0f ? 0.0f : out[c][i] * value;
                }
            }
        }
        UpdateFeedbackParameters(block);
        return true;
    }

    // Shows the modulated values of the corroder's frequency and band width, the volume and the texture amount.
    void UpdateFeedbackParameters(const ModuleBlock& block)
    {
        using namespace TextureEngineLayout;
        CorroderT& corroder = Base::template GetChild<2>();
        Feedback(eCorroderFrequencyFeedback, corroder.GetParameterNormalized(kCorroderFrequency), block, 12);
        Feedback(eCorroderBandWidthFeedback, corroder.GetParameterNormalized(kCorroderBandWidth), block, 13);
        Feedback(eVolumeFeedback, this->GetOwnParameter(eVolume).GetNormalizedValue(), block, 8);
        Feedback(eTextureAmountFeedback, this->GetOwnParameter(eTextureAmount).GetNormalizedValue(), block, 11);
    }
    void UpdateVoice(const ModuleBlock& block) { UpdateFeedbackParameters(block); }

    Player& GetSamplePlayer() noexcept { return Base::template GetChild<0>(); }
    int32_t GetMode() const noexcept { return mMode; }
    int32_t GetTextureMode() const noexcept { return mTextureMode; }
    float GetFaderValue() const noexcept { return mFader.GetCurrent(); }
    float GetCompensationDelay() const noexcept { return mCompensation; }
    float GetControlValue() const noexcept { return mControl ? mControl[4] : 0.0f; }

private:
    enum EChannel : uint32_t
    {
        eChAmount = 0,
        eChGain = 1,
        eChPlayer = 2,
        eChTexture = 4,
        eChCorrIn = 6,
        eChCorrOut = 8,
        eChSum = 10,
        eChDistSum = 12,
        eChDistEngine = 14,
        eChFade = 16,
        kNumChannels = 17
    };

    static std::vector<ModuleParam> MakeOwnParameters()
    {
        std::vector<ModuleParam> params;
        params.reserve(eNumOwnParams);
        params.emplace_back("Bypass", 2u, 0.0f, 1.0f);
        params.emplace_back("Mode", 2u, 0.0f, 1.0f);
        params.emplace_back("Volume", 4u, false, -70.0f, 0.0f, -3.151f, 0.0f);
        params.emplace_back("Stereo", 1u, false, 0.0f, 1.0f, 1.0f, 0.5f);
        params.emplace_back("SampleName", 1u, false, 0.0f, 1.0f, 1.0f, 0.5f);
        params.emplace_back("TextureMode", 3u, 0.0f, 1.0f);
        params.emplace_back("TextureAmount", 1u, false, 0.0f, 1.0f, 1.0f, 0.5f);
        params.emplace_back("CorroderModulatorType", 4u, 0.0f, 1.0f);
        params.emplace_back("CorroderKeyTrack", 2u, 0.0f, 1.0f);
        params.emplace_back("KeyTrackNote", 1u, false, 0.0f, 120.0f, 1.0f, 0.5f);
        params.emplace_back("KeyTrackMultiplier", 1u, false, -72.0f, 72.0f, 1.0f, 0.5f);
        params.emplace_back("PitchEnvAmount", 1u, false, 0.0f, 1.0f, 1.0f, 0.5f);
        params.emplace_back("StartSampleRandom", 2u, 0.0f, 1.0f);
        params.emplace_back("CorroderFrequencyFeedback", 4u, false, 300.0f, 18000.0f, 5.0f, 0.0f);
        params.emplace_back("CorroderBandWidthFeedback", 4u, false, 0.1f, 6.0f, 4.0f, 0.0f);
        params.emplace_back("PlayViewVisualizer_VolumeFeedback", 4u, false, -70.0f, 0.0f, -3.151f, 0.0f);
        params.emplace_back("PlayViewVisualizer_TextureAmountFeedback", 1u, false, 0.0f, 1.0f, 1.0f, 0.5f);
        return params;
    }

    static float* Input(const ModuleBlock& block, uint32_t index) noexcept
    {
        return block.mInputs != nullptr && index < block.mNumInputs ? block.mInputs[index] : nullptr;
    }

    void Feedback(uint32_t own, float normalized, const ModuleBlock& block, uint32_t input)
    {
        if (const float* modulation = GetModulationInput(block, input))
        {
            normalized += modulation[0];
        }
        this->GetOwnParameter(own).SetNormalizedValue(std::clamp(normalized, 0.0f, 1.0f));
    }

    platform::AlignedArray<float> mScratch;
    std::array<float*, kNumChannels> mChannel{};
    uint32_t mLength = 0;
    platform::AlignedArray<float> mControl;
    DelayLineBase<float> mDry[2];
    float mCompensation = 0.0f;
    SmootherSRL mFader{0.05f, 1, 1.0f};
    SmootherInterpLPF mAmountSmoother{0.01};
    SmootherInterpLPF mVolumeSmoother{0.01};
    float mMinGain = 0.0f;
    int32_t mMode = 0;
    int32_t mTextureMode = 0;
};

} // namespace Quorvel::dsp
