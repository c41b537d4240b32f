# Writes OUTPUT, a C++ source with the table of webframework::findAsset, from the files in
# ASSET_DIR and the files of EXTRA_ASSETS ("name=path|name=path", files from outside the tree
# served under a name of their own). Run as:
#   cmake -DASSET_DIR=... -DEXTRA_ASSETS=... -DOUTPUT=... -P EmbedAssets.cmake
file(GLOB files LIST_DIRECTORIES false "${ASSET_DIR}/*")
list(SORT files)
set(assets "")
foreach(path ${files})
  get_filename_component(name "${path}" NAME)
  list(APPEND assets "${name}=${path}")
endforeach()
if(EXTRA_ASSETS)
  string(REPLACE "|" ";" extra "${EXTRA_ASSETS}")
  list(APPEND assets ${extra})
endif()
set(arrays "")
set(entries "")
set(index 0)
foreach(asset ${assets})
  string(FIND "${asset}" "=" equals)
  string(SUBSTRING "${asset}" 0 ${equals} name)
  math(EXPR start "${equals} + 1")
  string(SUBSTRING "${asset}" ${start} -1 path)
  get_filename_component(ext "${name}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  if(ext STREQUAL ".css")
    set(type "text/css; charset=windows-1252")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=windows-1252")
  elseif(ext STREQUAL ".jpg" OR ext STREQUAL ".jpeg")
    set(type "image/jpeg")
  elseif(ext STREQUAL ".png")
    set(type "image/png")
  elseif(ext STREQUAL ".gif")
    set(type "image/gif")
  elseif(ext STREQUAL ".svg")
    set(type "image/svg+xml")
  elseif(ext STREQUAL ".ico")
    set(type "image/x-icon")
  elseif(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".json")
    set(type "application/json; charset=utf-8")
  elseif(ext STREQUAL ".ttf")
    set(type "font/ttf")
  elseif(ext STREQUAL ".txt")
    set(type "text/plain; charset=utf-8")
  else()
    continue()
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char asset${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    { \"${name}\", \"${type}\", std::string_view(asset${index}, ${size}) },\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from resources/web by EmbedAssets.cmake; do not edit.
#include \"webframework/Assets.h\"

namespace webframework::detail {
namespace {
${arrays}} // namespace

const Asset kAssets[] = {
${entries}    { {}, {}, {} },
};
const std::size_t kAssetCount = ${index};

} // namespace webframework::detail
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
