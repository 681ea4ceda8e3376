#pragma once

#include "tessaroprocessor/oscillators/WTOsc.h"
#include "tessaroprocessor/oscillators/WavetableLoader.h"
#include "tessaroprocessor/oscillators/tests/SignalAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace osctest
{

// The built-in table (sine, triangle, falling ramp, square), loaded once.
inline const Quorvel::dsp::WavetableFrames& DefaultFrames()
{
    static const std::unique_ptr<Quorvel::dsp::WavetableLoader> loader = []
    {
        auto l = std::make_unique<Quorvel::dsp::WavetableLoader>();
        l->LoadFile();
        return l;
    }();
    return loader->frames;
}

// A wavetable oscillator on the built-in table at -6 dB, run block by block at the engine block size. Inputs are
// only handed to the oscillator once one is connected.
struct SWTOscRig
{
    using WTOsc = Quorvel::dsp::WTOsc;

    explicit SWTOscRig(float fs = 48000.0f) : mFs(fs), mBlock(EngineBlock(fs)), mOsc(std::make_unique<WTOsc>("WTOsc"))
    {
        for (auto& out : mOut)
            out.assign(mBlock, 0.0f);
        std::vector<const float*> pointers;
        for (const Quorvel::dsp::WavetableFrame& frame : DefaultFrames())
            pointers.push_back(frame.Level(0));
        mOsc->SetWavetable(pointers.data(), static_cast<uint32_t>(pointers.size()));
        Set(WTOsc::eParamMainVolume, -6.0206f);
        Set(WTOsc::eParamFreqCoeff, 1.0f);
        Set(WTOsc::eParamFine, 0.0f);
        Set(WTOsc::eParamModOscFine, 0.0f);
        mOsc->SetParameterNormalized(WTOsc::eParamModOscCoarse, 0.5f);
    }

    void Set(uint32_t id, float plain) { mOsc->SetParameterValue(id, plain); }
    void SetNormalized(uint32_t id, float value) { mOsc->SetParameterNormalized(id, value); }

    // Connects input k carrying `value` on every frame.
    void SetInput(uint32_t k, float value)
    {
        mChannels[k] = std::make_unique<ModulationChannel>(mBlock, value);
        mInputs[k] = mChannels[k]->Data();
        mHasInputs = true;
    }

    // Modulation oscillator 0 signal fed from input 20 (constant), so the modulator is exactly known.
    void ExternalModulator(float value)
    {
        SetNormalized(WTOsc::eParamCrossModConnected, 1.0f);
        SetInput(20, value);
    }

    void Init() { mOsc->Init(mFs, mBlock); }

    // Renders at least `frames` more samples (whole blocks) and appends the three outputs to their captures.
    void Render(size_t frames)
    {
        float* outputs[3] = {mOut[0].data(), mOut[1].data(), mOut[2].data()};
        const size_t target = mLeft.size() + frames;
        while (mLeft.size() < target)
        {
            Quorvel::dsp::ModuleBlock block;
            if (mHasInputs)
            {
                block.mInputs = mInputs.data();
                block.mNumInputs = WTOsc::kNumInputs;
            }
            block.mOutputs = outputs;
            block.mNumOutputs = 3;
            block.mNumFrames = mBlock;
            Quorvel::dsp::RunModuleBlock(*mOsc, block);
            mLeft.insert(mLeft.end(), mOut[0].begin(), mOut[0].end());
            mRight.insert(mRight.end(), mOut[1].begin(), mOut[1].end());
            mOut2.insert(mOut2.end(), mOut[2].begin(), mOut[2].end());
        }
    }

    std::vector<float> Tail(size_t from = 4096) const
    {
        return {mLeft.begin() + static_cast<std::ptrdiff_t>(from), mLeft.end()};
    }

    // Magnitude near `hz` (largest bin within one bin of it) of the left output after the first 4096 samples.
    float MagnitudeAt(double hz, size_t n = 16384)
    {
        const std::vector<float> mag = MagnitudeSpectrum(Tail(), n);
        const size_t k = static_cast<size_t>(std::lround(hz * n / mFs));
        return std::max({mag[k - 1], mag[k], mag[k + 1]});
    }

    float mFs;
    uint32_t mBlock;
    std::unique_ptr<WTOsc> mOsc;
    std::array<float*, WTOsc::kNumInputs> mInputs{};
    std::array<std::unique_ptr<ModulationChannel>, WTOsc::kNumInputs> mChannels;
    bool mHasInputs = false;
    std::vector<float> mOut[3];
    std::vector<float> mLeft, mRight, mOut2;
};

} // namespace osctest
