# Download endpoints and digests are build settings: checked here, once, so that a bad value
# fails the configure step instead of reaching a bash command line.
#
# On Linux the Wine settings default to empty: the runtime they point at is a macOS build.

set(_tolvan_default_wine_index "")
set(_tolvan_default_wine_fallback "")
set(_tolvan_default_wine_sha "")
if(APPLE)
  set(_tolvan_default_wine_index "https://github.com/Gcenx/macOS_Wine_builds/releases/tag/9.0")
  set(_tolvan_default_wine_fallback "https://github.com/Gcenx/macOS_Wine_builds/releases/download/9.0/wine-stable-9.0-osx64.tar.xz")
  set(_tolvan_default_wine_sha "9b0356a2b840a06facd69bb77901fe7cfe1d424510afc319418a44984ee41136")
endif()

set(TOLVAN_WINE_INDEX_URL "${_tolvan_default_wine_index}" CACHE STRING "Page listing Wine runtime archives")
set(TOLVAN_WINE_FALLBACK_URL "${_tolvan_default_wine_fallback}" CACHE STRING "Wine runtime archive used when the index has no link")
set(TOLVAN_WINE_ARCHIVE_SHA256 "${_tolvan_default_wine_sha}" CACHE STRING "SHA-256 of the Wine runtime archive")
set(TOLVAN_STEAM_INSTALLER_URL "https://cdn.cloudflare.steamstatic.com/client/installer/SteamSetup.exe" CACHE STRING "Windows Steam installer")
set(TOLVAN_STEAM_INSTALLER_SHA256 "7d3654531c32d941b8cae81c4137fc542172bfa9635f169cb392f245a0a12bcb" CACHE STRING "SHA-256 of the Windows Steam installer")

function(_tolvan_check_url name)
  set(value "${${name}}")
  if(value STREQUAL "")
    return()
  endif()
  if(NOT value MATCHES "^https?://[^ \t\r\n\"'`\\\\]+$")
    message(FATAL_ERROR "${name} must be an http or https URL without white space or quotes, got: ${value}")
  endif()
endfunction()

function(_tolvan_check_sha name)
  set(value "${${name}}")
  if(value STREQUAL "")
    return()
  endif()
  if(NOT value MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "${name} must be 64 hexadecimal digits, got: ${value}")
  endif()
  string(LENGTH "${value}" len)
  if(NOT len EQUAL 64)
    message(FATAL_ERROR "${name} must be 64 hexadecimal digits, got ${len} characters")
  endif()
endfunction()

_tolvan_check_url(TOLVAN_WINE_INDEX_URL)
_tolvan_check_url(TOLVAN_WINE_FALLBACK_URL)
_tolvan_check_sha(TOLVAN_WINE_ARCHIVE_SHA256)
_tolvan_check_url(TOLVAN_STEAM_INSTALLER_URL)
_tolvan_check_sha(TOLVAN_STEAM_INSTALLER_SHA256)

# A digest without its URL, or the other way round, would leave a download that can never pass
# its check (or one that is never checked); say so now rather than at the user's first click.
function(_tolvan_check_pair url_name sha_name)
  if(("${${url_name}}" STREQUAL "") AND NOT ("${${sha_name}}" STREQUAL ""))
    message(FATAL_ERROR "${sha_name} is set but ${url_name} is empty: set both or neither")
  endif()
  if(NOT ("${${url_name}}" STREQUAL "") AND ("${${sha_name}}" STREQUAL ""))
    message(FATAL_ERROR "${url_name} is set but ${sha_name} is empty: set both or neither")
  endif()
endfunction()

_tolvan_check_pair(TOLVAN_WINE_FALLBACK_URL TOLVAN_WINE_ARCHIVE_SHA256)
_tolvan_check_pair(TOLVAN_STEAM_INSTALLER_URL TOLVAN_STEAM_INSTALLER_SHA256)
if(NOT (TOLVAN_WINE_INDEX_URL STREQUAL "") AND (TOLVAN_WINE_FALLBACK_URL STREQUAL ""))
  message(FATAL_ERROR "TOLVAN_WINE_INDEX_URL is set but TOLVAN_WINE_FALLBACK_URL is empty: the index alone cannot be checked")
endif()
