# Shader compilation: HLSL to SPIR-V through shaderc, plus the container the
# Direct3D layer reads the compiled code from.
if(WIN32)
  # On Windows the system's HLSL compiler (D3DCOMPILER_47.dll) makes DXBC.
  add_library(zv_d3dx_compile STATIC ${CMAKE_CURRENT_SOURCE_DIR}/shader_compile_d3dcompiler.cpp)
  target_include_directories(zv_d3dx_compile PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(zv_d3dx_compile PUBLIC zv_d3d11 d3dcompiler PRIVATE zv_warnings)
  target_link_libraries(zv_d3dx INTERFACE zv_d3dx_compile)
  return()
endif()

add_library(zv_shader_container STATIC ${CMAKE_CURRENT_SOURCE_DIR}/shader_container.cpp)
target_include_directories(zv_shader_container PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zv_shader_container PRIVATE zv_warnings)

# Debian's libshaderc.so leaves glslang's symbols unresolved, so the static
# shaderc_combined is linked together with glslang's own static libraries.
find_package(Threads REQUIRED)
find_package(glslang CONFIG REQUIRED)
find_library(ZV_SHADERC_LIBRARY NAMES shaderc_combined REQUIRED)
find_path(ZV_SHADERC_INCLUDE_DIR shaderc/shaderc.h REQUIRED)

add_library(zv_spirv STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/spirv_module.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/spirv_reflect.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/spirv_rewrite.cpp)
target_include_directories(zv_spirv PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zv_spirv PUBLIC zv_shader_container PRIVATE zv_warnings)

add_library(zv_d3dx_compile STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/blob.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shader_compile.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shader_compile_isolated.cpp)
target_include_directories(zv_d3dx_compile PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(zv_d3dx_compile SYSTEM PRIVATE ${ZV_SHADERC_INCLUDE_DIR})
target_link_libraries(zv_d3dx_compile
  PUBLIC zv_shader_container zv_spirv zv_win32
  PRIVATE ${ZV_SHADERC_LIBRARY} glslang::SPIRV glslang::glslang glslang::HLSL Threads::Threads
  zv_warnings)

target_link_libraries(zv_d3dx INTERFACE zv_d3dx_compile zv_shader_container)
