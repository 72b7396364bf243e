# The image and resource managers of the platform layer, over the library's
# asset data, and their scripted test doubles.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/album_order.cc
  ${CMAKE_CURRENT_LIST_DIR}/image_manager.cc
  ${CMAKE_CURRENT_LIST_DIR}/recent_album_fetch.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_ahead.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_estimate.cc
  ${CMAKE_CURRENT_LIST_DIR}/render_jobs.cc
  ${CMAKE_CURRENT_LIST_DIR}/resource_manager.cc)

if(LUMAROLL_TESTS)
  # Test support: managers that answer scripted failures, and images made
  # and read back with libvips. Also used by the bridge's tests.
  add_library(platform_testing STATIC
    ${CMAKE_CURRENT_LIST_DIR}/scripted_managers.cc
    ${CMAKE_CURRENT_LIST_DIR}/test_images.cc)
  target_link_libraries(platform_testing PUBLIC platform)

  lumaroll_test(platform_managers_test
                ${CMAKE_CURRENT_LIST_DIR}/image_manager_test.cc
                ${CMAKE_CURRENT_LIST_DIR}/resource_manager_test.cc
                LIBS platform_testing)
  lumaroll_test(platform_render_ahead_test
                ${CMAKE_CURRENT_LIST_DIR}/render_ahead_test.cc
                ${CMAKE_CURRENT_LIST_DIR}/render_jobs_test.cc
                LIBS platform_testing)
endif()
