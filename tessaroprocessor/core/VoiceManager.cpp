#include "tessaroprocessor/core/VoiceManager.h"

namespace Quorvel::dsp
{

// The synth's voice manager is compiled once, here.
template class IVoiceManager<1, VoiceInfoT<NoteInfo>, true>;

} // namespace Quorvel::dsp
