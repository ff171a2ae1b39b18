# Shader compilation: HLSL to SPIR-V through shaderc, plus the container the
# Direct3D layer reads the compiled code from.
add_library(zv_shader_container STATIC ${CMAKE_CURRENT_SOURCE_DIR}/shader_container.cpp)
target_include_directories(zv_shader_container PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zv_shader_container PRIVATE zv_warnings)

add_library(zv_d3dx_compile STATIC ${CMAKE_CURRENT_SOURCE_DIR}/blob.cpp)
target_include_directories(zv_d3dx_compile PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zv_d3dx_compile PUBLIC zv_shader_container PRIVATE zv_warnings)

target_link_libraries(zv_d3dx INTERFACE zv_d3dx_compile zv_shader_container)
