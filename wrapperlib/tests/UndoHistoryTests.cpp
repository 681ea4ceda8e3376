#include "wrapperlib/src/VST3/UndoHistory.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

using namespace Quorvel::WrapperLib;
using namespace Quorvel::WrapperLib::Undo;
using namespace std::chrono_literals;

namespace
{

// A controller stand-in: parameter values by id, every applied change recorded.
class FakeTarget : public IParameterEditTarget
{
public:
    void ApplyOwnChange(int32_t paramId, const ParamValue& value) override { mValues[paramId] = value.GetFloat(); }
    std::string DescribeChange(int32_t paramId, const ParamValue& oldValue, const ParamValue& newValue) override
    {
        return "P" + std::to_string(paramId) + " : " + std::to_string(oldValue.GetFloat()).substr(0, 3) + " > " +
               std::to_string(newValue.GetFloat()).substr(0, 3);
    }
    std::map<int32_t, float> mValues;
};

class UndoHistoryTest : public ::testing::Test
{
protected:
    UndoHistoryTest()
        : mUndo([this] { return mNow; }, [this](std::function<void()> step) { mPosted.push_back(std::move(step)); })
    {
    }

    // Records a parameter change from `from` to `to`, `gap` after the previous activity.
    bool Edit(int32_t id, float from, float to, std::chrono::milliseconds gap = 1000ms)
    {
        mNow += gap;
        std::unique_ptr<UndoableChange> change =
            std::make_unique<ParameterUndoableChange>(mTarget, id, ParamValue(from), ParamValue(to));
        static_cast<ParameterUndoableChange&>(*change).UpdateName();
        mTarget.mValues[id] = to;
        mUndo.AddChange(change);
        return change == nullptr;
    }

    void RunPosted()
    {
        while (!mPosted.empty())
        {
            auto step = std::move(mPosted.front());
            mPosted.pop_front();
            step();
        }
    }

    UndoSystem::Clock::time_point mNow = UndoSystem::Clock::time_point(100s);
    std::deque<std::function<void()>> mPosted;
    FakeTarget mTarget;
    UndoSystem mUndo;
};

class PresetChange : public LambdaUndoableChange
{
public:
    using LambdaUndoableChange::LambdaUndoableChange;
    bool IsPresetChange() const override { return true; }
};

} // namespace

TEST_F(UndoHistoryTest, FreshHistory)
{
    EXPECT_EQ(mUndo.GetTransactionName(0), "Initial State");
    EXPECT_FALSE(mUndo.CanUndo() || mUndo.CanRedo());
    mUndo.Undo();
    mUndo.Redo();
    EXPECT_EQ(mUndo.GetCurrentIndex(), 0);
    EXPECT_FALSE(mUndo.IsReplaying());
}

TEST_F(UndoHistoryTest, GroupingByTimeGestureAndTransaction)
{
    EXPECT_TRUE(Edit(1, 0.0f, 0.1f));
    EXPECT_TRUE(Edit(2, 0.0f, 0.2f, 50ms)); // joins
    EXPECT_EQ(mUndo.GetTransactionCount(), 1);
    EXPECT_EQ(mUndo.GetTransactionName(1), "P1 : 0.0 > 0.1 | P2 : 0.0 > 0.2");
    EXPECT_TRUE(Edit(1, 0.1f, 0.3f, 200ms)); // new one
    EXPECT_EQ(mUndo.GetTransactionCount(), 2);

    mUndo.BeginParameterEdit(3);
    EXPECT_TRUE(Edit(3, 0.0f, 0.1f, 500ms)); // first change of a gesture starts a transaction
    EXPECT_FALSE(Edit(3, 0.1f, 0.4f, 500ms)); // later ones join and are absorbed by the first
    mUndo.EndParameterEdit(3);
    EXPECT_EQ(mUndo.GetTransactionCount(), 3);
    EXPECT_EQ(mUndo.GetTransactionName(3), "P3 : 0.0 > 0.4");

    mUndo.BeginTransaction("Named", false);
    EXPECT_TRUE(Edit(4, 0.0f, 1.0f, 500ms));
    EXPECT_TRUE(Edit(5, 0.0f, 1.0f, 500ms));
    mUndo.EndTransaction(false);
    EXPECT_TRUE(Edit(6, 0.0f, 1.0f, 10ms)); // start-new after the end
    EXPECT_EQ(mUndo.GetTransactionCount(), 5);
    EXPECT_EQ(mUndo.GetTransactionName(4), "Named");
}

