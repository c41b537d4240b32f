/*
 * Searches the generated asset table by exact name and builds addresses that carry the content's
 * tag.
 */
#include "webframework/Assets.h"

namespace webframework {

const Asset* findAsset(std::string_view name)
{
    for (std::size_t i = 0; i < detail::kAssetCount; ++i) {
        if (detail::kAssets[i].name == name)
            return &detail::kAssets[i];
    }
    return nullptr;
}

std::string assetUrl(std::string_view name)
{
    std::string url = "/assets/" + std::string(name);
    // Cuts the etag's quotes: "ab12" adds ?v=ab12; a tag without content adds nothing.
    if (const Asset* asset = findAsset(name); asset && asset->etag.size() > 2)
        url += "?v=" + std::string(asset->etag.substr(1, asset->etag.size() - 2));
    return url;
}

} // namespace webframework
