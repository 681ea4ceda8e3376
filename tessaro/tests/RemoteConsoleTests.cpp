// The remote console of the product's controller as the standalone application creates it (its code 2), driven with
// tessaro-console from another process, as a user drives it.
#include "basictools/math/mapping/PotardMappingUtils.h"
#include "basictools/tests/TestSupport.h"
#include "tessaro/src/TessaroController.h"
#include "wrapperlib/tests/RecordingComponentHandler.h"
#include "wrapperlib/tests/RecordingHostListener.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <future>

using namespace Quorvel::WrapperLib;

namespace
{
const char* const kLpfCutoff = "MultiModeEngine_EQ_LPFCutoff";

// The controller as its initialisation leaves it, without loading the product's resources.
class InitialisedController : public Tessaro::TessaroController
{
public:
    InitialisedController() { mInitialized = true; }
};

class RemoteConsoleFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::MessageManager::getInstance();
        auto& descriptors = InstrumentParamDescArray::GetInstance()->AddInstrument(kProductInstrumentId);
        if (descriptors.GetVstCount() == 0)
        {
            ParameterDescriptor cutoff;
            cutoff.mName = kLpfCutoff;
            cutoff.mDefaultValue = ParamValue(0.0f);
            cutoff.mValueMapping.Init(Quorvel::MappingTools::eMappingLinear, 2, 20.0f, 20000.0f, 0.0f, 0.0f);
            descriptors.AddVstDescriptor(cutoff);
        }
        mController = new InitialisedController();
        mController->GetSlot(0, 0).second->mInstrumentId = kProductInstrumentId;
        mController->GetMainSlot(0).SetInstrument(kProductInstrumentId);
        mController->setComponentHandler(&mHandler);
    }
    void TearDown() override
    {
        mController->release();
        juce::MessageManager::deleteInstance();
    }

    // Runs tessaro-console with the words while the message thread runs; its exit status and output.
    std::pair<int, std::string> Console(const std::string& words)
    {
        auto run = std::async(std::launch::async,
                              [words]
                              {
                                  const std::string command = std::string(TESSARO_CONSOLE_PATH) + " " + words;
                                  FILE* pipe = ::popen(command.c_str(), "r");
                                  std::string output;
                                  char buffer[256];
                                  while (pipe != nullptr)
                                  {
                                      const size_t got = std::fread(buffer, 1, sizeof(buffer), pipe);
                                      if (got == 0)
                                      {
                                          break;
                                      }
                                      output.append(buffer, got);
                                  }
                                  const int status = pipe != nullptr ? ::pclose(pipe) : -1;
                                  return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
                              });
        while (run.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        }
        return run.get();
    }

    testsupport::TempDir mData{"tessaro_remote"};
    testsupport::ScopedEnv mRoot{"TESSARO_DATA_ROOT", mData.Path()};
    testsupport::ScopedEnv mRuntime{"XDG_RUNTIME_DIR", mData.Path()};
    wrappertest::RecordingComponentHandler mHandler;
    Tessaro::TessaroController* mController = nullptr;
};
} // namespace

TEST_F(RemoteConsoleFixture, TheStandaloneApplicationsConsoleAnswersTessaroConsole)
{
    EXPECT_EQ(Console("--timeout 300 help").first, 1); // no console before the standalone application asks for one
    mController->OnStandaloneHostMessage(2, nullptr);
    ASSERT_NE(mController->GetRemoteController(), nullptr);
    ASSERT_TRUE(mController->GetRemoteController()->IsServing());

    EXPECT_EQ(Console(std::string("\"set ") + kLpfCutoff + " 0.5n\""),
              std::pair(0, "\"" + std::string(kLpfCutoff) + "\" -> 0.500000n\n"));
    EXPECT_EQ(Console(std::string("get ") + kLpfCutoff),
              std::pair(0, std::string(kLpfCutoff) + ": 10010.000000(0.500000)\n"));
    EXPECT_NE(std::find(mHandler.mEdits.begin(), mHandler.mEdits.end(), 0u), mHandler.mEdits.end());
    EXPECT_EQ(Console("logs midi debug"), std::pair(0, std::string("[LOG] Category midi updated to debug\n")));
    EXPECT_EQ(Console("cc 0 74 64"), std::pair(0, std::string("Error: midi commands only available in standalone.\n")));

    wrappertest::RecordingHostListener listener;
    mController->AttachListener(&listener);
    EXPECT_EQ(Console("cc 0 74 64"), std::pair(0, std::string()));
    ASSERT_EQ(listener.mNotifications.size(), 1u);
    EXPECT_EQ(listener.mNotifications[0].first, 3);
    EXPECT_EQ(listener.mNotifications[0].second, (std::vector<uint8_t>{0xB0, 0x4A, 0x40}));
    mController->AttachListener(nullptr);
}
