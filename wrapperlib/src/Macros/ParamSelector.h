#pragma once

// The model of the parameter selector: the editor widget that shows, and lets the user choose, the target that one
// mapping slot of a source parameter (a macro knob or a hardware control) drives. It keeps no mapping state of its
// own: it reads the mapping manager and changes mappings only through the manager's edit operations. The manager
// keeps the selectors of each source and refreshes their text and signals. The drawing side (component, popup menu,
// signal wiring) is reached through IParamSelectorView.

#include "wrapperlib/src/Macros/MappingWidgets.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Quorvel::WrapperLib
{

class ParamMappingMgr;

struct SelectorMenuItem
{
    int32_t id = 0;
    std::string text;
    bool ticked = false;
};

// The popup menu of a selector: sub-menus ("Main", "Part 1", "Part 2"), then "-" (id -1) and "Assign" (id -2).
struct SelectorMenu
{
    static constexpr int32_t kNoneId = -1;
    static constexpr int32_t kAssignId = -2;
    struct SubMenu
    {
        std::string title;
        std::vector<SelectorMenuItem> items;
    };
    std::vector<SubMenu> subMenus;
    bool noneTicked = false;
    bool hasAssign = true;
};

// A target the selector offers; group 0 is the main part, 1 and 2 the parts.
struct SelectorCandidate
{
    int32_t group = 0;
    std::string entryName;
    std::string text;
};

class IParamSelectorView
{
public:
    virtual ~IParamSelectorView() = default;
    virtual void Repaint() {}
    // False when the component or one of its parents is disabled.
    virtual bool IsEnabledInTree() const { return true; }
    virtual bool IgnoresClicks() const { return false; }
    // Makes the component and its children accept mouse clicks again.
    virtual void AcceptClicks() {}
    // Emits one of the signals "SetParamDefined", "SetAssociatedMacroDefined", "SetNbDiscretizationSteps",
    // "SetBipolar", "EnableClick".
    virtual void EmitSignal(const std::string& /*name*/, int32_t /*value*/) {}
    // Shows the menu at the selector and waits; the chosen item id, 0 when dismissed.
    virtual int32_t ShowMenu(const SelectorMenu& /*menu*/) { return 0; }
};

class ParamSelector final : public IAssignWidget
{
public:
    struct SAttributes
    {
        std::string mParamName;
        bool mShowPopup = true;
        int32_t mMappingIndex = -1;
        int32_t mIndirection = 0;
        bool mShowPrefix = false;
        uint32_t mArrowColour = 0x00FFFFFFu;
    };

    // Registers with the manager in slot 0's selectors of the source (when the manager lists the source).
    ParamSelector(ParamMappingMgr& manager, const SAttributes& attributes, IParamSelectorView* view = nullptr);
    ~ParamSelector() override;
    ParamSelector(const ParamSelector&) = delete;
    ParamSelector& operator=(const ParamSelector&) = delete;

    // IAssignWidget
    int32_t GetMappingIndex() const override { return mAttributes.mMappingIndex; }
    bool ShowsPrefix() const override { return mAttributes.mShowPrefix; }
    void SetAssignText(const std::string& text) override;
    const std::string& GetAssignText() const override { return mText; }
    void SetParamDefined(bool defined) override;
    bool IsParamDefined() const override { return mParamDefined; }
    void ShowParamDefined(bool defined) override;
    void SetAssociatedMacroDefined(bool defined) override;
    void SetNbDiscretizationSteps(int32_t steps) override;
    void SetBipolar(int32_t bipolar) override;
    bool IsClickEnabled() const override { return mClickEnabled; }
    void EnableClick(int32_t enabled) override;

    // The children are loaded: clicks are enabled unless the component ignores them.
    void UpdateAfterChildrenLoading();
    // Shows "-" and removes the target (also the slot "Reset").
    void Reset();
    // A mouse press on the selector (either button).
    void Click();
    // The targets the source's family offers now, in menu order (item id = position + 1); none when the source has no
    // family, its page is missing or the current part is out of range (a click then shows no menu).
    std::optional<std::vector<SelectorCandidate>> BuildCandidates();
    SelectorMenu BuildMenu(const std::vector<SelectorCandidate>& candidates) const;
    // The slot-qualified id of the source in part slot 0's instrument.
    std::optional<int32_t> FindSourceId() const;
    const SAttributes& GetAttributes() const { return mAttributes; }

    // The drop-down arrow of a selector of that size: a closed triangle at the right edge; empty when the colour is
    // transparent (the text area then keeps its width, otherwise it becomes 0.9 of the width).
    struct SArrow
    {
        bool visible = false;
        float textAreaWidth = 0.0f;
        std::vector<std::pair<int32_t, int32_t>> points;
    };
    static SArrow ComputeArrow(uint32_t colour, int32_t width, int32_t height);

private:
    ParamMappingMgr& mMappingMgr;
    SAttributes mAttributes;
    IParamSelectorView* mView = nullptr;
    IParamSelectorView mNoView;
    std::string mText;
    bool mParamDefined = true;
    bool mClickEnabled = true;
    std::optional<int32_t> mRegisteredId;
};

} // namespace Quorvel::WrapperLib
