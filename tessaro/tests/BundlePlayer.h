#pragma once

// One instance of the built bundle played as a VST3 host plays it, starting from the instrument's real parameter file
// (its initial sound): for the default-sound tests and the plug-in benchmarks. The host side allocates nothing per
// block once set up: events and automation points live in buffers reserved here.

#include "tessaro/tests/BundleTestSupport.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bundletest
{

// A temporary data root holding the instrument's own parameter file (the file the build ships), with the user's
// folders below it, set in the environment for the scope.
struct SInstrumentDataRoot
{
    explicit SInstrumentDataRoot(const std::string& parameterFile)
    {
        std::ifstream file(parameterFile, std::ios::binary);
        mRoot.Write(kParameterFilePath, std::string(std::istreambuf_iterator<char>(file), {}));
    }

    testsupport::TempDir mRoot;
    testsupport::ScopedEnv mDataRoot{"TESSARO_DATA_ROOT", mRoot.Folder()};
    testsupport::ScopedEnv mHome{"HOME", mRoot.Folder() + "home"};
    testsupport::ScopedEnv mDataHome{"XDG_DATA_HOME", mRoot.Folder() + "xdg"};
};

// One parameter's automation points of a block.
class PointQueue : public Vst::IParamValueQueue
{
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    Vst::ParamID PLUGIN_API getParameterId() override { return mId; }
    int32 PLUGIN_API getPointCount() override { return mCount; }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        if (index < 0 || index >= mCount)
        {
            return kInvalidArgument;
        }
        sampleOffset = mOffsets[static_cast<size_t>(index)];
        value = mValues[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }

    Vst::ParamID mId = 0;
    int32 mCount = 0;
    std::vector<int32> mOffsets;
    std::vector<Vst::ParamValue> mValues;
};

// The parameter changes of a block: at most one automation lane.
class LaneChanges : public Vst::IParameterChanges
{
public:
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    int32 PLUGIN_API getParameterCount() override { return mActive ? 1 : 0; }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return mActive && index == 0 ? &mQueue : nullptr;
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override { return nullptr; }

    bool mActive = false;
    PointQueue mQueue;
};

// The bundle opened, one instance created, initialised, set up at `rate` with host blocks of `block` frames and
// processing. Ready() tells whether all of that worked, Error() why not.
class CBundlePlayer
{
public:
    CBundlePlayer(double rate, int32 block)
        : mBlock(block), mLeft(static_cast<size_t>(block)), mRight(static_cast<size_t>(block))
    {
        if (mBundle.mFactory == nullptr)
        {
            mError = mBundle.mError;
            return;
        }
        void* object = nullptr;
        if (mBundle.mFactory->createInstance(kInstrumentId, Vst::IComponent::iid, &object) != kResultOk)
        {
            mError = "createInstance failed";
            return;
        }
        mComponent = static_cast<Vst::IComponent*>(object);
        if (mComponent->queryInterface(Vst::IAudioProcessor::iid, &object) != kResultOk)
        {
            mError = "no audio processor";
            return;
        }
        mProcessor = static_cast<Vst::IAudioProcessor*>(object);
        if (mComponent->queryInterface(Vst::IEditController::iid, &object) == kResultOk)
        {
            mController = static_cast<Vst::IEditController*>(object);
        }
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, block, rate};
        if (mComponent->initialize(nullptr) != kResultOk ||
            mProcessor->setBusArrangements(nullptr, 0, &stereo, 1) != kResultOk ||
            mProcessor->setupProcessing(setup) != kResultOk || mComponent->setActive(true) != kResultOk)
        {
            mError = "set-up failed";
            return;
        }
        mProcessor->setProcessing(true);
        mEvents.mEvents.reserve(64);
        mOutput.numChannels = 2;
        mOutput.channelBuffers32 = mChannels;
        mData.processMode = Vst::kRealtime;
        mData.symbolicSampleSize = Vst::kSample32;
        mData.numSamples = block;
        mData.numOutputs = 1;
        mData.outputs = &mOutput;
        mData.inputEvents = &mEvents;
        mData.inputParameterChanges = &mChanges;
        mReady = true;
    }
    ~CBundlePlayer()
    {
        if (mReady)
        {
            mProcessor->setProcessing(false);
            mComponent->setActive(false);
        }
        if (mComponent != nullptr)
        {
            mComponent->terminate();
        }
        for (FUnknown* object : {static_cast<FUnknown*>(mController), static_cast<FUnknown*>(mProcessor),
                                 static_cast<FUnknown*>(mComponent)})
        {
            if (object != nullptr)
            {
                object->release();
            }
        }
    }
    CBundlePlayer(const CBundlePlayer&) = delete;
    CBundlePlayer& operator=(const CBundlePlayer&) = delete;

    bool Ready() const { return mReady; }
    const std::string& Error() const { return mError; }
    int32 BlockFrames() const { return mBlock; }

    // A note-on at `velocity` (0..127) or a note-off of `pitch`, at the start of the next block.
    void Note(bool on, int16 pitch, int velocity)
    {
        Vst::Event event = MakeNote(on, pitch);
        if (on)
        {
            event.noteOn.velocity = static_cast<float>(velocity) / 127.0f;
        }
        mEvents.mEvents.push_back(event);
    }

    // The host id of the parameter titled `title`; -1 when there is none.
    int64_t FindParameter(const std::string& title) const
    {
        return mController != nullptr ? FindParameterId(*mController, title) : -1;
    }

    // From now on every block carries an automation lane of `points` changes of parameter `id`, evenly spread over
    // the block, sweeping between `low` and `high`.
    void Automate(Vst::ParamID id, int32 points, double low, double high)
    {
        mChanges.mActive = points > 0;
        mChanges.mQueue.mId = id;
        mChanges.mQueue.mCount = points;
        mChanges.mQueue.mOffsets.resize(static_cast<size_t>(points));
        mChanges.mQueue.mValues.resize(static_cast<size_t>(points));
        for (int32 i = 0; i < points; ++i)
        {
            mChanges.mQueue.mOffsets[static_cast<size_t>(i)] = i * mBlock / points;
            const double phase = 0.5 + 0.5 * std::sin(6.283185307179586 * i / points);
            mChanges.mQueue.mValues[static_cast<size_t>(i)] = low + (high - low) * phase;
        }
    }

    // Processes one host block; false when the plug-in refused it.
    bool Process()
    {
        const bool ok = mProcessor->process(mData) == kResultOk;
        mEvents.mEvents.clear();
        return ok;
    }

    // The largest magnitude of the last block's outputs; infinity when a sample is not finite.
    float Peak() const
    {
        float peak = 0.0f;
        for (const std::vector<float>* channel : {&mLeft, &mRight})
        {
            for (const float sample : *channel)
            {
                if (!std::isfinite(sample))
                {
                    return INFINITY;
                }
                peak = std::max(peak, std::fabs(sample));
            }
        }
        return peak;
    }
    // The sum of squares of the last block's samples, both channels.
    double Energy() const
    {
        double energy = 0.0;
        for (size_t i = 0; i < mLeft.size(); ++i)
        {
            energy += static_cast<double>(mLeft[i]) * mLeft[i] + static_cast<double>(mRight[i]) * mRight[i];
        }
        return energy;
    }
    const float* Left() const { return mLeft.data(); }

private:
    SLoadedBundle mBundle;
    int32 mBlock;
    bool mReady = false;
    std::string mError;
    Vst::IComponent* mComponent = nullptr;
    Vst::IAudioProcessor* mProcessor = nullptr;
    Vst::IEditController* mController = nullptr;
    std::vector<float> mLeft;
    std::vector<float> mRight;
    float* mChannels[2] = {mLeft.data(), mRight.data()};
    Vst::AudioBusBuffers mOutput{};
    EventList mEvents;
    LaneChanges mChanges;
    Vst::ProcessData mData{};
};

} // namespace bundletest
