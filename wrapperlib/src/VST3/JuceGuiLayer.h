#pragma once

// The JUCE GUI layer of the plug-in and the thread that runs JUCE's message loop.
//
// JUCE counts its GUI initialisations process-wide; the controllers keep the layer alive through JuceGuiLayer: the
// first Acquire initialises it, the last Release shuts it down.
//
// Message thread rule. Inside a plug-in module (the entry points call EnableOwnMessageThread before any controller
// exists) nobody may be dispatching the JUCE message queue of the plug-in's own copy of JUCE: a headless render host,
// a VST2 host and the tests never do. So the first Acquire also starts a thread, "Quorvel Message", that becomes
// JUCE's message thread and dispatches posted messages, asynchronous calls and timers; the last Release stops it and
// hands the message-thread role back to the releasing thread before the layer shuts down. Host calls arrive on the
// host's own thread: each host entry of the controller holds a ScopedHostCallLock, which takes JUCE's message
// manager lock while the own thread runs, so a host call acts as the message thread (its tasks run at once, as they
// do on a host whose thread is JUCE's) and no message callback runs beside it. The audio entry never locks: what the
// audio thread posts is dispatched by the message thread.
// Without EnableOwnMessageThread (the libraries linked into a program or a test that runs JUCE's loop itself) the
// thread that initialised JUCE stays its message thread.

#include <cstdint>
#include <memory>

namespace juce
{
class MessageManagerLock;
} // namespace juce

namespace Quorvel::WrapperLib
{

class JuceGuiLayer
{
public:
    // The plug-in module asks for its own message thread (sticky for the process).
    static void EnableOwnMessageThread();
    static bool IsOwnMessageThreadEnabled();
    // Raises the process-wide count of GUI initialisations; the first initialises JUCE's GUI layer and, when enabled,
    // starts the message thread.
    static void Acquire();
    // Lowers the count; the last stops the message thread and shuts JUCE's GUI layer down. Never throws.
    static void Release() noexcept;
    static int32_t GetCount();
    // Whether the own message thread runs now.
    static bool IsOwnMessageThreadRunning();
    // Whether the calling thread may act as JUCE's message thread: it is that thread or holds its lock (false without
    // a message manager).
    static bool IsMessageThreadOrLocked();
};

// Held by the host entries of the controller: while the own message thread runs and the calling thread is neither
// that thread nor already holding its lock, takes JUCE's message manager lock for the scope. Nothing otherwise.
class ScopedHostCallLock
{
public:
    ScopedHostCallLock();
    ~ScopedHostCallLock();
    ScopedHostCallLock(const ScopedHostCallLock&) = delete;
    ScopedHostCallLock& operator=(const ScopedHostCallLock&) = delete;
    bool IsLocking() const { return mLock != nullptr; }

private:
    std::unique_ptr<juce::MessageManagerLock> mLock;
};

} // namespace Quorvel::WrapperLib
