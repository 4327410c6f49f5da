# The test programs of celkit's backends (see the top CMakeLists.txt): each
# deflate backend the platform has, and the SHA-256 celkit was built with.
# They need nothing but the backend, zlib and GoogleTest, so the Windows
# build's tests include this file too and run them under Wine (CNG there).
# The includer registers the programs, listed in celkit_backend_tests, as
# its tests are registered.
set(celkit_backend_tests)
foreach(backend zlib libdeflate)
  if(TARGET celkit_deflate_${backend})
    add_executable(deflate_${backend}_test ${CMAKE_CURRENT_LIST_DIR}/deflate_backend_test.cpp)
    target_link_libraries(deflate_${backend}_test PRIVATE celkit_deflate_${backend} ZLIB::ZLIB GTest::gtest_main)
    target_include_directories(deflate_${backend}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
    list(APPEND celkit_backend_tests deflate_${backend}_test)
  endif()
endforeach()
add_executable(sha256_test ${CMAKE_CURRENT_LIST_DIR}/sha256_test.cpp)
target_link_libraries(sha256_test PRIVATE celkit_sha256 GTest::gtest_main)
list(APPEND celkit_backend_tests sha256_test)
