# The header-only libraries of the tools, as zv_cli11 (CLI11, command lines)
# and zv_nlohmann_json (nlohmann-json, the tools' JSON): their CMake packages
# where there are some (Debian's on Linux, vcpkg's and the like on Windows),
# otherwise the headers from ZV_HEADER_LIBRARIES_DIR.
add_library(zv_cli11 INTERFACE)
add_library(zv_nlohmann_json INTERFACE)
find_package(CLI11 2.1 CONFIG QUIET)
find_package(nlohmann_json 3.10 CONFIG QUIET)
if(NOT CLI11_FOUND OR NOT nlohmann_json_FOUND)
  # A MinGW cross build finds no packages of the build machine: Debian's
  # headers are taken from /usr/include, each library's folder copied on its
  # own so that the machine's C headers beside them never are.
  set(ZV_HEADER_LIBRARIES_DIR /usr/include CACHE PATH
      "Folder holding CLI/CLI.hpp and nlohmann/json.hpp")
  set(zv_header_libraries ${CMAKE_BINARY_DIR}/header-libraries)
  foreach(library CLI nlohmann)
    if(NOT EXISTS ${ZV_HEADER_LIBRARIES_DIR}/${library})
      message(FATAL_ERROR "ZV_HEADER_LIBRARIES_DIR: ${ZV_HEADER_LIBRARIES_DIR} holds no ${library}/ "
                          "(Debian: libcli11-dev, nlohmann-json3-dev)")
    endif()
    file(COPY ${ZV_HEADER_LIBRARIES_DIR}/${library} DESTINATION ${zv_header_libraries})
  endforeach()
endif()
if(CLI11_FOUND)
  target_link_libraries(zv_cli11 INTERFACE CLI11::CLI11)
else()
  target_include_directories(zv_cli11 SYSTEM INTERFACE ${zv_header_libraries})
endif()
if(nlohmann_json_FOUND)
  target_link_libraries(zv_nlohmann_json INTERFACE nlohmann_json::nlohmann_json)
else()
  target_include_directories(zv_nlohmann_json SYSTEM INTERFACE ${zv_header_libraries})
endif()
