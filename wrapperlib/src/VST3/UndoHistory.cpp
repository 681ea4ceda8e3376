#include "wrapperlib/src/VST3/UndoHistory.h"
#include "basictools/CallbackGuard.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace Quorvel::WrapperLib::Undo
{

// --- ParameterUndoableChange ----------------------------------------------------------------------------------------

ParameterUndoableChange::ParameterUndoableChange(IParameterEditTarget& target, int32_t paramId, ParamValue oldValue,
                                                 ParamValue newValue)
    : UndoableChange({}), mTarget(target), mParamId(paramId), mOldValue(std::move(oldValue)),
      mNewValue(std::move(newValue))
{
}

bool ParameterUndoableChange::Redo()
{
    mTarget.ApplyOwnChange(mParamId, mNewValue);
    return true;
}

bool ParameterUndoableChange::Undo()
{
    mTarget.ApplyOwnChange(mParamId, mOldValue);
    return true;
}

bool ParameterUndoableChange::MergeWith(const UndoableChange& newer)
{
    const auto* parameter = dynamic_cast<const ParameterUndoableChange*>(&newer);
    if (parameter == nullptr || parameter->mParamId != mParamId)
    {
        return false;
    }
    mNewValue = parameter->mNewValue;
    UpdateName();
    return true;
}

bool ParameterUndoableChange::IsNeutral() const
{
    return mOldValue == mNewValue;
}

void ParameterUndoableChange::UpdateName()
{
    mName = mTarget.DescribeChange(mParamId, mOldValue, mNewValue);
}

// --- UndoTransaction ------------------------------------------------------------------------------------------------

bool UndoTransaction::AddChange(std::unique_ptr<UndoableChange>& change)
{
    bool taken = true;
    for (auto it = mChanges.rbegin(); it != mChanges.rend(); ++it)
    {
        if ((*it)->MergeWith(*change))
        {
            taken = false;
            if ((*it)->IsNeutral())
            {
                mChanges.erase(std::next(it).base());
            }
            break;
        }
    }
    if (taken)
    {
        mChanges.push_back(std::move(change));
    }
    mAppliedCount = static_cast<int32_t>(mChanges.size());
    return taken;
}

// --- UndoSystem -----------------------------------------------------------------------------------------------------

UndoSystem::UndoSystem(std::function<Clock::time_point()> now, std::function<void(std::function<void()>)> post)
    : mNow(now ? std::move(now) : [] { return Clock::now(); }),
      mPost(post ? std::move(post)
                 : [](std::function<void()> step)
                   {
                       juce::MessageManager::callAsync(
                           [step = std::move(step)] { RunGuardedCallback("undo", "UndoSystem step", step); });
                   })
{
}

UndoSystem::~UndoSystem()
{
    *mAlive = false;
}

bool UndoSystem::CanRecord() const
{
    const Clock::time_point now = Now();
    return !mReplaying && now - mLastWalkStep >= kGroupingWindow && mEnabled && now - mLastClear >= kClearQuietTime;
}

void UndoSystem::AddChange(std::unique_ptr<UndoableChange>& change)
{
    if (!change || !CanRecord())
    {
        return;
    }
    const Clock::time_point now = Now();
    const Clock::time_point previousActivity = mLastActivity;
    mLastActivity = now;
    if (mPendingNameSet && now - mPendingNameTime < kGroupingWindow)
    {
        mStartNew = true;
        mNextName = mPendingName;
    }
    mPendingName.clear();
    mPendingNameSet = false;

    const bool gestureGroups = !mGestureParams.empty() && !mGestureStartPending;
    if (CanUndo() && !CanRedo() && !mStartNew &&
        (mTransactionOpen || now - previousActivity < kGroupingWindow || gestureGroups))
    {
        mTransactions[static_cast<size_t>(mCurrentIndex - 1)]->AddChange(change);
    }
    else
    {
        mTransactions.resize(static_cast<size_t>(mCurrentIndex));
        auto transaction = std::make_unique<UndoTransaction>();
        transaction->mName = mNextName;
        transaction->mReversedUndo = mTransactionOpen ? mNextReversed : true;
        transaction->AddChange(change);
        mTransactions.push_back(std::move(transaction));
        mCurrentIndex = GetTransactionCount();
        mStartNew = false;
        mNextName.clear();
    }
    mGestureStartPending = false;
    PruneEmptyTransactions();
    NotifyListeners();
}

void UndoSystem::AddLambdaChange(std::function<bool()> redo, std::function<bool()> undo, const std::string& name)
{
    std::unique_ptr<UndoableChange> change =
        std::make_unique<LambdaUndoableChange>(std::move(redo), std::move(undo), name);
    AddChange(change);
}

std::string UndoSystem::GetTransactionName(int32_t index) const
{
    if (index == 0)
    {
        return "Initial State";
    }
    if (index < 0 || index > GetTransactionCount())
    {
        return {};
    }
    const UndoTransaction& transaction = *mTransactions[static_cast<size_t>(index - 1)];
    if (!transaction.mName.empty())
    {
        return transaction.mName;
    }
    if (transaction.mChanges.empty())
    {
        return "<Empty Transaction>";
    }
    std::string name;
    for (const auto& change : transaction.mChanges)
    {
        name += name.empty() ? change->GetName() : " | " + change->GetName();
    }
    return name;
}

void UndoSystem::Undo()
{
    if (CanUndo())
    {
        GoToIndex(static_cast<uint32_t>(mCurrentIndex - 1));
    }
}

void UndoSystem::Redo()
{
    if (CanRedo())
    {
        GoToIndex(static_cast<uint32_t>(mCurrentIndex + 1));
    }
}

void UndoSystem::Clear()
{
    mReplaying = true;
    mTransactions.clear();
    mCurrentIndex = 0;
    mTargetIndex = 0;
    mLastClear = Now();
    mReplaying = false;
    NotifyListeners();
}

void UndoSystem::GoToIndex(uint32_t index)
{
    if (index > static_cast<uint32_t>(GetTransactionCount()) || mReplaying)
    {
        return;
    }
    mTargetIndex = static_cast<int32_t>(index);
    mReplaying = true;
    UpdateCurrentTransactionNumber();
}

void UndoSystem::BeginTransaction(const std::string& name, bool reversed)
{
    mTransactionOpen = true;
    mStartNew = true;
    mNextReversed = reversed;
    mNextName = name;
    mPendingName.clear();
    mPendingNameSet = false;
}

void UndoSystem::EndTransaction(bool keepGrouping)
{
    mTransactionOpen = false;
    mStartNew = !keepGrouping;
    mNextName.clear();
}

void UndoSystem::SetPendingTransactionName(const std::string& name)
{
    if (mTransactionOpen)
    {
        return;
    }
    mPendingName = name;
    mPendingNameTime = Now();
    mPendingNameSet = true;
}

bool UndoSystem::IsPendingNameRecent() const
{
    return mPendingNameSet && Now() - mPendingNameTime < kGroupingWindow;
}

bool UndoSystem::ShouldCloseIdleTransaction() const
{
    if (!CanRecord())
    {
        return false;
    }
    if (!CanUndo() || CanRedo() || mStartNew)
    {
        return true;
    }
    if (mTransactionOpen || Now() - mLastActivity < kGroupingWindow)
    {
        return false;
    }
    return mGestureParams.empty() ? true : mGestureStartPending;
}

void UndoSystem::SetTransactionKind(bool reversed)
{
    if (!CanRecord())
    {
        return;
    }
    if (mStartNew)
    {
        mNextReversed = reversed;
    }
    else if (!mTransactions.empty())
    {
        mTransactions.back()->mReversedUndo = reversed;
    }
}

void UndoSystem::BeginParameterEdit(int32_t paramId)
{
    if (mGestureParams.empty())
    {
        mGestureStartPending = true;
    }
    mGestureParams.insert(paramId);
}

void UndoSystem::EndParameterEdit(int32_t paramId)
{
    mGestureParams.erase(paramId);
    if (!mGestureStartPending)
    {
        mLastActivity = Now();
    }
    PruneEmptyTransactions();
}

void UndoSystem::PruneEmptyTransactions()
{
    if (!mGestureParams.empty())
    {
        return;
    }
    int32_t emptyBefore = 0;
    for (int32_t i = 0; i < mCurrentIndex && i < GetTransactionCount(); ++i)
    {
        emptyBefore += mTransactions[static_cast<size_t>(i)]->mChanges.empty() ? 1 : 0;
    }
    const size_t before = mTransactions.size();
    std::erase_if(mTransactions, [](const std::unique_ptr<UndoTransaction>& t) { return t->mChanges.empty(); });
    if (mTransactions.size() != before)
    {
        mCurrentIndex -= emptyBefore;
        NotifyListeners();
    }
}

void UndoSystem::NotifyListeners()
{
    const std::set<Listener*> listeners = mListeners;
    for (Listener* listener : listeners)
    {
        listener->OnUndoSystemChanged();
    }
}

void UndoSystem::UpdateCurrentTransactionNumber()
{
    // A retry after a clear that emptied the history only ends the walk.
    mTargetIndex = std::min(mTargetIndex, GetTransactionCount());
    mCurrentIndex = std::min(mCurrentIndex, GetTransactionCount());
    const auto hasPresetChange = [](const UndoTransaction& t)
    {
        return std::any_of(t.mChanges.begin(), t.mChanges.end(),
                           [](const std::unique_ptr<UndoableChange>& c) { return c->IsPresetChange(); });
    };
    const auto defer = [this]
    {
        mLastWalkStep = Now();
        std::weak_ptr<bool> alive = mAlive;
        mPost(
            [this, alive]
            {
                if (const auto flag = alive.lock(); flag && *flag && mReplaying)
                {
                    UpdateCurrentTransactionNumber();
                }
            });
    };
    try
    {
        if (mCurrentIndex > mTargetIndex)
        {
            for (int32_t position = mTargetIndex; position < mCurrentIndex; ++position)
            {
                UndoTransaction& t = *mTransactions[static_cast<size_t>(position)];
                if (!hasPresetChange(t))
                {
                    continue;
                }
                const auto count = static_cast<int32_t>(t.mChanges.size());
                if (t.mReversedUndo)
                {
                    for (int32_t i = 0; i < count; ++i)
                    {
                        if (t.mChanges[static_cast<size_t>(i)]->IsPresetChange())
                        {
                            t.mAppliedCount = i + 1;
                            break;
                        }
                    }
                }
                else
                {
                    for (int32_t i = count - 1; i >= 0; --i)
                    {
                        if (t.mChanges[static_cast<size_t>(i)]->IsPresetChange())
                        {
                            t.mAppliedCount = count - i;
                            break;
                        }
                    }
                }
                for (int32_t later = position + 1; later < mCurrentIndex; ++later)
                {
                    mTransactions[static_cast<size_t>(later)]->mAppliedCount = 0;
                }
                mCurrentIndex = position + 1;
                break;
            }
            while (mCurrentIndex > mTargetIndex)
            {
                UndoTransaction& t = *mTransactions[static_cast<size_t>(mCurrentIndex - 1)];
                const auto count = static_cast<int32_t>(t.mChanges.size());
                while (t.mAppliedCount > 0)
                {
                    const int32_t next = t.mReversedUndo ? t.mAppliedCount - 1 : count - t.mAppliedCount;
                    if (!t.mChanges[static_cast<size_t>(next)]->Undo())
                    {
                        defer();
                        return;
                    }
                    --t.mAppliedCount;
                }
                mLastWalkStep = Now();
                --mCurrentIndex;
            }
        }
        else if (mCurrentIndex < mTargetIndex)
        {
            for (int32_t position = mTargetIndex - 1; position >= mCurrentIndex; --position)
            {
                UndoTransaction& t = *mTransactions[static_cast<size_t>(position)];
                if (!hasPresetChange(t))
                {
                    continue;
                }
                for (int32_t i = static_cast<int32_t>(t.mChanges.size()) - 1; i >= 0; --i)
                {
                    if (t.mChanges[static_cast<size_t>(i)]->IsPresetChange())
                    {
                        t.mAppliedCount = i;
                        break;
                    }
                }
                for (int32_t earlier = mCurrentIndex; earlier < position; ++earlier)
                {
                    UndoTransaction& e = *mTransactions[static_cast<size_t>(earlier)];
                    e.mAppliedCount = static_cast<int32_t>(e.mChanges.size());
                }
                mCurrentIndex = position;
                break;
            }
            while (mCurrentIndex < mTargetIndex)
            {
                UndoTransaction& t = *mTransactions[static_cast<size_t>(mCurrentIndex)];
                while (t.mAppliedCount < static_cast<int32_t>(t.mChanges.size()))
                {
                    if (!t.mChanges[static_cast<size_t>(t.mAppliedCount)]->Redo())
                    {
                        defer();
                        return;
                    }
                    ++t.mAppliedCount;
                }
                mLastWalkStep = Now();
                ++mCurrentIndex;
            }
        }
    }
    catch (...)
    {
        // A failed step ends the walk where it stands, so later walks and recording are not blocked for good.
        mReplaying = false;
        mTargetIndex = mCurrentIndex;
        NotifyListeners();
        throw;
    }
    mReplaying = false;
    NotifyListeners();
}

} // namespace Quorvel::WrapperLib::Undo
