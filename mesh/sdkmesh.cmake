# The SDKMESH loader: records, validation, CSdkMesh, frames and hierarchy draw.
# material_textures.cpp belongs to the texture step; it is built here because
# it defines a CSdkMesh member.
add_library(zv_mesh STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/sdkmesh_validate.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sdk_mesh_load.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sdk_mesh_bounds.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sdk_mesh_frames.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/material_textures.cpp)
target_include_directories(zv_mesh PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zv_mesh PUBLIC zv_mesh_media zv_win32 PRIVATE zv_warnings)
foreach(lib zv_d3d11 zv_mesh_texture)
  if(TARGET ${lib})
    target_link_libraries(zv_mesh PUBLIC ${lib})
  endif()
endforeach()
