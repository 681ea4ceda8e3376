#pragma once

// The preset browser as the hardware controller commands and the controller's preset-loaded notification use it,
// and the snapshot of the preset manager's state those commands read. Every operation has a neutral default, so a
// browser without one of the features answers as if it were absent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

// The identity of a preset as the hardware compares it: name, second text (the bank) and type.
struct SHardwarePresetRef
{
    std::string mName;
    std::string mSecondText;
    int32_t mType = 0;
    // The type that stands for type 60 in comparisons.
    int32_t mAltType = 0;
};

// What the keyboard screen shows while browsing: three texts, the title first, and the preset they name.
struct SBrowseDisplayRecord
{
    std::array<std::string, 3> mTexts;
    std::optional<SHardwarePresetRef> mPreset;
    const std::string& GetTitle() const { return mTexts[0]; }
};

// The preset manager's state that the hardware commands read. Part n of a multi-part preset is entry n - 1.
struct SHardwarePresetState
{
    std::vector<uint32_t> mPartInstrumentIds;
    std::vector<int32_t> mPartPresetTypes;
    int32_t mMultiPartFlag = 0;
    int32_t mPresetType = 0;
    bool mFactory = false;
    bool mModified = false;
    bool mSoundDesignMode = false;
    bool mSoundStoreMode = false;
    int32_t mEditedPart = 0;
    // The current preset of part 1 and part 2.
    std::array<std::optional<SHardwarePresetRef>, 2> mPartPresets;

    // A multi-part preset whose part mode is 60 or 1 with both part slots filled.
    bool IsMultiPart() const
    {
        return mMultiPartFlag == 1 && (mPresetType == 60 || mPresetType == 1) && mPartInstrumentIds.size() >= 2 &&
               mPartInstrumentIds[0] != 0 && mPartInstrumentIds[1] != 0;
    }
};

class IHardwarePresetBrowser
{
public:
    virtual ~IHardwarePresetBrowser() = default;

    // Waits once for the database initialisation, then reloads the tags and playlists views.
    virtual void FinishInitialization() {}

    // --- Filters and presets --------------------------------------------------------------------------------------
    virtual SBrowseDisplayRecord BrowseFilters(int32_t /*step*/, bool /*flag*/) { return {}; }
    virtual SBrowseDisplayRecord ValidateFilter(int32_t /*step*/, bool /*flag*/) { return {}; }
    // Takes the record as the one shown on the hardware.
    virtual void UpdateRecord(const SBrowseDisplayRecord& /*record*/) {}
    virtual SBrowseDisplayRecord BrowsePresets(int32_t /*step*/) { return {}; }
    virtual bool IsSoundStoreRecord(const SBrowseDisplayRecord& /*record*/) const { return false; }
    // The sound store's browser with both of its views present.
    virtual bool IsSoundStoreWithViews() const { return false; }
    virtual SBrowseDisplayRecord BrowseSoundStoreFilters(int32_t /*step*/, bool /*flag*/) { return {}; }
    virtual const std::string& GetAnnouncementPrefix() const { return mAnnouncementPrefix; }
    virtual void SetAnnouncementPrefix(const std::string& prefix) { mAnnouncementPrefix = prefix; }
    virtual void RefreshHiddenResultView() {}

    // --- Loading ----------------------------------------------------------------------------------------------------
    // Whether the browser controller is busy (a search or a load under way), and its state number (5: a state in
    // which a hardware load does not wait for it).
    virtual bool IsBusy() const { return false; }
    virtual int32_t GetBusyState() const { return 0; }
    virtual int32_t GetTargetPart() const { return 0; }
    virtual SBrowseDisplayRecord GetCurrentSelection() const { return {}; }
    virtual void LoadSelectedPreset() {}
    virtual bool HasResultListSelection() const { return false; }
    virtual SBrowseDisplayRecord GetCurrentPresetRecord() const { return {}; }
    // Answers 0 (no objection) unless a browser refuses the part change.
    virtual int32_t CheckPartChange(int32_t /*part*/) { return 0; }
    virtual void PreparePart(int32_t /*part*/) {}

