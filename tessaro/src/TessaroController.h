#pragma once

#include "wrapperlib/src/VST3/BaseController.h"

#include <pluginterfaces/base/funknown.h>

#include <memory>

namespace Quorvel::WrapperLib
{
class BaseControllerPresetLink;
} // namespace Quorvel::WrapperLib

namespace Tessaro
{

// The instrument's class id: the sixteen bytes "QrvlAVISTSROProc".
extern const Steinberg::TUID kProcessorClassId;
// The VST2 unique id 'TSRO'.
constexpr int32_t kVst2UniqueId = ('T' << 24) | ('S' << 16) | ('R' << 8) | 'O';
constexpr const char* kProductName = "Tessaro";
constexpr const char* kVersion = "1.0.0.6835";

// The product's controller: the shared controller with the product's user-interface builder.
class TessaroController : public Quorvel::WrapperLib::BaseController
{
public:
    // The factory's create function: a new controller through its edit-controller face, or null (logged) when
    // construction fails.
    static Steinberg::FUnknown* Create(void* context);

    TessaroController();
    // Drops the preset services before the preset link they use.
    ~TessaroController() override;

    // The preset manager (bound through the preset link), the state handler and the product names the macro
    // mappings resolve instruments with.
    void CreatePresetServices() override;

    // Records the usage of the current preset while still initialised and the session record, then terminates.
    Steinberg::tresult PLUGIN_API terminate() SMTG_OVERRIDE;

    // The preset link the preset manager is bound to; null before the preset services exist.
    Quorvel::WrapperLib::BaseControllerPresetLink* GetPresetLink() const { return mPresetLink.get(); }

    std::unique_ptr<Quorvel::UI::UIBuilder> CreateUIBuilder(uint32_t processorSlot, uint32_t instrumentId,
                                                            juce::Component* root, double x, double y) override;

private:
    std::unique_ptr<Quorvel::WrapperLib::BaseControllerPresetLink> mPresetLink;
};

} // namespace Tessaro
