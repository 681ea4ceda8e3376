#include "tessaroprocessor/core/ModuleContainer.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"

#include <string>

namespace Quorvel::dsp::ModuleContainerDetail
{

void LogNameOutOfBounds(uint32_t id, uint32_t childParamCount, uint32_t ownParamCount)
{
    const uint64_t additional = static_cast<uint64_t>(id) - childParamCount + 1;
    QLOG_ERROR("audio_engine", "ModuleContainer::GetParameterName: paramId ", id, " out of bounds. ", "Accessing ",
               additional, " additional parameters but only ", ownParamCount, " ModuleParam are initialized");
}

void CheckOwnIndex(uint32_t ownIndex, size_t ownCount)
{
    if (ownIndex >= ownCount)
    {
        QUORVEL_THROW("ModuleContainer: no own parameter " + std::to_string(ownIndex) + " to link (" +
                      std::to_string(ownCount) + " own parameters)");
    }
}

void CheckLinksAcyclic(const std::vector<ParamLinkList>& links, uint32_t childParamCount, uint32_t ownIndex)
{
    // Depth-first walk over the own parameters reachable from ownIndex; child ids end a path.
    std::vector<uint8_t> visited(links.size(), 0);
    std::vector<uint32_t> pending(links[ownIndex].begin(), links[ownIndex].end());
    while (!pending.empty())
    {
        const uint32_t id = pending.back();
        pending.pop_back();
        if (id < childParamCount)
        {
            continue;
        }
        const uint64_t own = static_cast<uint64_t>(id) - childParamCount;
        if (own >= links.size())
        {
            continue;
        }
        if (own == ownIndex)
        {
            QUORVEL_THROW("ModuleContainer: the links of own parameter " + std::to_string(ownIndex) + " form a cycle");
        }
        if (visited[own] != 0)
        {
            continue;
        }
        visited[own] = 1;
        pending.insert(pending.end(), links[own].begin(), links[own].end());
    }
}

} // namespace Quorvel::dsp::ModuleContainerDetail
