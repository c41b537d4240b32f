/*
 * Searches the generated table linearly by exact, case-sensitive name and returns a pointer into
 * it.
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

} // namespace webframework
