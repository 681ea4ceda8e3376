// The controller's share of the JUCE GUI layer: the process-wide list of live (initialised) controllers, the shared
// look-and-feel and image cache they use, and the editor view's release.
#include "basictools/Log.h"
#include "jucequorvellib/src/ALookAndFeel.h"
#include "jucequorvellib/src/QuorvelImageManager.h"
#include "wrapperlib/src/VST3/BaseController.h"
#include "basictools/CallbackGuard.h"

#include <pluginterfaces/gui/iplugview.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Quorvel::WrapperLib
{

namespace
{
// Hosts create, initialise and terminate instances on their one message thread; the list is only touched there (or
// under the message manager lock).
juce::Array<BaseController*>& LiveControllers()
{
    static juce::Array<BaseController*> controllers;
    return controllers;
}

// A view whose release never reports 0 must not hold terminate forever.
constexpr int kMaxViewReleases = 4096;

void InstallLookAndFeel()
{
    JuceQuorvelLib::ALookAndFeel* lookAndFeel = JuceQuorvelLib::ALookAndFeel::GetInstance();
    if (JuceGuiLayer::IsMessageThreadOrLocked())
    {
        juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel);
        return;
    }
    // Desktop state belongs to the message thread.
    juce::MessageManager::callAsync(
        []
        {
            RunGuardedCallback("gui", "InstallLookAndFeel",
                               []
                               {
                                   if (JuceQuorvelLib::ALookAndFeel::Exists())
                                   {
                                       juce::LookAndFeel::setDefaultLookAndFeel(
                                           JuceQuorvelLib::ALookAndFeel::GetInstance());
                                   }
                               });
        });
}
} // namespace

void BaseController::AttachToJuceGui()
{
    juce::Array<BaseController*>& controllers = LiveControllers();
    if (controllers.isEmpty())
    {
        CLog::GetInstance()->LogValues("gui", CLog::eNotice, "JUCE INITIALIZE GUI");
        InstallLookAndFeel();
    }
    else if (!controllers.contains(this))
    {
        CLog::GetInstance()->LogValues("gui", CLog::eError, "JUCE already initialized, ", controllers.size(),
                                       " running.");
    }
    controllers.addIfNotAlreadyThere(this);
}

void BaseController::ShutdownJuceGui()
{
    juce::Array<BaseController*>& controllers = LiveControllers();
    controllers.removeFirstMatchingValue(this);
    if (!controllers.isEmpty())
    {
        CLog::GetInstance()->LogValues("gui", CLog::eError, "JUCE shutdowned asked, still ", controllers.size(),
                                       " running.");
        return;
    }
    CLog::GetInstance()->LogValues("gui", CLog::eNotice, "JUCE SHUTDOWN GUI ", controllers.size(), " instance");
    if (JuceQuorvelLib::ALookAndFeel::Exists())
    {
        // Components falling back on the default must not keep a dangling look-and-feel.
        if (JuceGuiLayer::IsMessageThreadOrLocked())
        {
            juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        }
        CSingleton<JuceQuorvelLib::ALookAndFeel>::Destroy();
    }
    CSingleton<JuceQuorvelLib::QuorvelImageManager>::Destroy();
}

int32_t BaseController::GetLiveControllerCount()
{
    return LiveControllers().size();
}

bool BaseController::IsLiveController(const BaseController* controller)
{
    return LiveControllers().contains(const_cast<BaseController*>(controller));
}

void BaseController::ReleasePlugView()
{
    Steinberg::IPlugView* view = mPlugView;
    if (view == nullptr)
    {
        return;
    }
    mPlugView = nullptr;
    int releases = 0;
    while (view->release() > 0)
    {
        if (++releases >= kMaxViewReleases)
        {
            CLog::GetInstance()->LogValues("internal", CLog::eError, "The editor view keeps references after ",
                                           releases, " releases");
            break;
        }
    }
}

} // namespace Quorvel::WrapperLib
