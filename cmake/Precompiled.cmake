# Precompiled headers for the targets whose translation units spend their first seconds in the
# same large headers: Boost.Beast and Asio (and OpenSSL through Beast's TLS stream) for the
# server's libraries, GoogleTest for the tests. A target's headers are compiled once for it, and
# every unit of the target starts from them; what the units compile to is the same.
#   pellidor_precompile(TARGET [BEAST] [TLS] [GTEST])
# ccache keeps the precompiled headers and the units that use them (its sloppiness settings in
# cmake/CompilerCache.cmake). -DPELLIDOR_PRECOMPILED_HEADERS=OFF compiles every unit from its
# own includes, as a check that each names what it uses.
option(PELLIDOR_PRECOMPILED_HEADERS "Precompile the large third-party headers" ON)

function(pellidor_precompile target)
  cmake_parse_arguments(arg "BEAST;TLS;GTEST" "" "" ${ARGN})
  if(NOT PELLIDOR_PRECOMPILED_HEADERS OR NOT TARGET ${target})
    return()
  endif()
  set(headers)
  if(arg_BEAST)
    list(APPEND headers <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/beast/core.hpp>
                        <boost/beast/http.hpp>)
  endif()
  if(arg_TLS)
    list(APPEND headers <boost/beast/ssl.hpp>)
  endif()
  if(arg_GTEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
