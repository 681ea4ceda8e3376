#pragma once

// A controller stand-in for the preset code (two parameter sets, a recorded "engine side" that receives the values a
// load commits) and a test instrument whose descriptors cover the storage flags and versioned entries.

#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/Preset/PresetControllerLink.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "basictools/params/ParameterDescriptors.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace presettest
{

using namespace Quorvel::WrapperLib;
using Quorvel::JuceQuorvelLib::PresetData;

constexpr uint32_t kInstrument = 7201;
// Host parameters.
constexpr uint32_t kCutoff = 0;    // float, default flags
constexpr uint32_t kDrive = 1;     // "optimizeload", default 0.2
constexpr uint32_t kWave = 2;      // list, versioned item lists
constexpr uint32_t kLevel = 3;     // continuous, versioned ranges
constexpr uint32_t kTrigger = 4;   // "resetonload", reset value 0.1
constexpr uint32_t kQuiet = 5;     // "optimizesave", default 0.3
constexpr uint32_t kMacroOnly = 6; // "savedinpresetifuserchangemacro"
constexpr uint32_t kLoading = 7;   // well-known "PresetLoading", saved nowhere
// Internal parameters.
constexpr uint32_t kBlob = kInternalParamBit + 0;      // data, 4 bytes
constexpr uint32_t kVarBlob = kInternalParamBit + 1;   // data, 4 bytes, "variablesize"
constexpr uint32_t kStateOnly = kInternalParamBit + 2; // float, "savedinstate" only

// Adds the test instrument's descriptors (instrument version "2.0.0"); removes them when it dies.
class TestInstrument
{
public:
    TestInstrument()
    {
        ParameterDescriptors& set = InstrumentParamDescArray::GetInstance()->AddInstrument(kInstrument);
        set.SetInstrumentVersionGenerated("2.0.0");
        auto add = [&](const char* name, float value, uint64_t flags)
        {
            ParameterDescriptor descriptor;
            descriptor.mName = name;
            descriptor.mDisplayName = std::string(name) + " display";
            descriptor.mDefaultValue = ParamValue(value);
            descriptor.mFlags = flags;
            return descriptor;
        };
        set.AddVstDescriptor(add("Cutoff", 0.5f, ParamFlags::kDefault));
        set.AddVstDescriptor(add("Drive", 0.2f, ParamFlags::kDefault | ParamFlags::eOptimizeLoad));

        ParameterDescriptor wave = add("Wave", 0.0f, ParamFlags::kDefault);
        wave.mIsList = true;
        ItemList* oldItems = set.CreateItemList();
        oldItems->mNames = {"Sine", "Triangle", "Saw", "Pulse"};
        ItemList* newItems = set.CreateItemList();
        newItems->mNames = {"Sine", "Triangle", "Noise", "Saw", "Square"};
        wave.mItemList = newItems;
        wave.mVersionedVariants.emplace_back("1.0.0").mItemList = oldItems;
        wave.mVersionedVariants.emplace_back("2.0.0").mItemList = newItems;
        set.AddVstDescriptor(wave);

        ParameterDescriptor level = add("Level", 0.5f, ParamFlags::kDefault);
        level.mVersionedVariants.emplace_back("1.0.0").mValueMapping = ValueMapping(1, 2, 0.0f, 10.0f);
        level.mVersionedVariants.emplace_back("2.0.0").mValueMapping = ValueMapping(1, 2, 0.0f, 20.0f);
        set.AddVstDescriptor(level);

        ParameterDescriptor trigger = add("Trigger", 0.0f, ParamFlags::kDefault | ParamFlags::eResetOnLoad);
        trigger.mResetValue = 0.1f;
        set.AddVstDescriptor(trigger);
        set.AddVstDescriptor(add("Quiet", 0.3f, ParamFlags::kDefault | ParamFlags::eOptimizeSave));
        set.AddVstDescriptor(
            add("MacroOnly", 0.0f, ParamFlags::kDefault | ParamFlags::eSavedInPresetIfUserChangeMacro));
        set.AddVstDescriptor(add("PresetLoading", 0.0f, 0));

        ParameterDescriptor blob = add("Blob", 0.0f, ParamFlags::kDefault);
        const char zeros[4] = {};
        blob.mDefaultValue = ParamValue(zeros, 4);
        set.AddInternalDescriptor(blob);
        blob.mName = "VarBlob";
        blob.mFlags |= ParamFlags::eVariableSize;
        set.AddInternalDescriptor(blob);
        set.AddInternalDescriptor(add("StateOnly", 0.0f, ParamFlags::eSavedInState));
    }
    ~TestInstrument() { InstrumentParamDescArray::GetInstance()->RemoveInstrument(kInstrument); }
    TestInstrument(const TestInstrument&) = delete;
    TestInstrument& operator=(const TestInstrument&) = delete;
};

// The controller stand-in. Set 0 is live; step two's commit copies set 1 into set 0 and into the engine record.
class FakeController : public IPresetControllerLink
{
public:
    uint32_t GetPartCount() const override { return mPartCount; }
    uint32_t GetPartInstrumentId(uint32_t part, uint32_t /*slotSet*/) const override
    {
        return part < 3 ? mInstruments[part] : 0;
    }
    std::optional<ParamValue> GetParamValue(uint32_t id, uint32_t slotSet) const override
    {
        const std::lock_guard lock(mMutex);
        const auto found = mValues[slotSet & 1].find(id);
        return found != mValues[slotSet & 1].end() ? std::optional<ParamValue>(found->second) : std::nullopt;
    }
    void ApplyPresetParamValue(uint32_t slotSet, uint32_t id, const ParamValue& value, int32_t mode) override
    {
        const std::lock_guard lock(mMutex);
        mValues[slotSet & 1][id] = value;
        mApplied.push_back({slotSet, id, mode});
        if (slotSet == 0)
        {
            mEngine[id] = value;
        }
    }
    void OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value) override
    {
        const std::lock_guard lock(mMutex);
        mValues[0][id] = value;
        mEngine[id] = value;
        mMessages.emplace_back(origin, id);
    }
    std::optional<uint32_t> GetWellKnownParamId(uint32_t index, uint32_t part) const override
    {
        const auto found = mWellKnown.find({index, part});
        return found != mWellKnown.end() ? std::optional<uint32_t>(found->second) : std::nullopt;
    }
    bool HasUserChangedMacros() const override { return mUserChangedMacros; }
    std::shared_ptr<void> EnterSlotSet(uint32_t /*slotSet*/) override { return nullptr; }
    bool IsLoadPending() const override { return mLoadPending; }
    void SetLoadPending(bool pending) override { mLoadPending = pending; }
    bool IsLoading() const override { return mLoading; }
    void SetLoading(bool loading) override { mLoading = loading; }
    bool IsRestoringState() const override { return mRestoring; }
    void CommitPreparedSlot(uint32_t /*part*/, uint32_t slotSet) override
    {
        const std::lock_guard lock(mMutex);
        ++mCommits;
        if (slotSet == 0)
        {
            return;
        }
        for (const auto& [id, value] : mValues[1])
        {
            mValues[0][id] = value;
            mEngine[id] = value;
        }
        mValues[1].clear();
    }
    void StorePresetStateForUndo(int32_t /*part*/) override { ++mUndoOpened; }
    void PushPresetUndoableChange() override { ++mUndoPushed; }
    void RestartComponentValues() override { ++mRestarts; }

    void SetLive(uint32_t id, ParamValue value)
    {
        const std::lock_guard lock(mMutex);
        mValues[0][id] = std::move(value);
    }
    float Live(uint32_t id) const
    {
        const std::optional<ParamValue> value = GetParamValue(id, 0);
        return value && !value->IsData() ? value->GetFloat() : -1.0f;
    }
    float Engine(uint32_t id) const
    {
        const std::lock_guard lock(mMutex);
        const auto found = mEngine.find(id);
        return found != mEngine.end() && !found->second.IsData() ? found->second.GetFloat() : -1.0f;
    }
    size_t AppliedCount() const
    {
        const std::lock_guard lock(mMutex);
        return mApplied.size();
    }
    struct SApplied
    {
        uint32_t mSlotSet;
        uint32_t mId;
        int32_t mMode;
    };

    uint32_t mPartCount = 1;
    std::array<uint32_t, 3> mInstruments{kInstrument, 0, 0};
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> mWellKnown;
    std::atomic<bool> mUserChangedMacros{false};
    std::atomic<bool> mLoadPending{false};
    std::atomic<bool> mLoading{false};
    std::atomic<bool> mRestoring{false};
    mutable std::mutex mMutex;
    std::map<uint32_t, ParamValue> mValues[2];
    std::map<uint32_t, ParamValue> mEngine;
    std::vector<SApplied> mApplied;
    std::vector<std::pair<int32_t, uint32_t>> mMessages;
    int mCommits = 0;
    int mUndoOpened = 0;
    int mUndoPushed = 0;
    int mRestarts = 0;
};

