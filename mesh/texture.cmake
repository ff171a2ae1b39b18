# The process-wide texture cache.
add_library(zv_mesh_texture STATIC ${CMAKE_CURRENT_SOURCE_DIR}/texture_cache.cpp)
target_include_directories(zv_mesh_texture PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zv_mesh_texture PUBLIC zv_framework zv_d3dx_image PRIVATE zv_warnings)
