// Host blocks longer than the plug-in renders in one call (offline bounces often use 8192 frames) must sound, with
// their notes at the right place, and report success only when they did.
#include "basictools/tests/TestSupport.h"
#include "tessaro/tests/BundleTestSupport.h"

#include <gtest/gtest.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/vstspeaker.h>


#include <cmath>
#include <string>
#include <vector>

using namespace Steinberg;

namespace
{
using namespace bundletest;

// One instance of the bundle's instrument, set up for `maxBlock` frames at 48 kHz, stereo out.
class Instance
{
public:
    Instance(IPluginFactory* factory, int32 maxBlock)
    {
        void* object = nullptr;
        EXPECT_EQ(factory->createInstance(kInstrumentId, Vst::IComponent::iid, &object), kResultOk);
        mComponent = static_cast<Vst::IComponent*>(object);
        void* processor = nullptr;
        EXPECT_EQ(mComponent->queryInterface(Vst::IAudioProcessor::iid, &processor), kResultOk);
        mProcessor = static_cast<Vst::IAudioProcessor*>(processor);
        EXPECT_EQ(mComponent->initialize(nullptr), kResultOk);
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        EXPECT_EQ(mProcessor->setBusArrangements(nullptr, 0, &stereo, 1), kResultOk);
        Vst::ProcessSetup setup{Vst::kOffline, Vst::kSample32, maxBlock, 48000.0};
        EXPECT_EQ(mProcessor->setupProcessing(setup), kResultOk);
        EXPECT_EQ(mComponent->setActive(true), kResultOk);
        mProcessor->setProcessing(true);
    }
    ~Instance()
    {
        mProcessor->setProcessing(false);
        mComponent->setActive(false);
        mComponent->terminate();
        mProcessor->release();
        mComponent->release();
    }

    // Renders `total` frames in blocks of `block`, a note-on of middle C at stream frame `noteAt`; the left channel.
    std::vector<float> Render(int32 block, int32 total, int32 noteAt)
    {
        std::vector<float> left(static_cast<size_t>(total)), right(static_cast<size_t>(total));
        for (int32 start = 0; start < total; start += block)
        {
            float* channels[2] = {left.data() + start, right.data() + start};
            Vst::AudioBusBuffers output{};
            output.numChannels = 2;
            output.channelBuffers32 = channels;
            EventList events;
            if (noteAt >= start && noteAt < start + block)
            {
                Vst::Event event{};
                event.type = Vst::Event::kNoteOnEvent;
                event.sampleOffset = noteAt - start;
                event.noteOn.pitch = 60;
                event.noteOn.velocity = 0.9f;
                event.noteOn.noteId = -1;
                events.mEvents.push_back(event);
            }
            Vst::ProcessData data{};
            data.processMode = Vst::kOffline;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = block;
            data.numOutputs = 1;
            data.outputs = &output;
            data.inputEvents = &events;
            EXPECT_EQ(mProcessor->process(data), kResultOk) << "block at " << start;
        }
        return left;
    }

private:
    Vst::IComponent* mComponent = nullptr;
    Vst::IAudioProcessor* mProcessor = nullptr;
};

double Rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double energy = 0.0;
    for (size_t i = from; i < to; ++i)
    {
        energy += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(energy / static_cast<double>(to - from));
}

size_t FirstAudible(const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
    {
        if (std::fabs(samples[i]) > 1e-6f)
        {
            return i;
        }
    }
    return samples.size();
}
} // namespace

TEST(LargeHostBlocks, EightThousandFrameBlocksSoundLikeSmallBlocks)
{
    const bundletest::SPlayableDataRoot dataRoot;

    const bundletest::SLoadedBundle bundle;
    ASSERT_NE(bundle.mFactory, nullptr) << bundle.mError;
    IPluginFactory* factory = bundle.mFactory;
    {
        // The note starts in the second half of the first large block: it must sound from there, not from the
        // block start, not a block late and not be lost.
        constexpr int32 kTotal = 3 * 8192;
        constexpr int32 kNoteAt = 6000;
        std::vector<float> small;
        std::vector<float> large;
        {
            Instance instance(factory, 512);
            small = instance.Render(512, kTotal, kNoteAt);
        }
        {
            Instance instance(factory, 8192);
            large = instance.Render(8192, kTotal, kNoteAt);
        }
        for (const std::vector<float>* samples : {&small, &large})
        {
            for (const float sample : *samples)
            {
                ASSERT_TRUE(std::isfinite(sample));
            }
        }
        const size_t smallOnset = FirstAudible(small);
        const size_t largeOnset = FirstAudible(large);
        EXPECT_GE(largeOnset, static_cast<size_t>(kNoteAt));
        EXPECT_LT(largeOnset, static_cast<size_t>(kNoteAt) + 256);
        EXPECT_EQ(largeOnset, smallOnset);
        // Every large block after the onset sounds, as loud as the same stretch rendered in small blocks.
        for (size_t block = 1; block < 3; ++block)
        {
            const size_t from = block * 8192;
            const double smallRms = Rms(small, from, from + 8192);
            const double largeRms = Rms(large, from, from + 8192);
            EXPECT_GT(largeRms, 0.02) << block;
            EXPECT_NEAR(largeRms, smallRms, 0.1 * smallRms) << block;
            // The second slice of each large block is rendered too.
            EXPECT_GT(Rms(large, from + 4096, from + 8192), 0.02) << block;
        }
    }
}
