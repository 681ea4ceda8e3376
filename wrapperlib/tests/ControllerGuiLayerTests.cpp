// The controller's share of the JUCE GUI layer: the list of live controllers with its log lines and shared
// look-and-feel, the editor view's release, and the guard that keeps exceptions out of JUCE's callbacks.
#include "basictools/tests/TestSupport.h"
#include "jucequorvellib/src/ALookAndFeel.h"
#include "jucequorvellib/src/QuorvelImageManager.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "basictools/CallbackGuard.h"
#include "wrapperlib/src/VST3/MessageListener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pluginterfaces/gui/iplugview.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace Quorvel::WrapperLib;
using Quorvel::JuceQuorvelLib::ALookAndFeel;
using Quorvel::JuceQuorvelLib::QuorvelImageManager;
using ::testing::HasSubstr;
using ::testing::Not;

namespace
{
constexpr const char* kGuiLog = "gui debug\nmessage debug\nundo debug\n";

class GuiController : public BaseController
{
public:
    void SetThrowingTasks(bool on) { mThrow = on; }
    std::atomic<int> mTasksRun{0};

    void OnControllerTask(int32_t type, int32_t arg, const ParamValue& value) override
    {
        ++mTasksRun;
        if (mThrow && type == BaseControllerMessageListener::eSampleRateUnsupported)
        {
            throw std::runtime_error("task failed on purpose");
        }
        BaseController::OnControllerTask(type, arg, value);
    }

private:
    bool mThrow = false;
};

class ControllerGuiLayer : public ::testing::Test
{
protected:
    void SetUp() override { juce::MessageManager::getInstance(); }
    void TearDown() override
    {
        mControllers.clear();
        juce::MessageManager::deleteInstance();
    }
    GuiController& Add()
    {
        mControllers.push_back(std::make_unique<GuiController>());
        return *mControllers.back();
    }
    // Runs JUCE's loop on this (the message) thread until `done` or about two seconds.
    template <typename Done>
    static bool DispatchUntil(Done done)
    {
        for (int i = 0; i < 200 && !done(); ++i)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
        return done();
    }

    testsupport::TempDir mData{"tessaro_guilayer"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mHome{"HOME", mData.Path()};
    std::vector<std::unique_ptr<GuiController>> mControllers;
};

// An editor view that only counts its references.
class CountedView : public Steinberg::IPlugView
{
public:
    explicit CountedView(int references) : mReferences(references) {}
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return static_cast<Steinberg::uint32>(++mReferences); }
    Steinberg::uint32 PLUGIN_API release() override
    {
        ++mReleases;
        return static_cast<Steinberg::uint32>(mStuck ? 1 : --mReferences);
    }
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString) override { return 0; }
    Steinberg::tresult PLUGIN_API attached(void*, Steinberg::FIDString) override { return 0; }
    Steinberg::tresult PLUGIN_API removed() override { return 0; }
    Steinberg::tresult PLUGIN_API onWheel(float) override { return 0; }
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16, Steinberg::int16, Steinberg::int16) override
    {
        return 0;
    }
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override { return 0; }
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect*) override { return 0; }
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect*) override { return 0; }
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool) override { return 0; }
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame*) override { return 0; }
    Steinberg::tresult PLUGIN_API canResize() override { return 0; }
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect*) override { return 0; }

    int mReferences;
    int mReleases = 0;
    bool mStuck = false;
};
} // namespace

TEST_F(ControllerGuiLayer, FirstAndLastLiveControllerStartAndEndTheSharedGuiState)
{
    GuiController& first = Add();
    GuiController& second = Add();
    const testsupport::LogCapture log(kGuiLog);
    ASSERT_EQ(BaseController::GetLiveControllerCount(), 0);

    first.AttachToJuceGui();
    EXPECT_THAT(log.Text(), HasSubstr("JUCE INITIALIZE GUI"));
    EXPECT_TRUE(ALookAndFeel::Exists());
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(),
              static_cast<juce::LookAndFeel*>(ALookAndFeel::GetInstance()));
    second.AttachToJuceGui();
    EXPECT_THAT(log.Text(), HasSubstr("JUCE already initialized, 1 running."));
    // A repeated initialisation adds no second entry.
    second.AttachToJuceGui();
    EXPECT_EQ(BaseController::GetLiveControllerCount(), 2);
    QuorvelImageManager::GetInstance();

    first.ShutdownJuceGui();
    EXPECT_THAT(log.Text(), HasSubstr("JUCE shutdowned asked, still 1 running."));
    EXPECT_TRUE(ALookAndFeel::Exists());
    EXPECT_TRUE(QuorvelImageManager::Exists());
    EXPECT_FALSE(BaseController::IsLiveController(&first));

    second.ShutdownJuceGui();
    EXPECT_THAT(log.Text(), HasSubstr("JUCE SHUTDOWN GUI 0 instance"));
    EXPECT_FALSE(ALookAndFeel::Exists());
    EXPECT_FALSE(QuorvelImageManager::Exists());
    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), nullptr);

    // A controller that was never attached leaves an empty list as it was, and the next one starts it again.
    first.ShutdownJuceGui();
    EXPECT_EQ(BaseController::GetLiveControllerCount(), 0);
    first.AttachToJuceGui();
    EXPECT_TRUE(ALookAndFeel::Exists());
    first.ShutdownJuceGui();
}

