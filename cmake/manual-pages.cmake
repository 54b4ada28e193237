# The manual: every page of doc/ (reStructuredText, one file a page, named
# by its page: doc/vok-add.rst is "vok help add") becomes a manual page in
# share/man/man1 and an HTML page in share/doc/vok, staged in the build
# tree and installed beside the program. The converters are docutils'
# rst2man and rst2html5 (Debian's python3-docutils). A new page is one new
# file in doc/: the build finds it, and the HTML index lists it.
set(VOK_DOC_SOURCE_DIR "${CMAKE_SOURCE_DIR}/doc")
set(VOK_MAN_SUBDIR "share/man/man1")
set(VOK_HTML_SUBDIR "share/doc/vok")

find_program(VOK_RST2MAN rst2man)
find_program(VOK_RST2HTML rst2html5)
if(NOT VOK_RST2MAN OR NOT VOK_RST2HTML)
  message(FATAL_ERROR "rst2man and rst2html5 make vok's manual and are missing: "
                      "install python3-docutils (scripts/install-deps build does)")
endif()

file(GLOB VOK_DOC_PAGES CONFIGURE_DEPENDS "${VOK_DOC_SOURCE_DIR}/vok*.rst")
file(GLOB VOK_DOC_INCLUDES CONFIGURE_DEPENDS "${VOK_DOC_SOURCE_DIR}/include/*.rst")

# A problem that docutils reports (a warning or worse) fails the build,
# rather than leave a page that shows the markup.
set(converter_options --halt=warning --no-generator --no-datestamp --no-source-link)

set(man_pages)
set(html_pages)
foreach(source IN LISTS VOK_DOC_PAGES)
  get_filename_component(page "${source}" NAME_WE)
  set(man_page "${VOK_STAGE_DIR}/${VOK_MAN_SUBDIR}/${page}.1")
  set(html_page "${VOK_STAGE_DIR}/${VOK_HTML_SUBDIR}/${page}.html")
  add_custom_command(OUTPUT "${man_page}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VOK_STAGE_DIR}/${VOK_MAN_SUBDIR}"
    COMMAND "${VOK_RST2MAN}" ${converter_options} "${source}" "${man_page}"
    DEPENDS "${source}" ${VOK_DOC_INCLUDES}
    COMMENT "Manual page ${page}.1"
    VERBATIM)
  add_custom_command(OUTPUT "${html_page}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${VOK_STAGE_DIR}/${VOK_HTML_SUBDIR}"
    COMMAND "${VOK_RST2HTML}" ${converter_options} "${source}" "${html_page}"
    DEPENDS "${source}" ${VOK_DOC_INCLUDES}
    COMMENT "HTML page ${page}.html"
    VERBATIM)
  list(APPEND man_pages "${man_page}")
  list(APPEND html_pages "${html_page}")
endforeach()

# The HTML index: every page with its one-line summary, made from the pages
# themselves when the build runs.
set(index_source "${CMAKE_BINARY_DIR}/doc-index.rst")
set(index_page "${VOK_STAGE_DIR}/${VOK_HTML_SUBDIR}/index.html")
string(REPLACE ";" ":" joined_pages "${VOK_DOC_PAGES}")
add_custom_command(OUTPUT "${index_source}"
  COMMAND ${CMAKE_COMMAND} "-DVOK_DOC_PAGES=${joined_pages}" "-DVOK_INDEX=${index_source}"
          -P "${CMAKE_SOURCE_DIR}/cmake/doc-index.cmake"
  DEPENDS ${VOK_DOC_PAGES} "${CMAKE_SOURCE_DIR}/cmake/doc-index.cmake"
  COMMENT "Index of the HTML pages"
  VERBATIM)
add_custom_command(OUTPUT "${index_page}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${VOK_STAGE_DIR}/${VOK_HTML_SUBDIR}"
  COMMAND "${VOK_RST2HTML}" ${converter_options} "${index_source}" "${index_page}"
  DEPENDS "${index_source}"
  COMMENT "HTML page index.html"
  VERBATIM)

add_custom_target(vok_manual ALL DEPENDS ${man_pages} ${html_pages} "${index_page}")

install(FILES ${man_pages} DESTINATION ${VOK_MAN_SUBDIR})
install(FILES ${html_pages} "${index_page}" DESTINATION ${VOK_HTML_SUBDIR})
