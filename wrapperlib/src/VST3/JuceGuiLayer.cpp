#include "wrapperlib/src/VST3/JuceGuiLayer.h"

#include "basictools/Log.h"
#include "wrapperlib/src/VST3/BaseController.h"

#include <juce_events/juce_events.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace juce
{
// JUCE's Linux message loop step (juce_linux_Messaging.cpp): dispatches one pending message, or returns false when
// none is pending and `returnIfNoPendingMessages` is set.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace Quorvel::WrapperLib
{

namespace
{
struct SLayerState
{
    // Controllers a host never released: the loop ends with the module (a running std::thread must not be destroyed),
    // but JUCE is left as it is, since its own static data may already be gone.
    ~SLayerState()
    {
        mStop = true;
        if (mThread.joinable())
        {
            if (mThread.get_id() == std::this_thread::get_id())
            {
                mThread.detach();
            }
            else
            {
                mThread.join();
            }
        }
        (void)mJuce.release();
    }
    std::mutex mMutex;
    int32_t mCount = 0;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> mJuce;
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mRunning{false};
};

SLayerState& State()
{
    static SLayerState state;
    return state;
}

std::atomic<bool> gOwnThreadEnabled{false};

void RunMessageLoop(SLayerState& state, std::promise<void>& started)
{
    pthread_setname_np(pthread_self(), "Quorvel Message");
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    started.set_value();
    while (!state.mStop.load())
    {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

// Called with the state's mutex held.
void StartMessageThread(SLayerState& state)
{
    std::promise<void> started;
    std::future<void> ready = started.get_future();
    state.mStop = false;
    state.mThread = std::thread([&state, &started] { RunMessageLoop(state, started); });
    ready.wait();
    state.mRunning = true;
    CLog::GetInstance()->LogValues("gui", CLog::eDebug, "JUCE message thread started");
}

// Called with the state's mutex held, never with JUCE's message manager lock held (the thread may be waiting for it).
// False when called from a message callback: the loop ends after the callback returns, and JUCE must stay.
bool StopMessageThread(SLayerState& state)
{
    state.mRunning = false;
    state.mStop = true;
    if (state.mThread.get_id() == std::this_thread::get_id())
    {
        state.mThread.detach();
        return false;
    }
    if (state.mThread.joinable())
    {
        state.mThread.join();
    }
    // The layer shuts down on this thread: it takes the message-thread role back first.
    if (juce::MessageManager* manager = juce::MessageManager::getInstanceWithoutCreating(); manager != nullptr)
    {
        manager->setCurrentThreadAsMessageThread();
    }
    CLog::GetInstance()->LogValues("gui", CLog::eDebug, "JUCE message thread stopped");
    return true;
}
} // namespace

void JuceGuiLayer::EnableOwnMessageThread()
{
    gOwnThreadEnabled = true;
}

bool JuceGuiLayer::IsOwnMessageThreadEnabled()
{
    return gOwnThreadEnabled.load();
}

void JuceGuiLayer::Acquire()
{
    SLayerState& state = State();
    const std::lock_guard lock(state.mMutex);
    if (state.mCount == 0)
    {
        state.mJuce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        if (gOwnThreadEnabled.load())
        {
            StartMessageThread(state);
        }
    }
    ++state.mCount;
}

void JuceGuiLayer::Release() noexcept
{
    SLayerState& state = State();
    const std::lock_guard lock(state.mMutex);
    if (state.mCount <= 0)
    {
        return;
    }
    if (--state.mCount == 0)
    {
        try
        {
            if (state.mThread.joinable() && !StopMessageThread(state))
            {
                (void)state.mJuce.release();
                return;
            }
            state.mJuce.reset();
        }
        catch (...)
        {
            // Shutting down never throws into a destructor.
        }
    }
}

int32_t JuceGuiLayer::GetCount()
{
    SLayerState& state = State();
    const std::lock_guard lock(state.mMutex);
    return state.mCount;
}

bool JuceGuiLayer::IsOwnMessageThreadRunning()
{
    return State().mRunning.load();
}

bool JuceGuiLayer::IsMessageThreadOrLocked()
{
    return juce::MessageManager::existsAndIsLockedByCurrentThread();
}

ScopedHostCallLock::ScopedHostCallLock()
{
    if (JuceGuiLayer::IsOwnMessageThreadRunning() && !juce::MessageManager::existsAndIsLockedByCurrentThread())
    {
        mLock = std::make_unique<juce::MessageManagerLock>();
    }
}

ScopedHostCallLock::~ScopedHostCallLock() = default;

// --- The controller's first base -------------------------------------------------------------------------------

BaseControllerInitFirst::BaseControllerInitFirst()
{
    JuceGuiLayer::Acquire();
    try
    {
        mHostCallLock = std::make_unique<ScopedHostCallLock>();
    }
    catch (...)
    {
        JuceGuiLayer::Release();
        throw;
    }
}

BaseControllerInitFirst::~BaseControllerInitFirst()
{
    // The lock goes first: stopping the message thread waits for it.
    mHostCallLock.reset();
    JuceGuiLayer::Release();
}

void BaseControllerInitFirst::HoldMessageThreadUntilDestroyed()
{
    if (mHostCallLock == nullptr)
    {
        mHostCallLock = std::make_unique<ScopedHostCallLock>();
    }
}

} // namespace Quorvel::WrapperLib