TEST_F(ControllerGuiLayer, TerminateTakesTheControllerOffTheListAndReleasesItsView)
{
    GuiController& controller = Add();
    controller.AttachToJuceGui();
    CountedView view(3);
    controller.SetPlugView(&view);
    EXPECT_EQ(controller.terminate(), Steinberg::kResultOk);
    EXPECT_EQ(view.mReferences, 0);
    EXPECT_EQ(controller.GetPlugView(), nullptr);
    EXPECT_EQ(BaseController::GetLiveControllerCount(), 0);
    EXPECT_FALSE(ALookAndFeel::Exists());

    // A view whose release never reaches 0 does not hold terminate forever.
    CountedView stuck(1);
    stuck.mStuck = true;
    controller.SetPlugView(&stuck);
    const testsupport::LogCapture log(kGuiLog);
    controller.ReleasePlugView();
    EXPECT_EQ(controller.GetPlugView(), nullptr);
    EXPECT_EQ(stuck.mReleases, 4096);
    EXPECT_THAT(log.Text(), HasSubstr("The editor view keeps references after 4096 releases"));
}

TEST_F(ControllerGuiLayer, AControllerDestroyedWithoutTerminateLeavesTheList)
{
    GuiController& controller = Add();
    controller.AttachToJuceGui();
    ASSERT_EQ(BaseController::GetLiveControllerCount(), 1);
    mControllers.clear();
    EXPECT_EQ(BaseController::GetLiveControllerCount(), 0);
    EXPECT_FALSE(ALookAndFeel::Exists());
}

TEST(CallbackGuard, LogsWhatACallbackThrowsInItsCategoryAndReturns)
{
    struct SCase
    {
        std::function<void()> mThrow;
        std::string mExpected;
    };
    const SCase cases[] = {
        {[] { throw std::runtime_error("broken"); }, "Exception in TestCallback : broken"},
        {[] { throw 42; }, "Exception in TestCallback : unknown exception"},
    };
    for (const SCase& c : cases)
    {
        const testsupport::LogCapture log("guarded error\n");
        Quorvel::WrapperLib::RunGuardedCallback("guarded", "TestCallback", c.mThrow);
        EXPECT_THAT(log.Text(), HasSubstr("guarded"));
        EXPECT_THAT(log.Text(), HasSubstr(c.mExpected));
    }
    bool ran = false;
    const testsupport::LogCapture log("guarded error\n");
    Quorvel::WrapperLib::RunGuardedCallback("guarded", "TestCallback", [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THAT(log.Text(), Not(HasSubstr("Exception in")));
}

TEST_F(ControllerGuiLayer, ATaskThatThrowsOnTheMessageThreadIsLoggedAndTheNextTasksStillRun)
{
    GuiController& controller = Add();
    controller.SetThrowingTasks(true);
    const testsupport::LogCapture log(kGuiLog);
    // Posted from another thread, dispatched here (this thread made the message manager).
    std::thread poster(
        [&]
        {
            controller.PostControllerMessage(BaseControllerMessageListener::eSampleRateUnsupported, 0, 0.0f);
            controller.PostControllerMessage(BaseControllerMessageListener::eSampleRateUnsupported, 0, 0.0f);
        });
    poster.join();
    ASSERT_TRUE(DispatchUntil([&] { return controller.mTasksRun.load() == 2; }));
    const std::string text = log.Text();
    EXPECT_THAT(text, HasSubstr("message"));
    EXPECT_THAT(text, HasSubstr("Exception in BaseControllerMessageListener::handleMessage : task failed on purpose"));
}
