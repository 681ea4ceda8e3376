#pragma once

// The edit history of one instrument: transactions of undoable changes and a current position. Changes that follow
// each other closely (less than 120 ms apart), changes under a host edit gesture and changes inside an opened
// transaction are grouped; changes made while the history is replayed, shortly after a replay step, while recording
// is off or shortly after a clear are not recorded. Everything runs on the message thread.

#include "basictools/params/ParamValue.h"
#include "jucequorvellib/src/Preset/IUndoSystem.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib::Undo
{

// What a parameter change needs of the controller.
class IParameterEditTarget
{
public:
    virtual ~IParameterEditTarget() = default;
    // Begin edit, set the value and end edit as the controller's own change; then mark the preset modified.
    virtual void ApplyOwnChange(int32_t paramId, const ParamValue& value) = 0;
    // "title : old > new" or "title modified" for data values.
    virtual std::string DescribeChange(int32_t paramId, const ParamValue& oldValue, const ParamValue& newValue) = 0;
};

class ParameterUndoableChange : public UndoableChange
{
public:
    ParameterUndoableChange(IParameterEditTarget& target, int32_t paramId, ParamValue oldValue, ParamValue newValue);
    bool Redo() override;
    bool Undo() override;
    bool MergeWith(const UndoableChange& newer) override;
    bool IsNeutral() const override;
    void UpdateName();
    int32_t GetParamId() const { return mParamId; }

private:
    IParameterEditTarget& mTarget;
    int32_t mParamId;
    ParamValue mOldValue;
    ParamValue mNewValue;
};

struct UndoTransaction
{
    std::vector<std::unique_ptr<UndoableChange>> mChanges;
    int32_t mAppliedCount = 0;
    std::string mName;
    bool mReversedUndo = true;

    // Takes the change unless an earlier change absorbs it (then `change` keeps it); returns whether it was taken.
    bool AddChange(std::unique_ptr<UndoableChange>& change);
};

class UndoSystem : public IUndoSystem
{
public:
    using Clock = std::chrono::steady_clock;
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void OnUndoSystemChanged() = 0;
    };

    // `now` gives the time (tests pass their own clock); `post` runs a deferred walk step on the message thread.
    explicit UndoSystem(std::function<Clock::time_point()> now = {},
                        std::function<void(std::function<void()>)> post = {});
    ~UndoSystem() override;
    UndoSystem(const UndoSystem&) = delete;
    UndoSystem& operator=(const UndoSystem&) = delete;

    void AddListener(Listener* listener) { mListeners.insert(listener); }
    void RemoveListener(Listener* listener) { mListeners.erase(listener); }

    // Records a change; when it is not kept (not recorded or absorbed) it stays in `change`.
    void AddChange(std::unique_ptr<UndoableChange>& change) override;
    void AddLambdaChange(std::function<bool()> redo, std::function<bool()> undo, const std::string& name);
    bool IsEnabled() const override { return mEnabled; }
    void SetEnabled(bool enabled) override { mEnabled = enabled; }
    int32_t GetCurrentIndex() const { return mCurrentIndex; }
    int32_t GetTransactionCount() const { return static_cast<int32_t>(mTransactions.size()); }
    std::string GetTransactionName(int32_t index) const;
    // The transaction at `index` (0 the oldest); null out of range.
    const UndoTransaction* GetTransaction(int32_t index) const
    {
        return index >= 0 && index < GetTransactionCount() ? mTransactions[static_cast<size_t>(index)].get() : nullptr;
    }
    void Undo();
    void Redo();
    bool CanUndo() const { return mCurrentIndex > 0; }
    bool CanRedo() const { return mCurrentIndex < GetTransactionCount(); }
    bool IsReplaying() const { return mReplaying; }
    void Clear();
    void GoToIndex(uint32_t index);
    void BeginTransaction(const std::string& name, bool reversed) override;
    void EndTransaction(bool keepGrouping) override;
    void SetPendingTransactionName(const std::string& name);
    void OpenTransaction() { mTransactionOpen = true; }
    void TouchActivity() { mLastActivity = Now(); }
    bool IsTransactionOpen() const override { return mTransactionOpen; }
    bool IsPendingNameRecent() const;
    bool ShouldCloseIdleTransaction() const;
    void SetTransactionKind(bool reversed);
    void BeginParameterEdit(int32_t paramId);
    void EndParameterEdit(int32_t paramId);
    void PruneEmptyTransactions();

    static constexpr std::chrono::milliseconds kGroupingWindow{120};
    static constexpr std::chrono::seconds kClearQuietTime{3};

private:
    Clock::time_point Now() const { return mNow(); }
    bool CanRecord() const;
    void UpdateCurrentTransactionNumber();
    void NotifyListeners();

    std::set<Listener*> mListeners;
    int32_t mCurrentIndex = 0;
    int32_t mTargetIndex = 0;
    std::vector<std::unique_ptr<UndoTransaction>> mTransactions;
    bool mReplaying = false;
    bool mTransactionOpen = false;
    bool mNextReversed = true;
    bool mStartNew = false;
    bool mEnabled = true;
    std::string mNextName;
    std::set<int32_t> mGestureParams;
    bool mGestureStartPending = false;
    Clock::time_point mLastActivity{};
    Clock::time_point mLastWalkStep{};
    std::string mPendingName;
    bool mPendingNameSet = false;
    Clock::time_point mPendingNameTime{};
    Clock::time_point mLastClear{};
    std::function<Clock::time_point()> mNow;
    std::function<void(std::function<void()>)> mPost;
    // Shared with posted retries so that a retry after destruction does nothing.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

} // namespace Quorvel::WrapperLib::Undo