// Records what the manager reports to the browser.
class FakeBrowser : public Quorvel::JuceQuorvelLib::IPresetBrowserController
{
public:
    explicit FakeBrowser(std::string databasePath) : mDatabasePath(std::move(databasePath)) {}
    std::string GetDatabasePath() const override { return mDatabasePath; }
    void ShowLoadResult(int32_t code) override
    {
        const std::lock_guard lock(mMutex);
        mResults.push_back(code);
    }
    std::vector<int32_t> Results() const
    {
        const std::lock_guard lock(mMutex);
        return mResults;
    }

private:
    std::string mDatabasePath;
    mutable std::mutex mMutex;
    std::vector<int32_t> mResults;
};

// A listener that records its calls and the thread they came on.
class RecordingListener : public Quorvel::JuceQuorvelLib::IPresetManager::IListener
{
public:
    void OnPresetManagerChanged() override { Record("changed"); }
    void OnPresetLoaded() override { Record("loaded"); }
    void OnCurrentPresetChanged(const Quorvel::JuceQuorvelLib::PresetDataId& id, int32_t part,
                                int32_t subIndex) override
    {
        Record("current " + id.mName + " " + std::to_string(part) + " " + std::to_string(subIndex));
    }
    std::vector<std::string> Calls() const
    {
        const std::lock_guard lock(mMutex);
        return mCalls;
    }
    bool AllOnMessageThread() const { return mAllOnMessageThread; }
    std::function<void()> mOnLoaded;

private:
    void Record(const std::string& call)
    {
        const juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating();
        mAllOnMessageThread = mAllOnMessageThread && manager != nullptr && manager->isThisTheMessageThread();
        {
            const std::lock_guard lock(mMutex);
            mCalls.push_back(call);
        }
        if (call == "loaded" && mOnLoaded)
        {
            mOnLoaded();
        }
    }
    mutable std::mutex mMutex;
    std::vector<std::string> mCalls;
    std::atomic<bool> mAllOnMessageThread{true};
};

// Runs the message loop until the condition holds (gives up after about ten seconds).
inline bool PumpUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2000 && !condition(); ++i)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return condition();
}

// Writes a preset file at folder/bank/name and returns its path.
inline std::string WritePreset(const std::string& folder, PresetData preset, const std::string& bank,
                               const std::string& name)
{
    preset.mId.mBank = bank;
    preset.mId.mName = name;
    std::filesystem::create_directories(folder + "/" + bank);
    const std::string path = folder + "/" + bank + "/" + name;
    PresetData::WritePresetFile(path, preset);
    return path;
}

} // namespace presettest
