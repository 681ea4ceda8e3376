#pragma once

// What the standalone application would receive from the controller: every notification with its code and bytes.

#include "wrapperlib/src/VST3/ControllerServices.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace wrappertest
{

class RecordingHostListener : public Quorvel::WrapperLib::IStandaloneHostListener
{
public:
    void OnHostNotification(int32_t code, const void* data, size_t size) override
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        mNotifications.emplace_back(code, std::vector<uint8_t>(bytes, bytes + (data != nullptr ? size : 0)));
    }
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> mNotifications;
};

} // namespace wrappertest
