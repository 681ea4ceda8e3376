// tessaro-render: a headless VST3 host. Loads a plug-in bundle through JUCE's own VST3 hosting, optionally restores
// a saved state (a host state written by --state-out, or a plug-in's raw component state), plays a MIDI file or a
// built-in phrase at a chosen sample rate and block size, writes a WAV file and prints one summary line with the
// peak, the RMS and the detected pitch of the first note.
#include "tools/renderhost/RenderSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
constexpr int kExitUsage = 2;
constexpr int kExitLoad = 3;
constexpr int kExitIo = 4;
// Release tail rendered after the last note when no duration is given.
constexpr double kTailSeconds = 1.5;

int Fail(int code, const juce::String& message)
{
    std::fprintf(stderr, "tessaro-render: %s\n", message.toRawUTF8());
    return code;
}

juce::File ToFile(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
}

// Lets asynchronous work that the host side of JUCE posted (parameter and state updates) run.
void PumpMessages(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

bool LoadMidi(const juce::File& file, juce::MidiMessageSequence& sequence, juce::String& error)
{
    juce::FileInputStream stream(file);
    if (!stream.openedOk())
    {
        error = "cannot open MIDI file " + file.getFullPathName();
        return false;
    }
    juce::MidiFile midi;
    if (!midi.readFrom(stream))
    {
        error = "not a readable MIDI file: " + file.getFullPathName();
        return false;
    }
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        sequence.addSequence(*midi.getTrack(t), 0.0);
    }
    sequence.updateMatchedPairs();
    return true;
}

juce::MidiMessageSequence PhraseSequence()
{
    juce::MidiMessageSequence sequence;
    for (const renderhost::SNote& note : renderhost::BuiltInPhrase())
    {
        sequence.addEvent(juce::MidiMessage::noteOn(1, note.mNote, note.mVelocity).withTimeStamp(note.mStart));
        sequence.addEvent(juce::MidiMessage::noteOff(1, note.mNote).withTimeStamp(note.mStart + note.mLength));
    }
    sequence.sort();
    sequence.updateMatchedPairs();
    return sequence;
}

