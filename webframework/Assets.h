// The pictures, style sheets, scripts and fonts of the pages, compiled into the program from
// resources/web (the build generates the table with make_web_assets.py, compressed there once).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webframework {

struct Asset {
    std::string_view name; // file name, e.g. "page.css"
    std::string_view contentType;
    std::string_view data;
    std::string_view gzip; // data gzip'd; empty where that saves nothing (a picture)
    std::string_view brotli; // data in Brotli; empty where that saves nothing over gzip
    std::string_view etag; // "..." from the content: a new build of other content has another
};

// The asset of that file name, or null.
const Asset* findAsset(std::string_view name);

// The address of the asset that never changes, "/assets/NAME?v=TAG": a browser keeps what it
// got from there without asking again. A name that is no asset gets its plain address.
std::string assetUrl(std::string_view name);

namespace detail {
// Defined in the generated source.
extern const Asset kAssets[];
extern const std::size_t kAssetCount;
} // namespace detail

} // namespace webframework
