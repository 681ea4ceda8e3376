#pragma once

// Product features switched on and off by the file "features.xml":
//
//   <features>
//       <feature name="A"/>                  enabled for every product
//       <product name="Mono">                entries for the product "Mono"
//           <feature name="A" enable="false"/>
//           <feature name="B"/>
//       </product>
//   </features>
//
// "enable" is one of 0, 1, false, true (absent: enabled). The entries for every
// product come first, then those of each matching product element in document
// order; later entries override earlier ones. A product element matches when its
// name equals the product name ignoring case, or the product name without a
// trailing " V<digits>" version suffix ("Mono V2" matches "Mono").

#include "basictools/XmlTools.h"

#include <tsl/hopscotch_set.h>

#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

struct SFeatureNameHash
{
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>()(name); }
};

// A set of feature names; comparison is exact (case-sensitive, byte for byte).
using FeatureSet = tsl::hopscotch_set<std::string, SFeatureNameHash, std::equal_to<>>;

// The process-wide set of enabled feature names. Empty until the first
// ReadFeaturesFile; each read replaces it whole. Queries take the shared lock,
// the replacement the exclusive one.
class EnabledFeatures
{
public:
    static EnabledFeatures& Get();

    bool Contains(std::string_view name) const;
    void Replace(FeatureSet&& names);
    // The enabled names, sorted (diagnostics and tests).
    std::vector<std::string> GetNames() const;

private:
    EnabledFeatures() = default;

    mutable std::shared_mutex mLock;
    FeatureSet mNames;
};

// Reads the features file for the product and replaces EnabledFeatures. A
// missing or empty file gives the empty set silently; a file that does not
// parse, or an invalid "enable" value, logs "Failed to read <path>: <reason>"
// (category "", level error) and gives the empty set.
void ReadFeaturesFile(const std::string& path, std::string_view productName);

// ReadFeaturesFile with "features.xml" of the Shared folder (Quorvel::Resources).
// Without a Shared folder the set is emptied as for a missing file.
void ReadSharedFeaturesFile(std::string_view productName);

// Applies the "feature" children of `element` to the set: adds enabled names,
// removes disabled ones. Elements without "name" are skipped; an invalid
// "enable" throws Quorvel::CException. A null element changes nothing.
void AddFeatures(FeatureSet& features, const xml_tools::Node* element);

// Whether the name is in EnabledFeatures (exact comparison).
bool IsFeatureEnabled(std::string_view name);

// Whether a "product" element named `elementName` applies to the product.
bool ProductNameMatches(std::string_view elementName, std::string_view productName);
