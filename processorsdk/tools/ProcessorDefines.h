#pragma once

#include <cstdint>

// Build-level helpers shared by the engine library and the plug-in.
//
// Everything under processorsdk/tools is a binary contract between two separately built deliverables: the engine
// library (libtessaroProcessor.so) and the plug-in that opens it at run time. Record layouts are pinned with
// static_asserts next to each declaration; virtual operations are called by slot, so their declaration order must
// never change. New operations go into a new interface level at the end of a chain.

// Marks the engine library's exported C entry points (the rest of each deliverable is built with hidden visibility).
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEL_PROCESSOR_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define QUORVEL_PROCESSOR_EXPORT extern "C"
#endif

// A record that is also read through a pointer to another record type with the same leading fields (the description
// fields of the processor are read through a view at the start of the polymorphic Info_V6 record). The attribute keeps
// the optimiser from assuming that the two views never overlap.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEL_PROCESSOR_MAY_ALIAS __attribute__((may_alias))
#else
#define QUORVEL_PROCESSOR_MAY_ALIAS
#endif

// offsetof on the polymorphic records: supported by GCC and Clang for classes without virtual bases, but flagged by
// -Winvalid-offsetof because such classes are not standard-layout. Used only to pin layouts at compile time.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEL_PROCESSOR_BEGIN_LAYOUT_CHECKS                                                                          \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")
#define QUORVEL_PROCESSOR_END_LAYOUT_CHECKS _Pragma("GCC diagnostic pop")
#else
#define QUORVEL_PROCESSOR_BEGIN_LAYOUT_CHECKS
#define QUORVEL_PROCESSOR_END_LAYOUT_CHECKS
#endif

namespace Quorvel::Processor
{

// Interface version of the processors this code base builds: selects the version 8/9 process entry on the host.
inline constexpr uint32_t kProcessorInterfaceVersion = 9;

// Parameter id of an unset parameter change or data packet (all bits set).
inline constexpr uint32_t kInvalidParameterId = 0xFFFFFFFFu;

} // namespace Quorvel::Processor
