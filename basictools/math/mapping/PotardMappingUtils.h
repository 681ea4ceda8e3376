#pragma once

#include "basictools/math/mapping/PotardMappingVariant.h"
#include "basictools/math/mapping/ValueMapping.h"

#include <cstdint>
#include <string>

namespace Quorvel::MappingTools::PotardMappingUtils
{

// Builds the curve of `type` in `variant` (replacing what it held), order and centre being the type's shape numbers:
//   0, 1 linear; 2 X (power); 3 InvX (power); 4 Exp (k); 5 BipolarExp (k); 6 BipolarX (power);
//   7 BipolarVariableCenterInvPow (power, centre); 8 PotA; 9 EnveloppeTime; 10 MixerTime; 11 VuMeter;
//   12 Harmonic (H); 13 reverse; 14 PiecewiseLinear (knee); 15 Inverse (min, max); 16 StToFreq (F0, span + 1).
// Throws CException "Potard Mapping not found." for any other type, and InversePotardMapping's errors unchanged; the
// variant is unchanged when it throws.
void MakePotardMapping(PotardMappingVariant& variant, PotardMappingType type, float order, float centre);

// Fills a holder: the engine's form of ValueMapping::Init. `precision` goes to both precisions (the engine passes
// -1), a1 and a2 are the curve's order and centre. Type 0 forces the range to 0..1.
void MakePotardMapping(ValueMapping& mapping, PotardMappingType type, int32_t precision, float min, float max, float a1,
                       float a2);

// Builds a holder from a mapping tag "Type(Order,Center)" such as Exp(3,0.5): both precisions set to `precision`,
// the range min..max, both flags cleared. Type names are compared exactly: "PotA", "EnveloppeTime", "MixerTime" and
// "VuMeter" ignore their parentheses; the others are "linear", "reverse", "X", "InvX", "Exp", "BipolarExp",
// "BipolarX", "BipolarVariableCenterInvPow", "Harmonic", "PiecewiseLinear", "Inverse" and "StToFreq".
// Throws CException "Potard Mapping not found " + tag for an unknown name, ParseMappingTag's error for unreadable
// numbers and InversePotardMapping's errors; the holder is unchanged when it throws.
void CreateMapping(ValueMapping& out, const std::string& tag, int32_t precision, float min, float max);

// Reads the numbers of a tag "Type(Order,Center)": without "(" order 1 and centre 0.5; the text between the last "("
// and the tag's last character (dropped, whatever it is) holds the order, or the order and the centre separated by
// the last ","; a missing centre is 0.5. Each number may have leading blanks and trailing characters.
// Throws CException "Not well formed mapping tag " + tag + " - Expected: Type(Order,Center), where order is a float
// and type can be X,InvX,Exp,BipolarExp,BipolarX" when a number is missing, unreadable, out of float range or not
// finite.
void ParseMappingTag(const std::string& tag, float& order, float& centre);

} // namespace Quorvel::MappingTools::PotardMappingUtils
