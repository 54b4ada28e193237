# Writes VOK_INDEX, the source of the HTML index: each page of VOK_DOC_PAGES
# (joined with ':') linked by its name, with the summary line under its
# title. Run with cmake -P.
string(REPLACE ":" ";" pages "${VOK_DOC_PAGES}")
set(text "==============\nThe vok manual\n==============\n\n")
foreach(source IN LISTS pages)
  get_filename_component(page "${source}" NAME_WE)
  # The first lines of a page: its name between rules of '=', then its
  # summary between rules of '-'.
  file(STRINGS "${source}" head LIMIT_COUNT 8)
  set(words)
  foreach(line IN LISTS head)
    if(NOT line MATCHES "^[-=]*$")
      list(APPEND words "${line}")
    endif()
  endforeach()
  list(LENGTH words count)
  if(count LESS 2)
    message(FATAL_ERROR "${source} does not begin with its name and summary")
  endif()
  list(GET words 1 summary)
  string(APPEND text "`${page} <${page}.html>`__\n    ${summary}\n\n")
endforeach()
file(WRITE "${VOK_INDEX}" "${text}")