TEST_F(UndoHistoryTest, DragBackToStartLeavesNoTransaction)
{
    EXPECT_TRUE(Edit(1, 0.0f, 0.5f));
    mUndo.BeginParameterEdit(7);
    EXPECT_TRUE(Edit(7, 0.2f, 0.9f));
    EXPECT_FALSE(Edit(7, 0.9f, 0.2f, 30ms)); // absorbed; the merged change is neutral and dropped
    EXPECT_EQ(mUndo.GetTransactionCount(), 2);
    mUndo.EndParameterEdit(7);
    EXPECT_EQ(mUndo.GetTransactionCount(), 1);
    EXPECT_EQ(mUndo.GetCurrentIndex(), 1);
}

TEST_F(UndoHistoryTest, UndoRedoAndRedoTailLoss)
{
    for (int i = 1; i <= 5; ++i)
    {
        Edit(i, 0.0f, 1.0f);
    }
    mUndo.Undo();
    mUndo.Undo();
    EXPECT_EQ(mUndo.GetCurrentIndex(), 3);
    EXPECT_EQ(mTarget.mValues[5], 0.0f);
    EXPECT_EQ(mTarget.mValues[4], 0.0f);
    EXPECT_EQ(mTarget.mValues[3], 1.0f);
    mUndo.Redo();
    EXPECT_EQ(mTarget.mValues[4], 1.0f);
    mUndo.Undo();
    EXPECT_TRUE(Edit(9, 0.0f, 1.0f));
    EXPECT_EQ(mUndo.GetTransactionCount(), 4);
    EXPECT_EQ(mUndo.GetCurrentIndex(), 4);
}

TEST_F(UndoHistoryTest, ChangesThatAreNotRecorded)
{
    Edit(1, 0.0f, 1.0f);
    mUndo.Undo();
    EXPECT_FALSE(Edit(2, 0.0f, 1.0f, 100ms)); // within 120 ms after a walk step
    mUndo.SetEnabled(false);
    EXPECT_FALSE(Edit(2, 0.0f, 1.0f));
    mUndo.SetEnabled(true);
    mUndo.Clear();
    EXPECT_FALSE(Edit(2, 0.0f, 1.0f, 2900ms)); // within 3 s after a clear
    EXPECT_TRUE(Edit(2, 0.0f, 1.0f, 200ms));
    EXPECT_EQ(mUndo.GetTransactionCount(), 1);
}

TEST_F(UndoHistoryTest, GoToIndexLimits)
{
    Edit(1, 0.0f, 1.0f);
    int notified = 0;
    struct Counter : UndoSystem::Listener
    {
        int* mCount;
        explicit Counter(int* count) : mCount(count) {}
        void OnUndoSystemChanged() override { ++*mCount; }
    } counter(&notified);
    mUndo.AddListener(&counter);
    mUndo.GoToIndex(2);
    EXPECT_EQ(notified, 0);
    mUndo.GoToIndex(1);
    EXPECT_EQ(notified, 1);
    mUndo.RemoveListener(&counter);
}

TEST_F(UndoHistoryTest, FailingChangeKeepsTheWalkPending)
{
    int attempts = 0;
    mNow += 1s;
    mUndo.AddLambdaChange([] { return true; }, [&attempts] { return ++attempts >= 3; }, "Flaky");
    EXPECT_EQ(mUndo.GetTransactionName(1), "Flaky");
    mUndo.Undo();
    EXPECT_TRUE(mUndo.IsReplaying());
    mUndo.GoToIndex(1); // ignored while replaying
    RunPosted();
    EXPECT_FALSE(mUndo.IsReplaying());
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(mUndo.GetCurrentIndex(), 0);
}

TEST_F(UndoHistoryTest, UndoAcrossAPresetLoadJumpsToIt)
{
    std::vector<std::string> log;
    const auto add = [&](const std::string& name, bool preset)
    {
        mNow += 1s;
        auto redo = [&log, name]
        {
            log.push_back("redo " + name);
            return true;
        };
        auto undo = [&log, name]
        {
            log.push_back("undo " + name);
            return true;
        };
        std::unique_ptr<UndoableChange> change;
        if (preset)
            change = std::make_unique<PresetChange>(redo, undo, name);
        else
            change = std::make_unique<LambdaUndoableChange>(redo, undo, name);
        mUndo.AddChange(change);
    };
    add("a", false);
    add("preset", true);
    add("b", false);
    add("c", false);
    mUndo.GoToIndex(0);
    EXPECT_EQ(log, (std::vector<std::string>{"undo preset", "undo a"}));
    log.clear();
    mNow += 1s;
    mUndo.GoToIndex(4);
    // Redoing the preset load restores the state that "a" led to; "a" itself is not replayed.
    EXPECT_EQ(log, (std::vector<std::string>{"redo preset", "redo b", "redo c"}));
}