    // --- Selection moves and held flags ---------------------------------------------------------------------------
    virtual void MoveSelection(int32_t /*step*/) {}
    virtual void SelectPreviousPreset(bool /*flag*/) {}
    virtual void SelectNextPreset(bool /*flag*/) {}
    virtual void SetValidateHeld(bool held) { mValidateHeld = held; }
    virtual void SetPreviousHeld(bool held) { mPreviousHeld = held; }
    virtual void SetNextHeld(bool held) { mNextHeld = held; }
    // Buttons 0 live, 1 part 1, 2 part 2.
    virtual void SetPartButtonHeld(int32_t button, bool held)
    {
        if (button >= 0 && button < 3)
        {
            mPartButtonHeld[static_cast<size_t>(button)] = held;
        }
    }
    virtual bool IsShiftHeld() const { return mShift; }
    virtual void SetShiftHeld(bool held) { mShift = held; }

    // --- Filters ---------------------------------------------------------------------------------------------------
    virtual bool SelectMultiFilter(bool /*on*/) { return true; }
    virtual void SelectFilterSnapshot(int32_t /*filterIndex*/, int32_t /*snapshot*/) {}
    virtual void ClearAllFilters(bool /*withLastGroup*/) {}
    virtual void ResetActiveFilterCategory() {}
    virtual std::optional<SHardwarePresetRef> GetSelectedPresetId() const { return std::nullopt; }
    virtual void GoBack() {}

    // --- Views ------------------------------------------------------------------------------------------------------
    virtual bool HasView() const { return false; }
    virtual bool IsSidePanelOpen() const { return false; }
    virtual void RefreshSidePanel() {}
    virtual int32_t GetCurrentPosition() const { return 0; }
    virtual bool ReportsSoundStoreView() const { return false; }
    virtual void TriggerSaveAction() {}
    virtual void SetStartPage(int32_t /*page*/) {}
    virtual void NotifyMidiEvent() {}
    // Seven feature flags from capability bits 1, 3, 4, 5, 6, 8 and 9, the filter panel from bits 7 and 8.
    virtual void SetControllerFeatures(const std::array<bool, 7>& /*features*/, bool /*filterPanel*/) {}
    virtual void SetControllerName(const std::string& /*name*/) {}
    virtual void SetControllerLockState(int32_t /*state*/) {}
    virtual bool IsHardwareChangeIgnored(int32_t /*source*/) const { return false; }

    // --- Preset-loaded notification and instruments -----------------------------------------------------------------
    virtual void NotifyPresetLoaded(uint32_t /*part*/) {}
    virtual std::string GetInstrumentSplashName(uint32_t /*instrumentId*/) const { return {}; }

    bool IsValidateHeld() const { return mValidateHeld; }
    bool IsPreviousHeld() const { return mPreviousHeld; }
    bool IsNextHeld() const { return mNextHeld; }
    bool IsPartButtonHeld(int32_t button) const
    {
        return button >= 0 && button < 3 && mPartButtonHeld[static_cast<size_t>(button)];
    }

private:
    std::string mAnnouncementPrefix;
    bool mValidateHeld = false;
    bool mPreviousHeld = false;
    bool mNextHeld = false;
    std::array<bool, 3> mPartButtonHeld{};
    bool mShift = false;
};

} // namespace Quorvel::WrapperLib

namespace Quorvel::WrapperLib
{

// The process-wide accessibility switch (from "EnableAccessibility" and the saved accessibility state).
void SetAccessibilityEnabled(bool on);
bool IsAccessibilityEnabled();
// When accessibility is on, posts the text as a screen-reader announcement of medium priority.
void AnnounceToScreenReader(const std::string& text);

} // namespace Quorvel::WrapperLib
