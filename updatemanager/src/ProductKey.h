#pragma once

#include <string>
#include <tuple>

namespace Quorvel::UpdateManager
{

// A product everywhere in the updater: its SKU and its kind ("soft", "firmware" or "manual").
struct ProductKey
{
    std::string sku;
    std::string type;

    bool operator<(const ProductKey& other) const { return std::tie(sku, type) < std::tie(other.sku, other.type); }
    bool operator==(const ProductKey& other) const = default;
};

} // namespace Quorvel::UpdateManager
