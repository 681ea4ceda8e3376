#include "wrapperlib/src/VST3/BaseController.h"

#include "basictools/Log.h"
#include "jucequorvellib/src/Preset/PresetData.h"
#include "wrapperlib/src/Macros/MappingData.h"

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

// The reactions end with the key colours.
void BaseController::OnParamChanged(uint32_t id, const ParamValue& value, int32_t source)
{
    HandleParamChange(id, value, source);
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

std::string BaseController::GetBrowserSelectedPresetName() const
{
    const IServicesPresetBrowser* browser = mPeripherals != nullptr ? mPeripherals->FindPresetBrowser() : nullptr;
    return browser != nullptr ? browser->GetSelectedPresetName() : std::string();
}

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

// --- Samples --------------------------------------------------------------------------------------------------------

bool BaseController::GetSampleDescription(uint32_t instrumentId, SSampleDescription& out) const
{
    if (mPeripherals == nullptr)
    {
        return false;
    }
    auto& self = const_cast<BaseController&>(*this);
    const SamplesManager* manager = nullptr;
    if (instrumentId == kProductInstrumentId)
    {
        manager = self.GetMainSlot(0).GetSamplesManager();
    }
    else
    {
        bool playing = false;
        for (uint32_t slot = 0; slot < GetPartCount() && !playing; ++slot)
        {
            const auto [instrumentSlot, record] = self.GetSlot(slot, GetPartIndex());
            if (instrumentSlot != nullptr && record != nullptr && record->mInstrumentId == instrumentId)
            {
                playing = true;
                manager = instrumentSlot->GetSamplesManager();
            }
        }
        if (!playing)
        {
            std::optional<SSampleDescription> loaded = mPeripherals->LoadInstrumentSampleDescription(instrumentId);
            if (!loaded.has_value())
            {
                return false;
            }
            out = std::move(*loaded);
            return true;
        }
    }
    if (manager == nullptr)
    {
        return false;
    }
    std::optional<SSampleDescription> description = mPeripherals->DescribeSamples(*manager);
    if (!description.has_value())
    {
        return false;
    }
    out = std::move(*description);
    return true;
}

void BaseController::PrepareToSendToHardware(JuceQuorvelLib::PresetData& preset, std::string& output, bool convert)
{
    if (mPeripherals == nullptr)
    {
        return;
    }
    if (convert)
    {
        CLog::GetInstance()->LogValues("pc_comm", CLog::eDebug,
                                       "[PrepareToSendToHardware] Need to convert preset before sending -> ",
                                       preset.mId.mName);
        mPeripherals->ConvertPresetForHardware(preset);
    }
    SSampleDescription description;
    if (!GetSampleDescription(static_cast<uint32_t>(preset.mId.mInstrumentId), description))
    {
        return;
    }
    mPeripherals->WriteSampleReferences(description, preset, output);
}

void BaseController::RegisterSampleFolders(SamplesManager* manager)
{
    if (manager == nullptr || mPeripherals == nullptr)
    {
        return;
    }
    if (mSoundStoreAvailable)
    {
        const std::string root = mPeripherals->GetSoundStoreSampleRoot();
        if (!root.empty())
        {
            const std::string folder =
                root + "/Samples/" +
                GetMappingProductCatalogue().GetProductName(mPeripherals->GetSamplesInstrumentIndex(*manager), true);
            const int32_t index = mPeripherals->GetStoreFolderIndex(*manager);
            if (index == -1)
            {
                mPeripherals->AddStoreFolder(*manager, folder);
            }
            else
            {
                mPeripherals->ReplaceStoreFolder(*manager, index, folder);
            }
        }
    }
    if (GetMainSlot(0).GetUIBuilder() != nullptr)
    {
        mPeripherals->RegisterMissingSamplePopup(*manager);
    }
}

} // namespace Quorvel::WrapperLib
