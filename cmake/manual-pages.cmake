# The manual: every page of doc/ (reStructuredText, one file a page, named
# by its page: doc/vok-add.rst is "vok help add") becomes a manual page in
# share/man/man1 and an HTML page in share/doc/vok, staged in the build
# tree and installed beside the program. The converters are docutils'
# rst2man and rst2html5 (Debian's python3-docutils). A new page is one new
# file in doc/: the build finds it, and the HTML index lists it.
set(VOK_DOC_SOURCE_DIR "${CMAKE_SOURCE_DIR}/doc")

# Each format: its directory, its file suffix and its converter.
set(VOK_man_SUBDIR "share/man/man1")
set(VOK_man_SUFFIX ".1")
find_program(VOK_man_CONVERTER rst2man)
set(VOK_html_SUBDIR "share/doc/vok")
set(VOK_html_SUFFIX ".html")
find_program(VOK_html_CONVERTER rst2html5)
if(NOT VOK_man_CONVERTER OR NOT VOK_html_CONVERTER)
  message(FATAL_ERROR "rst2man and rst2html5 make vok's manual and are missing: "
                      "install python3-docutils (scripts/install-deps build does)")
endif()

file(GLOB VOK_DOC_PAGES CONFIGURE_DEPENDS "${VOK_DOC_SOURCE_DIR}/vok*.rst")
file(GLOB VOK_DOC_INCLUDES CONFIGURE_DEPENDS "${VOK_DOC_SOURCE_DIR}/include/*.rst")

# A problem that docutils reports (a warning or worse) fails the build,
# rather than leave a page that shows the markup.
set(converter_options --halt=warning --no-generator --no-datestamp --no-source-link)

set(VOK_man_PAGES)
set(VOK_html_PAGES)
foreach(source IN LISTS VOK_DOC_PAGES)
  get_filename_component(page "${source}" NAME_WE)
  foreach(format IN ITEMS man html)
    set(directory "${VOK_STAGE_DIR}/${VOK_${format}_SUBDIR}")
    set(output "${directory}/${page}${VOK_${format}_SUFFIX}")
    add_custom_command(OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${directory}"
      COMMAND "${VOK_${format}_CONVERTER}" ${converter_options} "${source}" "${output}"
      DEPENDS "${source}" ${VOK_DOC_INCLUDES}
      COMMENT "Manual: ${page}${VOK_${format}_SUFFIX}"
      VERBATIM)
    list(APPEND VOK_${format}_PAGES "${output}")
  endforeach()
endforeach()

# The HTML index: every page with its one-line summary, made from the pages
# themselves when the build runs.
set(index_source "${CMAKE_BINARY_DIR}/doc-index.rst")
set(index_page "${VOK_STAGE_DIR}/${VOK_html_SUBDIR}/index.html")
string(REPLACE ";" ":" joined_pages "${VOK_DOC_PAGES}")
add_custom_command(OUTPUT "${index_source}"
  COMMAND ${CMAKE_COMMAND} "-DVOK_DOC_PAGES=${joined_pages}" "-DVOK_INDEX=${index_source}"
          -P "${CMAKE_SOURCE_DIR}/cmake/doc-index.cmake"
  DEPENDS ${VOK_DOC_PAGES} "${CMAKE_SOURCE_DIR}/cmake/doc-index.cmake"
  COMMENT "Index of the HTML pages"
  VERBATIM)
add_custom_command(OUTPUT "${index_page}"
  COMMAND "${VOK_html_CONVERTER}" ${converter_options} "${index_source}" "${index_page}"
  DEPENDS "${index_source}" ${VOK_html_PAGES}
  COMMENT "Manual: index.html"
  VERBATIM)

add_custom_target(vok_manual ALL DEPENDS ${VOK_man_PAGES} ${VOK_html_PAGES} "${index_page}")

install(FILES ${VOK_man_PAGES} DESTINATION ${VOK_man_SUBDIR})
install(FILES ${VOK_html_PAGES} "${index_page}" DESTINATION ${VOK_html_SUBDIR})
