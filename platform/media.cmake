# Rendering, encoding, file writes and path helpers of the platform layer.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/bmp_image.cc
  ${CMAKE_CURRENT_LIST_DIR}/decoded_render.cc
  ${CMAKE_CURRENT_LIST_DIR}/files.cc
  ${CMAKE_CURRENT_LIST_DIR}/files_async.cc
  ${CMAKE_CURRENT_LIST_DIR}/files_paths.cc
  ${CMAKE_CURRENT_LIST_DIR}/image.cc
  ${CMAKE_CURRENT_LIST_DIR}/image_render.cc
  ${CMAKE_CURRENT_LIST_DIR}/image_vips.cc
  ${CMAKE_CURRENT_LIST_DIR}/media_kind.cc
  ${CMAKE_CURRENT_LIST_DIR}/orc_lock.cc
  ${CMAKE_CURRENT_LIST_DIR}/raw_image.cc
  ${CMAKE_CURRENT_LIST_DIR}/raw_input.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_codecs.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_container.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_date.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_render.cc
  ${CMAKE_CURRENT_LIST_DIR}/webp_image.cc)

# LibRaw's thread-safe build decodes camera RAW files; stb_image's BMP
# decoder is compiled in (bmp_image.cc), from its header alone. LibRaw runs
# its OpenMP loops on GNU libgomp, which raw_image.cc limits to the calling
# thread: linked by name rather than with -fopenmp, which under clang would
# bring a second OpenMP runtime.
pkg_check_modules(LIBRAW REQUIRED libraw_r)
target_include_directories(platform SYSTEM PUBLIC ${LIBRAW_INCLUDE_DIRS})
target_link_libraries(platform PUBLIC ${LIBRAW_LINK_LIBRARIES} gomp)

# liborc, which libvips compiles its vector code with: its compile and free
# are serialised (orc_lock.cc), found in the library after ours with dlsym.
pkg_check_modules(ORC REQUIRED IMPORTED_TARGET orc-0.4)
target_link_libraries(platform PUBLIC PkgConfig::ORC ${CMAKE_DL_LIBS})

# FFmpeg's libraries decode videos' poster frames and read their tags in a
# module of their own, which the program loads when it first meets a video
# (video_codecs.h): linked into it, they and the libraries they bring would
# double every command's start-up time. The program finds the module through
# its run path (see the top-level file).
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec
                  libswscale libavutil)
add_library(lumaroll_video MODULE
  ${CMAKE_CURRENT_LIST_DIR}/video_frame.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_geometry.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_input.cc
  ${CMAKE_CURRENT_LIST_DIR}/video_module.cc)
# Only the entry point is exported: the program's own symbols never bind the
# module's, nor the other way round.
set_target_properties(lumaroll_video PROPERTIES
  PREFIX "" OUTPUT_NAME lumaroll-video
  LIBRARY_OUTPUT_DIRECTORY "${LUMAROLL_BUILD_MODULE_DIR}"
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  # Its libraries are the system's.
  SKIP_BUILD_RPATH ON)
target_link_libraries(lumaroll_video PRIVATE PkgConfig::FFMPEG)
if(NOT LUMAROLL_SANITIZE)
  # A sanitizer's runtime comes from the program; otherwise every symbol the
  # module uses must come from the libraries it names.
  target_link_options(lumaroll_video PRIVATE -Wl,--no-undefined)
endif()
# Whatever links the platform layer can load the module once built.
add_dependencies(platform lumaroll_video)

# Programs the preview and originals benchmarks (bench/) run: previews of
# the files given, and exclusive copies of them.
add_executable(image_perftest ${CMAKE_CURRENT_LIST_DIR}/image_perftest.cc)
target_link_libraries(image_perftest PRIVATE platform)
add_executable(files_perftest ${CMAKE_CURRENT_LIST_DIR}/files_perftest.cc)
target_link_libraries(files_perftest PRIVATE platform)

if(LUMAROLL_TESTS)
  lumaroll_test(platform_image_test ${CMAKE_CURRENT_LIST_DIR}/image_test.cc
                LIBS platform)
  lumaroll_test(platform_image_vips_test
                ${CMAKE_CURRENT_LIST_DIR}/image_vips_test.cc LIBS platform)
  pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
  add_library(platform_test_dng STATIC ${CMAKE_CURRENT_LIST_DIR}/test_dng.cc)
  target_link_libraries(platform_test_dng PUBLIC PkgConfig::TIFF)
  lumaroll_test(platform_raw_image_test
                ${CMAKE_CURRENT_LIST_DIR}/raw_image_test.cc
                LIBS platform platform_test_dng)
  lumaroll_test(platform_raw_input_test
                ${CMAKE_CURRENT_LIST_DIR}/raw_input_test.cc LIBS platform)
  lumaroll_test(platform_bmp_image_test
                ${CMAKE_CURRENT_LIST_DIR}/bmp_image_test.cc
                LIBS platform_testing)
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
