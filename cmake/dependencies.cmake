# Third-party code comes from Debian packages only. Boost (Asio, Beast, JSON, URL) and stb are
# used header-only; libgcrypt and OpenSSL are linked.
find_package(Threads REQUIRED)

if(WIN32)
  # The cross build must not see the host's /usr/include: only the header-only libraries are
  # exposed, through a folder that holds links to them and nothing else.
  set(NORVANE_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party_include)
  file(MAKE_DIRECTORY ${NORVANE_THIRD_PARTY_INCLUDE})
  foreach(dir boost stb)
    file(CREATE_LINK /usr/include/${dir} ${NORVANE_THIRD_PARTY_INCLUDE}/${dir} SYMBOLIC)
  endforeach()
  add_library(norvane_third_party INTERFACE)
  target_include_directories(norvane_third_party SYSTEM INTERFACE ${NORVANE_THIRD_PARTY_INCLUDE}
                                                              ${NORVANE_THIRD_PARTY_INCLUDE}/stb)
  target_compile_definitions(norvane_third_party INTERFACE
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE
    BOOST_ALL_NO_LIB BOOST_JSON_NO_LIB BOOST_URL_NO_LIB)
  # Asio's completion-port scheduler keeps a thread of its own for timers, which costs about 1 MB
  # under Wine: unlike the client's own threads, it keeps what Wine writes on its stack at its
  # start. The local API's few connections are served as well by select.
  target_compile_definitions(norvane_third_party INTERFACE BOOST_ASIO_DISABLE_IOCP)
  find_library(GCRYPT_LIBRARY NAMES libgcrypt.a gcrypt REQUIRED)
  find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a gpg-error REQUIRED)
  find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
  add_library(norvane_gcrypt INTERFACE)
  target_include_directories(norvane_gcrypt SYSTEM INTERFACE ${GCRYPT_INCLUDE_DIR})
  target_link_libraries(norvane_gcrypt INTERFACE ${GCRYPT_LIBRARY} ${GPG_ERROR_LIBRARY} ws2_32)
  target_link_libraries(norvane_third_party INTERFACE ws2_32 mswsock)
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  find_package(OpenSSL 3 REQUIRED)
  add_library(norvane_third_party INTERFACE)
  target_include_directories(norvane_third_party SYSTEM INTERFACE /usr/include/stb)
  target_compile_definitions(norvane_third_party INTERFACE BOOST_ALL_NO_LIB)
  find_library(GCRYPT_LIBRARY gcrypt REQUIRED)
  add_library(norvane_gcrypt INTERFACE)
  target_link_libraries(norvane_gcrypt INTERFACE ${GCRYPT_LIBRARY})
endif()
target_link_libraries(norvane_third_party INTERFACE Threads::Threads)

# GoogleTest is built from Debian's sources so that every preset, the sanitizer builds and the
# Windows cross build included, links a matching copy.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
