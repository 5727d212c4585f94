# kestrix_layer(NAME DEPENDS lib...) builds the folder's sources into the library kx_NAME.
# Sources are collected by pattern so that work on different topics of a layer never edits
# the same list.
# A layer names every layer whose headers it includes (kx_<layer>), and only layers built before
# it; the test "layers" checks the includes against these lists.
function(kestrix_layer name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  foreach(dependency ${ARG_DEPENDS})
    if(dependency MATCHES "^kx_" AND NOT TARGET ${dependency})
      message(FATAL_ERROR "Layer ${name} uses ${dependency}, which is not built before it")
    endif()
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(kx_${name} STATIC ${sources} ${headers})
  target_include_directories(kx_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(kx_${name} PUBLIC ${ARG_DEPENDS})
  set_target_properties(kx_${name} PROPERTIES AUTOMOC ON)
endfunction()

# kestrix_tests(NAME DEPENDS lib...) builds the folder's test sources into one GoogleTest program.
function(kestrix_tests name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE kx_testsupport ${ARG_DEPENDS})
  set_target_properties(${name}_tests PROPERTIES AUTOMOC ON)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()
