#pragma once

#include "tessaroprocessor/core/UnitModule.h"

#include <cstdint>
#include <string>

namespace Quorvel::dsp
{

// Splits one or two channels into a low, a mid and a high band with two fourth-order Linkwitz-Riley crossovers
// (each two identical second-order Butterworth sections). A band switched off leaves its energy in the mid band.
//
// Outputs: band b of channel c is output 2b + c (0, 1 low; 2, 3 mid; 4, 5 high). With both bands on, the high band is
// the high-pass of the input itself and the low band never passes the upper crossover, so the three bands do not sum
// to an all-pass; with one band off the two remaining ones do (an all-pass of that crossover).
//
// With "Stereo" off only channel 0 is processed and the channel-1 outputs are left as they are.
class MultibandSplitter : public UnitModule
{
public:
    enum EParam : uint32_t
    {
        eLowMidCrossover = 0,
        eMidHighCrossover,
        eLowOnOff,
        eHighOnOff,
        eStereo,
        eNumParams
    };

    // Direct-form-I biquad with a state per channel.
    struct SBiquad
    {
        float mB0 = 0.0f, mB1 = 0.0f, mB2 = 0.0f, mA1 = 0.0f, mA2 = 0.0f;
        float mX1[2] = {0.0f, 0.0f}, mX2[2] = {0.0f, 0.0f}, mY1[2] = {0.0f, 0.0f}, mY2[2] = {0.0f, 0.0f};

        float Process(uint32_t c, float x) noexcept
        {
            const float y = mB0 * x + mB1 * mX1[c] + mB2 * mX2[c] - (mA1 * mY1[c] + mA2 * mY2[c]);
            mX2[c] = mX1[c];
            mX1[c] = x;
            mY2[c] = mY1[c];
            mY1[c] = y;
            return y;
        }
        void ClearStates() noexcept
        {
            for (uint32_t c = 0; c < 2; ++c)
            {
                mX1[c] = mX2[c] = mY1[c] = mY2[c] = 0.0f;
            }
        }
    };

    // Order of the sections in mFilters.
    enum EFilter : uint32_t
    {
        eLowMidLowPassA = 0,
        eLowMidLowPassB,
        eLowMidHighPassA,
        eLowMidHighPassB,
        eMidHighLowPassA,
        eMidHighLowPassB,
        eMidHighHighPassA,
        eMidHighHighPassB,
        eNumFilters
    };

    explicit MultibandSplitter(std::string name);
    ~MultibandSplitter() override;

    void DoInit(float sampleRate, uint32_t maxBlockSize) override;
    void DoReset(bool hard) override;
    bool UpdateParameters(const ModuleBlock& block) override;
    bool Process(const ModuleBlock& block) override;

    // Butterworth low-pass and high-pass sections of a crossover at `freq` (bilinear transform prewarped at freq).
    static void DesignCrossover(float freq, float sampleRate, SBiquad& lowPass, SBiquad& highPass) noexcept;

    const SBiquad& GetFilter(uint32_t index) const noexcept { return mFilters[index]; }
    uint32_t GetNumChannels() const noexcept { return mNumChannels; }

private:
    void SetCrossover(uint32_t firstFilter, float freq) noexcept;

    SBiquad mFilters[eNumFilters];
    float mSampleRate = 1.0f;
    uint32_t mNumChannels = 2;
    bool mLowOn = true;
    bool mHighOn = true;
};

} // namespace Quorvel::dsp
