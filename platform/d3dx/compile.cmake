# Shader compilation: HLSL to SPIR-V through shaderc, written into the
# container of platform/shader that the Direct3D layer reads.
if(WIN32)
  # On Windows the system's HLSL compiler (D3DCOMPILER_47.dll) makes DXBC.
  add_library(zv_d3dx_compile STATIC ${CMAKE_CURRENT_SOURCE_DIR}/shader_compile_d3dcompiler.cpp)
  target_include_directories(zv_d3dx_compile PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zv_d3dx_compile PUBLIC zv_d3d11 d3dcompiler PRIVATE zv_warnings)
  target_link_libraries(zv_d3dx INTERFACE zv_d3dx_compile)
  return()
endif()

# Debian's libshaderc.so leaves glslang's symbols unresolved, so the static
# shaderc_combined is linked together with glslang's own static libraries.
find_package(Threads REQUIRED)
find_package(glslang CONFIG REQUIRED)
find_library(ZV_SHADERC_LIBRARY NAMES shaderc_combined REQUIRED)
find_path(ZV_SHADERC_INCLUDE_DIR shaderc/shaderc.h REQUIRED)

# The compiled-shader cache: SHA-256 from libcrypto; its key names the
# compiler's versions, read from the packages' metadata.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZV_SHADERC_PC REQUIRED shaderc_combined)
pkg_check_modules(ZV_SPIRV_TOOLS_PC REQUIRED SPIRV-Tools)
add_library(zv_shader_cache STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/content_hash.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shader_cache.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shader_cache_entry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shader_cache_key.cpp)
target_include_directories(zv_shader_cache PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(zv_shader_cache PRIVATE
  ZV_SHADERC_VERSION="${ZV_SHADERC_PC_VERSION}"
  ZV_SPIRV_TOOLS_VERSION="${ZV_SPIRV_TOOLS_PC_VERSION}")
target_link_libraries(zv_shader_cache
  PUBLIC zv_shader_container zv_spirv zv_win32
  PRIVATE OpenSSL::Crypto zv_warnings)
# glslang's version header only.
target_include_directories(zv_shader_cache SYSTEM PRIVATE
  $<TARGET_PROPERTY:glslang::glslang,INTERFACE_INCLUDE_DIRECTORIES>)

add_library(zv_d3dx_compile STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/blob.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shader_compile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shader_compile_isolated.cpp)
target_include_directories(zv_d3dx_compile PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(zv_d3dx_compile SYSTEM PRIVATE ${ZV_SHADERC_INCLUDE_DIR})
target_link_libraries(zv_d3dx_compile
  PUBLIC zv_shader_container zv_spirv zv_win32 zv_shader_cache
  PRIVATE ${ZV_SHADERC_LIBRARY} glslang::SPIRV glslang::glslang glslang::HLSL Threads::Threads
  zv_isolation zv_warnings)

target_link_libraries(zv_d3dx INTERFACE zv_d3dx_compile zv_shader_container)
