# Rendering, encoding, file writes and path helpers of the platform layer.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/files.cc
  ${CMAKE_CURRENT_LIST_DIR}/files_async.cc
  ${CMAKE_CURRENT_LIST_DIR}/files_paths.cc
  ${CMAKE_CURRENT_LIST_DIR}/image.cc
  ${CMAKE_CURRENT_LIST_DIR}/image_render.cc
  ${CMAKE_CURRENT_LIST_DIR}/image_vips.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_date.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_frame.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_input.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_render.cc)

# FFmpeg's libraries decode videos' poster frames and read their dates.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec
                  libswscale libavutil)
target_link_libraries(platform PUBLIC PkgConfig::FFMPEG)

# Programs the preview and originals benchmarks (bench/) run: previews of
# the files given, and exclusive copies of them.
add_executable(image_perftest ${CMAKE_CURRENT_LIST_DIR}/image_perftest.cc)
target_link_libraries(image_perftest PRIVATE platform)
add_executable(files_perftest ${CMAKE_CURRENT_LIST_DIR}/files_perftest.cc)
target_link_libraries(files_perftest PRIVATE platform)

if(LUMAROLL_TESTS)
  lumaroll_test(platform_image_test ${CMAKE_CURRENT_LIST_DIR}/image_test.cc
                LIBS platform)
  # Test support: videos the ffmpeg program writes.
  add_library(platform_video_testing STATIC
    ${CMAKE_CURRENT_LIST_DIR}/video_fixtures.cc)
  lumaroll_test(platform_video_test ${CMAKE_CURRENT_LIST_DIR}/video_test.cc
                LIBS platform platform_video_testing)
  lumaroll_test(platform_files_test ${CMAKE_CURRENT_LIST_DIR}/files_test.cc
                LIBS platform)
  lumaroll_test(platform_files_paths_test
                ${CMAKE_CURRENT_LIST_DIR}/files_paths_test.cc LIBS platform)
  lumaroll_test(platform_files_async_test
                ${CMAKE_CURRENT_LIST_DIR}/files_async_test.cc LIBS platform)
endif()
