#include "wrapperlib/src/VST3/BaseController.h"

#include "basictools/Log.h"

#include <stdexcept>

namespace Quorvel::WrapperLib
{

namespace
{
constexpr size_t kTempoRecordSize = sizeof(float) + 1;
} // namespace

// --- NKS plug-in interfaces -----------------------------------------------------------------------------------------

intptr_t PLUGIN_API BaseController::vendorSpecific(Steinberg::int32 selector, intptr_t value, void* data)
{
    return GetNKSHostNotifier().HandleVendorSpecific(selector, value, data);
}

Steinberg::tresult PLUGIN_API BaseController::writeMetadata(Steinberg::IBStream* stream)
{
    return WriteNksMetadata(stream);
}

// --- Listener and standalone joins ----------------------------------------------------------------------------------

void BaseController::OnParamChanged(uint32_t id, const ParamValue& /*value*/, int32_t /*source*/)
{
    UpdateNksKeyColors(id);
}

void BaseController::OnHostNotification(int32_t code, const void* data, size_t size)
{
    if (code < 0 || (code == 3 && (data == nullptr || size < kTempoRecordSize)))
    {
        return;
    }
    OnStandaloneHostMessage(static_cast<uint32_t>(code), data);
}

} // namespace Quorvel::WrapperLib

namespace Quorvel::WrapperLib
{

// --- Remote console and editor tasks --------------------------------------------------------------------------------

std::unique_ptr<RemoteController> BaseController::CreateRemoteController()
{
    return std::make_unique<RemoteController>(this, std::string(kProductDisplayName) + ".control");
}

void BaseController::CreateRemoteConsole()
{
    // The new console takes the channel over; the previous one is stopped first so that its socket is released.
    mRemoteController.reset();
    mRemoteController = CreateRemoteController();
}

void BaseController::PostGuiTask(std::function<void()> task)
{
    if (task)
    {
        mGuiTasks.push_back(std::move(task));
    }
}

size_t BaseController::RunGuiTasks()
{
    size_t count = 0;
    while (!mGuiTasks.empty())
    {
        std::function<void()> task = std::move(mGuiTasks.front());
        mGuiTasks.pop_front();
        // A failing task is logged; it never ends the editor's message loop nor keeps the next tasks from running.
        try
        {
            task();
        }
        catch (const std::exception& error)
        {
            QLOG_ERROR("gui", "GUI task failed: ", error.what());
        }
        ++count;
    }
    return count;
}

// --- Preset browser, hardware controller and popups -----------------------------------------------------------------

namespace
{
constexpr const char* kNoBrowserText = "The preset Browser Controller hasn't been created yet";
constexpr const char* kHardwareControllerNameKey = "HardwareControllerName";
constexpr std::string_view kControllerLockName = "MIDI Controller Lock";
} // namespace

IServicesPresetBrowser* BaseController::RequireServicesBrowser() const
{
    IServicesPresetBrowser* browser = mPeripherals != nullptr ? mPeripherals->FindPresetBrowser() : nullptr;
    if (browser == nullptr)
    {
        throw std::runtime_error(kNoBrowserText);
    }
    return browser;
}

void BaseController::SetPresetBrowserMode(uint32_t mode)
{
    if (mPresetManager != nullptr)
    {
        RequireServicesBrowser()->SetMode(mode);
    }
    if (mode > 2)
    {
        return;
    }
    const auto& names = GetWellKnownParamNames();
    for (uint32_t index = 0; index < names.size(); ++index)
    {
        if (names[index] != kControllerLockName)
        {
            continue;
        }
        const std::optional<uint32_t> id = GetWellKnownParamId(index, 0);
        if (id.has_value() && FindBaseParameter(*id) != nullptr)
        {
            OnEngineMessage(2, *id, ParamValue(mode == 2 ? 1.0f : 0.0f));
        }
        return;
    }
}

void BaseController::OnMidiControllerChanged(const std::string& controllerName)
{
    if (ISlot* slot = GetSlot(0, GetPartIndex()).first)
    {
        slot->SetGuiStringPreference(kHardwareControllerNameKey, controllerName);
    }
    if (mPresetManager != nullptr)
    {
        RequireServicesBrowser()->DropHardwareBrowseState();
    }
    if (mPeripherals != nullptr && mPeripherals->BuildSysexBrowser(controllerName))
    {
        mPeripherals->RedrawHardwareDisplay();
    }
    if (mPresetManager != nullptr)
    {
        RequireServicesBrowser()->SetHardwareControllerName(controllerName);
    }
}

void BaseController::SignalHiddenPresetBrowser()
{
    IServicesPresetBrowser* browser = RequireServicesBrowser();
    if (browser->HasView() && !browser->IsViewShowing())
    {
        browser->SignalView();
    }
}

void BaseController::DisplayMissingFilePopup()
{
    PostGuiTask(
        [this]
        {
            IServicesPresetBrowser* browser = RequireServicesBrowser();
            if (browser->HasView())
            {
                browser->DisplayMissingFilePopup();
            }
        });
}

void BaseController::ShowMidiPortFailurePopup(const std::string& portName)
{
    IServicesMessagePopup* popup = mPeripherals != nullptr ? mPeripherals->FindMessagePopup() : nullptr;
    if (popup == nullptr)
    {
        return;
    }
    popup->SetKind(4);
    popup->SetTitle("Information");
    popup->SetMessage(mWrapperName != "Standalone Quorvel"
                          ? mPeripherals->FormatMidiPortFailure()
                          : "Couldn't open port " + mPeripherals->GetCurrentMidiPortName() + ".");
    popup->FitToMessageText();
    popup->SetButton(1, "Cancel", {}, true, true);
    popup->SetButton(
        0, "Retry", [this, portName] { TryOpenMidiPort(portName); }, true, true);
    popup->Show();
}

} // namespace Quorvel::WrapperLib
