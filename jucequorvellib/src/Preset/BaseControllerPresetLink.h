#pragma once

// Binds the preset code to the plug-in's controller. Values of an asynchronous load are prepared here, off the
// controller's live parameters, and written into them when step two commits the prepared set; the prepared set runs
// the instrument of the live set.

#include "jucequorvellib/src/Preset/PresetControllerLink.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace Quorvel::WrapperLib
{

class BaseController;
class BaseParameter;

class BaseControllerPresetLink : public IPresetControllerLink
{
public:
    explicit BaseControllerPresetLink(BaseController& controller) : mController(controller) {}

    uint32_t GetPartCount() const override;
    uint32_t GetPartInstrumentId(uint32_t part, uint32_t slotSet) const override;
    std::optional<ParamValue> GetParamValue(uint32_t id, uint32_t slotSet) const override;
    void ApplyPresetParamValue(uint32_t slotSet, uint32_t id, const ParamValue& value, int32_t mode) override;
    void OnEngineMessage(int32_t origin, uint32_t id, const ParamValue& value) override;
    std::optional<uint32_t> GetWellKnownParamId(uint32_t index, uint32_t part) const override;
    std::shared_ptr<void> EnterSlotSet(uint32_t /*slotSet*/) override { return nullptr; }

    bool IsLoadPending() const override { return mLoadPending.load(); }
    void SetLoadPending(bool pending) override { mLoadPending.store(pending); }
    bool IsLoading() const override { return mLoading.load(); }
    void SetLoading(bool loading) override { mLoading.store(loading); }
    bool IsRestoringState() const override { return mRestoringState.load(); }
    void SetRestoringState(bool restoring) { mRestoringState.store(restoring); }

    void ReconcilePreparedSlot(uint32_t part) override;
    void CommitPreparedSlot(uint32_t part, uint32_t slotSet) override;

private:
    // A parameter of the live set, or null.
    BaseParameter* FindLive(uint32_t id) const;

    BaseController& mController;
    std::atomic<bool> mLoadPending{false};
    std::atomic<bool> mLoading{false};
    std::atomic<bool> mRestoringState{false};
    mutable std::mutex mPreparedMutex;
    // The values an asynchronous load prepared, in the order they were applied.
    std::vector<std::pair<uint32_t, ParamValue>> mPrepared;
};

} // namespace Quorvel::WrapperLib
