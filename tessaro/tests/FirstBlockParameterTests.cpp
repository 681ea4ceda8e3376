// A value a host sets before processing starts shapes the very first note.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace Steinberg;
using namespace bundletest;

namespace
{
constexpr int kBlock = 512;
constexpr double kRate = 48000.0;

Vst::ParamID FindParam(Vst::IEditController* controller, const std::string& title)
{
    return ExpectParameterId(*controller, title);
}

// The RMS of the left channel over the first 30 ms and 0.4 to 0.5 s of a note started at the first sample, and of a
// second note 1.5 s later, for a fresh instance whose attack is set right after initialisation. `inBlock`: the host
// also hands the value to the first block; otherwise it sets it on the controller only.
struct SNoteLevels
{
    double mEarly = 0.0;
    double mLate = 0.0;
    double mSecondEarly = 0.0;
    double mSecondLate = 0.0;
};
SNoteLevels FirstNoteLevels(IPluginFactory* factory, double attack, bool inBlock)
{
    void* object = nullptr;
    EXPECT_EQ(factory->createInstance(kInstrumentId, Vst::IComponent::iid, &object), kResultOk);
    auto* component = static_cast<Vst::IComponent*>(object);
    EXPECT_EQ(component->queryInterface(Vst::IEditController::iid, &object), kResultOk);
    auto* controller = static_cast<Vst::IEditController*>(object);
    EXPECT_EQ(component->queryInterface(Vst::IAudioProcessor::iid, &object), kResultOk);
    auto* processor = static_cast<Vst::IAudioProcessor*>(object);
    EXPECT_EQ(component->initialize(nullptr), kResultOk);
    const Vst::ParamID attackId = FindParam(controller, "AmpEnv_Attack");
    EXPECT_EQ(controller->setParamNormalized(attackId, attack), kResultOk);

    Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, kBlock, kRate};
    EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
    EXPECT_EQ(component->setActive(true), kResultOk);
    processor->setProcessing(true);

    std::vector<float> left(kBlock), right(kBlock);
    float* channels[2] = {left.data(), right.data()};
    Vst::AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    EventList events;
    events.mEvents.push_back(MakeNote(true, 60));
    StartValueChanges changes;
    if (inBlock)
    {
        changes.mQueues.emplace_back(attackId, attack);
    }
    Vst::ProcessData data{};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = kBlock;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputEvents = &events;
    data.inputParameterChanges = &changes;
    std::vector<float> signal;
    for (int block = 0; block < static_cast<int>(2.0 * kRate) / kBlock; ++block)
    {
        if (block == static_cast<int>(0.6 * kRate) / kBlock)
        {
            events.mEvents.push_back(MakeNote(false, 60));
        }
        if (block == static_cast<int>(1.5 * kRate) / kBlock)
        {
            events.mEvents.push_back(MakeNote(true, 60));
        }
        EXPECT_EQ(processor->process(data), kResultOk);
        events.mEvents.clear();
        changes.mQueues.clear();
        signal.insert(signal.end(), left.begin(), left.end());
    }
    const auto rms = [&](double from, double to)
    {
        double sum = 0.0;
        const auto first = static_cast<size_t>(from * kRate);
        const auto last = static_cast<size_t>(to * kRate);
        for (size_t i = first; i < last; ++i)
        {
            sum += static_cast<double>(signal[i]) * signal[i];
        }
        return std::sqrt(sum / static_cast<double>(last - first));
    };
    const double second = static_cast<double>((static_cast<int>(1.5 * kRate) / kBlock) * kBlock) / kRate;
    const SNoteLevels levels{rms(0.0, 0.03), rms(0.4, 0.5), rms(second, second + 0.03), rms(second + 0.4, second + 0.45)};

    processor->setProcessing(false);
    component->setActive(false);
    component->terminate();
    processor->release();
    controller->release();
    component->release();
    return levels;
}
} // namespace

TEST(FirstBlockParameter, AnAttackSetBeforeProcessingRampsTheFirstNote)
{
    const SPlayableDataRoot dataRoot;
    const SLoadedBundle bundle;
    ASSERT_NE(bundle.mFactory, nullptr) << bundle.mError;
    for (const bool inBlock : {false, true})
    {
        const SNoteLevels instant = FirstNoteLevels(bundle.mFactory, 0.0, inBlock);
        const SNoteLevels slow = FirstNoteLevels(bundle.mFactory, 0.6, inBlock);
        std::printf("value in the first block %d: attack 0 first 30 ms %.5f, later %.5f; attack 0.6 first 30 ms %.5f, "
                    "later %.5f\n",
                    inBlock, instant.mEarly, instant.mLate, slow.mEarly, slow.mLate);
        EXPECT_GT(instant.mEarly, 0.5 * instant.mLate) << inBlock;
        // The held level is the instrument's, whatever the attack.
        EXPECT_GT(slow.mLate, 0.5 * instant.mLate) << inBlock;
        // About 0.3 s of ramp: the first 30 ms stay far below the held level, for the first note as for a later one.
        EXPECT_LT(slow.mEarly, 0.2 * slow.mLate) << inBlock;
        EXPECT_LT(slow.mSecondEarly, 0.2 * slow.mSecondLate) << inBlock;
        EXPECT_NEAR(slow.mEarly, slow.mSecondEarly, 0.2 * slow.mSecondEarly) << inBlock;
    }
}
