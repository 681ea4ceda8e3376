#include "tessaro/src/TessaroController.h"

#include "basictools/Log.h"

#include <new>

namespace Tessaro
{

const Steinberg::TUID kProcessorClassId = {'Q', 'r', 'v', 'l', 'A', 'V', 'I', 'S',
                                           'T', 'S', 'R', 'O', 'P', 'r', 'o', 'c'};

Steinberg::FUnknown* TessaroController::Create(void* /*context*/)
{
    try
    {
        auto* controller = new TessaroController();
        return static_cast<Steinberg::Vst::IEditController*>(controller);
    }
    catch (...)
    {
        CLog::GetInstance()->LogValues("internal", CLog::eError, "could not create instance of controller\n");
        return nullptr;
    }
}

std::unique_ptr<Quorvel::UI::UIBuilder> TessaroController::CreateUIBuilder(uint32_t processorSlot,
                                                                           uint32_t instrumentId, juce::Component* root,
                                                                           double x, double y)
{
    // The product's builder comes with the product GUI library; until then the shared answer stands.
    return BaseController::CreateUIBuilder(processorSlot, instrumentId, root, x, y);
}

} // namespace Tessaro
