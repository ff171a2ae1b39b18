# The Windows build (MinGW-w64 or MSVC): the program and the tools that need
# only Direct3D 11, on the system's Win32, Direct3D 11, DXGI, XInput and HLSL
# compiler. platform/dxgi (the format table) and platform/d3dx stay ours; the
# rest of platform/ is not built.
add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601)
if(MSVC)
  add_compile_options(/utf-8 /permissive-)
elseif(MINGW)
  # The C++ run time goes into the executables, so they import system DLLs only.
  add_link_options(-static)
endif()

# The host layer's targets, standing for the system libraries here. XInput is
# loaded by name at run time, as on Linux.
add_library(zv_win32 INTERFACE)
add_library(zv_d3d11 INTERFACE)
target_link_libraries(zv_d3d11 INTERFACE zv_win32 d3d11 dxgi)
add_library(zv_xinput INTERFACE)

# stb is header-only: the project's own copy (third_party/stb, from Debian's
# package) unless a folder of another is given, so a Windows build needs no
# download.
set(ZV_STB_DIR ${PROJECT_SOURCE_DIR}/third_party/stb CACHE PATH
    "Folder holding stb_image.h and stb_image_write.h")
set(zv_stb_include ${CMAKE_BINARY_DIR}/stb-include)
# Copied on their own: the folder beside them may hold the build machine's C headers.
foreach(header stb_image.h stb_image_write.h)
  if(NOT EXISTS ${ZV_STB_DIR}/${header})
    message(FATAL_ERROR "ZV_STB_DIR: ${ZV_STB_DIR} holds no ${header}")
  endif()
  configure_file(${ZV_STB_DIR}/${header} ${zv_stb_include}/stb/${header} COPYONLY)
endforeach()
add_library(zv_stb INTERFACE)
target_include_directories(zv_stb SYSTEM INTERFACE ${zv_stb_include})
link_libraries(zv_stb)

set(ZV_RUN_DIR ${CMAKE_BINARY_DIR}/run)
file(MAKE_DIRECTORY ${ZV_RUN_DIR} ${ZV_RUN_DIR}/media)

foreach(dir platform/dxgi platform/d3dx framework mesh camera render app shaders tools/zivivev-capture)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endforeach()
# Multi-configuration generators (Visual Studio) would put the programs in a
# per-configuration folder, away from the effect they read from the current one.
foreach(program zivivev zivivev-capture)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY $<1:${ZV_RUN_DIR}>)
  endif()
endforeach()

# The default model is converted by the Linux build from a Debian package; a
# Windows build copies a converted one into its run folder when given one.
set(ZV_MODEL_FILE "" CACHE FILEPATH "hebe.sdkmesh to copy into run/media")
if(ZV_MODEL_FILE)
  add_custom_command(
    OUTPUT ${ZV_RUN_DIR}/media/hebe.sdkmesh
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ZV_MODEL_FILE} ${ZV_RUN_DIR}/media/hebe.sdkmesh
    DEPENDS ${ZV_MODEL_FILE}
    COMMENT "Copying the default model into the run folder")
  add_custom_target(default_model ALL DEPENDS ${ZV_RUN_DIR}/media/hebe.sdkmesh)
endif()
