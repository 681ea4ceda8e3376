#pragma once

// The NKS parameter pages built from an instrument's parameter descriptors: the groups and sections, the
// performance page, the display records, the text and menu of the NKS viewer, and the key colours that follow from
// the keyboard-layout parameters.

#include "basictools/params/ParameterDescriptors.h"
#include "wrapperlib/src/VST3/NksKit.h"

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace juce
{
class PopupMenu;
} // namespace juce

namespace Quorvel::WrapperLib
{

using NksPerformanceList = std::vector<nks::SParameterEntry>;
using NksGroupList = std::vector<nks::SGroup>;

// The control-change numbers of the performance page, in page order.
inline constexpr int32_t kNksPerformanceControls[8] = {74, 71, 76, 77, 93, 18, 19, 16};
// The controller model whose MIDI configuration fills the performance page.
inline constexpr const char* kNksPerformanceControllerModel = "Mini Tactra 3";

// Removes `prefix` from the start of `name`; the trimmed rest is kept only when it is not empty and does not begin
// with a decimal digit, else the name stays as it was.
std::string RemoveNksNamePrefix(const std::string& name, const std::string& prefix);
// A parameter's entry name inside group `group` and section `section`.
std::string MakeNksEntryName(const std::string& displayName, const std::string& group, const std::string& section);
// "Chorus On/Off" gives "Chorus"; a name that would become empty is kept.
std::string ShortenNksOnOffName(const std::string& name);

// Host parameters with a storage flag and no MIDI CC helper kind, grouped by parent group ("Master" first) and
// group name ("Main" when empty).
NksGroupList BuildNksGroupList(const ParameterDescriptors& descriptors);
// Up to 8 entries: the parameters that `assignments` (control-change number + 130 * channel -> host parameter index)
// gives the performance controls on the first channel.
NksPerformanceList BuildNksPerformanceEntries(const std::map<int32_t, int32_t>& assignments,
                                              const ParameterDescriptors& descriptors);
// The host's display record of a parameter, when it gets one.
std::optional<nks::SDescriptiveInfo> MakeNksDescriptiveInfo(const ParameterDescriptor& descriptor);
std::map<int32_t, nks::SDescriptiveInfo> BuildNksDescriptiveInfo(const ParameterDescriptors& descriptors);
// The metadata handed to the kit, logging the performance entries and the shortened group entries.
nks::SMetadata BuildNksMetadata(const NksPerformanceList& performance, const NksGroupList& groups,
                                const ParameterDescriptors& descriptors);

// Writes the viewer rows to `out` (when given) and fills `menu` with the same structure; item ids count from 1.
void BuildNks2Viewer(std::ostream* out, const NksPerformanceList& performance, const NksGroupList& groups,
                     juce::PopupMenu& menu);

// The keyboard-layout parameters as key colouring reads them.
class INksKeyParams
{
public:
    virtual ~INksKeyParams() = default;
    // The id of a well-known parameter (its index in the well-known table), when the instrument has it.
    virtual std::optional<uint32_t> FindWellKnownId(uint32_t index) const = 0;
    virtual float GetValue(uint32_t id) const = 0;
    virtual int32_t GetItemCount(uint32_t id) const = 0;
};

// The (key, colour) sends for a change of parameter `id` (0xFFFFFFFF: all), in send order.
std::vector<std::pair<uint8_t, uint8_t>> ComputeNksKeyColors(uint32_t id, const INksKeyParams& params);

} // namespace Quorvel::WrapperLib