// A read-only memory stream over a component state, as a VST3 host hands it to IComponent::setState.
class StateStream : public Steinberg::IBStream
{
public:
    explicit StateStream(const juce::MemoryBlock& bytes) : mBytes(bytes) {}
    virtual ~StateStream() = default;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    // Lives on the stack of the restore: the reference count plays no part.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
    Steinberg::tresult PLUGIN_API read(void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto available = static_cast<Steinberg::int64>(mBytes.getSize()) - mPos;
        const auto count = static_cast<Steinberg::int32>(std::clamp<Steinberg::int64>(numBytes, 0, available));
        if (count > 0)
        {
            std::memcpy(buffer, static_cast<const char*>(mBytes.getData()) + mPos, static_cast<size_t>(count));
        }
        mPos += count;
        if (numBytesRead != nullptr)
        {
            *numBytesRead = count;
        }
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write(void*, Steinberg::int32, Steinberg::int32* numBytesWritten) override
    {
        if (numBytesWritten != nullptr)
        {
            *numBytesWritten = 0;
        }
        return Steinberg::kResultFalse;
    }
    Steinberg::tresult PLUGIN_API seek(Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const Steinberg::int64 size = static_cast<Steinberg::int64>(mBytes.getSize());
        const Steinberg::int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? mPos : size;
        mPos = std::clamp<Steinberg::int64>(base + pos, 0, size);
        if (result != nullptr)
        {
            *result = mPos;
        }
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API tell(Steinberg::int64* pos) override
    {
        if (pos != nullptr)
        {
            *pos = mPos;
        }
        return Steinberg::kResultOk;
    }

private:
    const juce::MemoryBlock& mBytes;
    Steinberg::int64 mPos = 0;
};

// Restores a state file. What --state-out writes is JUCE's host state (the component and controller states wrapped
// in its own binary XML) and goes through JUCE's restore. Any other file, an empty one included, is taken as the
// instrument's own component state and handed to its IComponent::setState unchanged, so that the instrument itself
// judges it. Returns false when the plug-in offers no VST3 component to hand it to.
bool RestoreState(juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
{
    if (juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize())) != nullptr)
    {
        plugin.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        return true;
    }
    struct SComponentFinder : juce::ExtensionsVisitor
    {
        void visitVST3Client(const VST3Client& client) override { mComponent = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* mComponent = nullptr;
    } finder;
    plugin.getExtensions(finder);
    if (finder.mComponent == nullptr)
    {
        return false;
    }
    StateStream stream(state);
    finder.mComponent->setState(&stream);
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> LoadPlugin(const juce::File& bundle, double rate, int block,
                                                      juce::String& error)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::AudioPluginFormat* format = formats.getFormat(0);
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST3 plug-in could be loaded from " + bundle.getFullPathName();
        return nullptr;
    }
    const juce::PluginDescription* chosen = types.getFirst();
    for (const juce::PluginDescription* type : types)
    {
        if (type->isInstrument)
        {
            chosen = type;
            break;
        }
    }
    // Created on this thread: the one that made the JUCE initialiser, which is the host's message thread.
    std::unique_ptr<juce::AudioPluginInstance> instance = formats.createPluginInstance(*chosen, rate, block, error);
    if (instance == nullptr && error.isEmpty())
    {
        error = "the plug-in in " + bundle.getFullPathName() + " could not be instantiated";
    }
    return instance;
}

int Run(const renderhost::SOptions& options)
{
    const juce::File bundle = ToFile(options.mPlugin);
    if (!bundle.exists())
    {
        return Fail(kExitLoad, "plug-in bundle not found: " + bundle.getFullPathName());
    }

    juce::MidiMessageSequence sequence;
    juce::String error;
    if (!options.mMidi.empty())
    {
        if (!LoadMidi(ToFile(options.mMidi), sequence, error))
        {
            return Fail(kExitIo, error);
        }
    }
    else
    {
        sequence = PhraseSequence();
    }

    juce::MemoryBlock stateIn;
    if (!options.mStateIn.empty() && !ToFile(options.mStateIn).loadFileAsData(stateIn))
    {
        return Fail(kExitIo, "cannot read state file " + ToFile(options.mStateIn).getFullPathName());
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin = LoadPlugin(bundle, options.mRate, options.mBlock, error);
    if (plugin == nullptr)
    {
        return Fail(kExitLoad, error);
    }
    plugin->enableAllBuses();
    const int outputChannels = plugin->getTotalNumOutputChannels();
    if (outputChannels < 1)
    {
        return Fail(kExitLoad, "the plug-in has no audio output");
    }
    const int bufferChannels = std::max(outputChannels, plugin->getTotalNumInputChannels());
    for (const auto& [title, value] : options.mParams)
    {
        juce::AudioProcessorParameter* found = nullptr;
        for (juce::AudioProcessorParameter* parameter : plugin->getParameters())
        {
            if (parameter->getName(1024) == juce::String(title))
            {
                found = parameter;
                break;
            }
        }
        if (found == nullptr)
        {
            return Fail(kExitLoad, "the plug-in has no parameter " + title);
        }
        found->setValue(static_cast<float>(value));
    }
    plugin->setNonRealtime(true);
    plugin->prepareToPlay(options.mRate, options.mBlock);
    if (!options.mStateIn.empty())
    {
        if (!RestoreState(*plugin, stateIn))
        {
            return Fail(kExitLoad, "the plug-in takes no component state");
        }
        PumpMessages(50);
    }

    const double lastEvent = sequence.getNumEvents() > 0 ? sequence.getEndTime() : 0.0;
    const double seconds = options.mSeconds > 0.0 ? options.mSeconds : lastEvent + kTailSeconds;
    const auto totalFrames = static_cast<int>(std::ceil(seconds * options.mRate));
    juce::AudioBuffer<float> output(outputChannels, totalFrames);
    juce::AudioBuffer<float> block(bufferChannels, options.mBlock);
    juce::MidiBuffer midi;
    int nextEvent = 0;
    for (int position = 0; position < totalFrames; position += options.mBlock)
    {
        const int frames = std::min(options.mBlock, totalFrames - position);
        block.setSize(bufferChannels, frames, false, false, true);
        block.clear();
        midi.clear();
        while (nextEvent < sequence.getNumEvents())
        {
            const juce::MidiMessage& message = sequence.getEventPointer(nextEvent)->message;
            const auto frame = static_cast<int>(std::llround(message.getTimeStamp() * options.mRate));
            if (frame >= position + frames)
            {
                break;
            }
            if (!message.isMetaEvent())
            {
                midi.addEvent(message, std::max(0, frame - position));
            }
            ++nextEvent;
        }
        plugin->processBlock(block, midi);
        for (int c = 0; c < outputChannels; ++c)
        {
            output.copyFrom(c, position, block, c, 0, frames);
        }
    }
    plugin->releaseResources();

    if (!options.mStateOut.empty())
    {
        juce::MemoryBlock stateOut;
        plugin->getStateInformation(stateOut);
        if (!ToFile(options.mStateOut).replaceWithData(stateOut.getData(), stateOut.getSize()))
        {
            return Fail(kExitIo, "cannot write state file " + ToFile(options.mStateOut).getFullPathName());
        }
    }
    plugin.reset();

    const juce::File outFile = ToFile(options.mOut);
    outFile.deleteFile();
    {
        auto stream = std::make_unique<juce::FileOutputStream>(outFile);
        if (!stream->openedOk())
        {
            return Fail(kExitIo, "cannot write " + outFile.getFullPathName());
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(stream.get(), options.mRate, static_cast<unsigned int>(outputChannels), 24, {}, 0));
        if (writer == nullptr)
        {
            return Fail(kExitIo, "cannot write a WAV file at this rate and channel count");
        }
        stream.release(); // now owned by the writer
        if (!writer->writeFromAudioSampleBuffer(output, 0, totalFrames))
        {
            return Fail(kExitIo, "writing " + outFile.getFullPathName() + " failed");
        }
    }

    // Analysis on the first channel. The first note is measured from 50 ms after its start (past the attack) to its
    // end, at most half a second; the tail is the last quarter of a second.
    const float* samples = output.getReadPointer(0);
    const auto count = static_cast<size_t>(totalFrames);
    const renderhost::SLevels all = renderhost::MeasureLevels(samples, count);
    int firstNote = -1;
    double pitch = 0.0;
    float noteRms = 0.0f;
    for (int i = 0; i < sequence.getNumEvents(); ++i)
    {
        const juce::MidiMessageSequence::MidiEventHolder* event = sequence.getEventPointer(i);
        if (!event->message.isNoteOn())
        {
            continue;
        }
        firstNote = event->message.getNoteNumber();
        const double start = event->message.getTimeStamp() + 0.05;
        const double end = std::min(
            event->noteOffObject != nullptr ? event->noteOffObject->message.getTimeStamp() : seconds, start + 0.5);
        const auto from = static_cast<size_t>(std::clamp(start * options.mRate, 0.0, static_cast<double>(count)));
        const auto to = static_cast<size_t>(std::clamp(end * options.mRate, 0.0, static_cast<double>(count)));
        if (to > from)
        {
            pitch = renderhost::DetectPitch(samples + from, to - from, options.mRate);
            noteRms = renderhost::MeasureLevels(samples + from, to - from).mRms;
        }
        break;
    }
    const auto tailFrames = std::min(count, static_cast<size_t>(0.25 * options.mRate));
    const renderhost::SLevels tail = renderhost::MeasureLevels(samples + count - tailFrames, tailFrames);

    std::printf("peak=%.5f rms=%.5f pitch=%.2fHz note=%d expected=%.2fHz note_rms=%.5f tail_rms=%.6f rate=%g "
                "block=%d channels=%d seconds=%.3f out=%s\n",
                static_cast<double>(all.mPeak), static_cast<double>(all.mRms), pitch, firstNote,
                firstNote >= 0 ? renderhost::NoteFrequency(firstNote) : 0.0, static_cast<double>(noteRms),
                static_cast<double>(tail.mRms), options.mRate, options.mBlock, outputChannels, seconds,
                outFile.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const std::optional<renderhost::SOptions> options = renderhost::ParseOptions(args, error);
    if (!options)
    {
        std::fprintf(stderr, "tessaro-render: %s\n%s", error.c_str(),
                     error == renderhost::Usage() ? "" : renderhost::Usage().c_str());
        return kExitUsage;
    }
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return Run(*options);
}
