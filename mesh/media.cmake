add_library(zv_mesh_media STATIC ${CMAKE_CURRENT_SOURCE_DIR}/media_search.cpp)
target_include_directories(zv_mesh_media PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zv_mesh_media PUBLIC zv_win32 PRIVATE zv_warnings)
