# Image information and texture loading: our DDS reader, stb_image for the
# common formats, the filters for resizing and mip generation, and many files
# loaded at once on a pool of threads.
add_library(zv_d3dx_image STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/block_reuse.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/dds_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_decode.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_filter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_format.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_load.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_stb.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/texture_batch.cpp)
target_include_directories(zv_d3dx_image PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zv_d3dx_image PUBLIC zv_win32 zv_dxgi_format PRIVATE zv_warnings)
target_link_libraries(zv_d3dx INTERFACE zv_d3dx_image)
