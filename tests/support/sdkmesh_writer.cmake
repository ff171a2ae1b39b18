# In-memory SDKMESH and animation files for tests.
add_library(zv_test_sdkmesh STATIC ${CMAKE_CURRENT_LIST_DIR}/sdkmesh_writer.cpp)
target_include_directories(zv_test_sdkmesh PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zv_test_sdkmesh PRIVATE zv_warnings)
