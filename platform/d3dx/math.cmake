add_library(zv_d3dx_math STATIC ${CMAKE_CURRENT_SOURCE_DIR}/d3dx_math.cpp)
target_include_directories(zv_d3dx_math PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zv_d3dx_math PRIVATE zv_warnings)
target_link_libraries(zv_d3dx INTERFACE zv_d3dx_math)
