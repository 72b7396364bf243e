# The photo library of the platform layer: values and JSON, the library
# interface, the folder library, the memory library and the EXIF date reader.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/exif_date.cc
  ${CMAKE_CURRENT_LIST_DIR}/folder_library.cc
  ${CMAKE_CURRENT_LIST_DIR}/library.cc
  ${CMAKE_CURRENT_LIST_DIR}/library_names.cc
  ${CMAKE_CURRENT_LIST_DIR}/memory_library.cc
  ${CMAKE_CURRENT_LIST_DIR}/value.cc)

if(LUMAROLL_TESTS)
  lumaroll_test(platform_value_test ${CMAKE_CURRENT_LIST_DIR}/value_test.cc
                LIBS platform)
  lumaroll_test(platform_folder_library_test
                ${CMAKE_CURRENT_LIST_DIR}/folder_library_test.cc
                ${CMAKE_CURRENT_LIST_DIR}/exif_date_test.cc
                LIBS platform)
endif()
