# Preview sizes from photo headers, which tell whether an export is current.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/jpeg_header.cc
  ${CMAKE_CURRENT_LIST_DIR}/preview_size.cc)

if(LUMAROLL_TESTS)
  lumaroll_test(platform_preview_size_test
                ${CMAKE_CURRENT_LIST_DIR}/preview_size_test.cc
                ${CMAKE_CURRENT_LIST_DIR}/jpeg_header_test.cc
                LIBS platform_testing platform_video_testing
                platform_test_dng)
endif()
