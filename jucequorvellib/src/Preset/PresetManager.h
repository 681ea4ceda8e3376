#pragma once

// The plug-in's preset manager. A load runs in two steps: step one, on the thread that runs the request (the
// loader's worker for an asynchronous request, the caller's thread otherwise), writes the preset's values into the
// parameter set the request prepares; step two, always on the JUCE message thread, brings the prepared sound live and
// makes the preset current. A load mutex serialises the two steps; a step two that is still outstanding holds back
// the next step one.

#include "jucequorvellib/src/Preset/AsyncPresetLoader.h"
#include "jucequorvellib/src/Preset/PresetControllerLink.h"
#include "jucequorvellib/src/Preset/PresetManagerBase.h"
#include "jucequorvellib/src/Preset/PresetParamWrapper.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace Quorvel::WrapperLib
{

class PresetManager : public JuceQuorvelLib::IPresetManager
{
public:
    using PresetData = JuceQuorvelLib::PresetData;
    using PresetToLoadInfo = JuceQuorvelLib::PresetLoader::PresetToLoadInfo;

    // What step two works from: copies of the data step one filled and of the request.
    struct SStep2Task
    {
        PresetData mData;
        PresetToLoadInfo mInfo;
        int32_t mAsync = 0;
    };

    // Starts the loader's worker thread (std::system_error when it cannot be created), installs the parameter
    // wrapper and reads the mode marker files.
    explicit PresetManager(IPresetControllerLink* controller);
    ~PresetManager() override;

    // True when the preset was loaded, superseded, or its step two posted; false when it failed or its version is
    // newer than the instrument's.
    bool Load(PresetData& data, const PresetToLoadInfo& info) override;
    bool LoadPresetStep2(const SStep2Task& task);

    bool IsSettingState() const override;
    bool IsPresetLoadPending() const override;
    bool IsPresetLoading() const override;
    bool IsLoadingOrSettingState() const override { return IsPresetLoading() || IsSettingState(); }
    void SetPresetLoadPending(bool pending) override;
    void SetPresetLoading(bool loading, uint32_t part) override;
    void UpdatePresetModeParam(uint32_t part) override;
    void SetCurrentPreset(const PresetData& preset, const std::string& path, uint32_t part) override;
    // Both refuse (false, with a warning) while a preset load has begun and not been applied.
    bool ConvertToMulti() override;
    bool ConvertToSingle(int32_t part) override;

    bool IsSoundDesignMode() const { return mSoundDesignMode; }
    // Switches the mode and writes "sounddesignmode.txt" ("1" or "0"); file errors are ignored.
    void SetSoundDesignMode(bool on);
    bool HasSoundDesignFile() const { return mSoundDesignFileExists; }
    bool IsValidatorMode() const { return mValidatorMode; }

    // Makes a Load that waits for an outstanding step two give up.
    void SetAbortWait(bool abort) { mAbortWait.store(abort); }
    bool IsStep2Pending() const { return mStep2Pending.load(); }
    IPresetControllerLink* GetController() const { return mController; }
    std::chrono::system_clock::time_point GetCreationTime() const { return mCreationTime; }

private:
    // The instrument versions the preset was saved with are not newer (major, then minor) than the instrument's.
    bool IsPresetVersionSupported(const PresetData& data);

    IPresetControllerLink* mController = nullptr;
    std::chrono::system_clock::time_point mCreationTime;
    bool mSoundDesignFileExists = false;
    bool mSoundDesignMode = false;
    bool mValidatorMode = false;
    std::mutex mLoadMutex;
    std::atomic<bool> mStep2Running{false};
    std::atomic<bool> mStep2Pending{false};
    std::atomic<bool> mAbortWait{false};
    // Cleared by the destructor: a posted step two checks it before it touches the manager.
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace Quorvel::WrapperLib
