// The pictures, style sheet and script of the pages, compiled into the program from
// resources/web (the build generates the table).
#pragma once

#include <cstddef>
#include <string_view>

namespace webframework {

struct Asset {
    std::string_view name; // file name, e.g. "page.css"
    std::string_view contentType;
    std::string_view data;
};

// The asset of that file name, or null.
const Asset* findAsset(std::string_view name);

namespace detail {
// Defined in the generated source.
extern const Asset kAssets[];
extern const std::size_t kAssetCount;
} // namespace detail

} // namespace webframework
