# Every library of the program, found once. Areas link the interface target
# orvel_deps so a new source file never needs a change here.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS url)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(LibArchive REQUIRED)

pkg_check_modules(ORVEL_PKGS REQUIRED IMPORTED_TARGET
  gtk+-3.0
  webkit2gtk-4.1
  libsoup-3.0
  re2
  sqlite3
  libbrotlienc
  libbrotlidec
  libsystemd
  sdbus-c++
  alsa
  libpulse
  opus
  ogg
  libopusenc
  opusfile
  flac
  x11
  xext
  xcb
  xcb-record
  xcb-xtest
  xtst
  xi
  xkbcommon
  xkbcommon-x11
  wayland-client
  ayatana-appindicator3-0.1
  libnotify
  libzstd
  icu-uc
  libpng
)
find_library(XDO_LIBRARY xdo REQUIRED)

add_library(orvel_deps INTERFACE)
target_link_libraries(orvel_deps INTERFACE
  PkgConfig::ORVEL_PKGS
  Threads::Threads
  Boost::boost Boost::url
  CURL::libcurl
  OpenSSL::SSL OpenSSL::Crypto
  nlohmann_json::nlohmann_json
  fmt::fmt
  SQLiteCpp
  LibArchive::LibArchive
  ${XDO_LIBRARY}
  dl
)
target_compile_definitions(orvel_deps INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_HAS_CO_AWAIT
  ORVEL_VERSION_TEXT="${ORVEL_VERSION_TEXT}"
)
