#pragma once

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <cstdint>
#include <functional>

namespace Quorvel::WrapperLib
{

// Runs a host block longer than `maxFrames` as consecutive slices of at most `maxFrames` frames through `render`:
// audio pointers advance by the slice start; parameter points and events inside a slice reach it with offsets
// relative to its start; an automation ramp that crosses a slice border is cut there (the value at the border,
// linearly interpolated, ends one slice and starts the next); the process context's project time advances with the
// slice. Output parameter changes and output events are handed through unchanged. The result is kResultOk only when
// every slice returned kResultOk. Blocks of `maxFrames` or fewer go to `render` unchanged. Allocates (slicing is
// only needed for oversize, usually offline, host blocks).
Steinberg::tresult
ProcessHostBlockInSlices(Steinberg::Vst::ProcessData& data, int32_t maxFrames,
                         const std::function<Steinberg::tresult(Steinberg::Vst::ProcessData&)>& render);

} // namespace Quorvel::WrapperLib
