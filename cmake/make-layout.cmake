# Lays out, below VOK_PREFIX, what the program expects beside its binary:
# the exec directory with one entry per built-in command, the templates and
# the documentation directories. Run with cmake -P; see install-layout.cmake
# for the variables.
set(exec_dir "${VOK_PREFIX}/${VOK_EXEC_SUBDIR}")
file(MAKE_DIRECTORY "${exec_dir}")

# Relative from the exec directory to the program, so that the tree can be
# moved as a whole.
file(RELATIVE_PATH to_program "${exec_dir}" "${VOK_PREFIX}/${VOK_BIN_SUBDIR}/${VOK_PROGRAM_NAME}")
file(STRINGS "${VOK_WORDS_FILE}" command_words)
foreach(word IN LISTS command_words)
  set(entry "${exec_dir}/vok-${word}${VOK_EXE_SUFFIX}")
  if(IS_SYMLINK "${entry}" OR EXISTS "${entry}")
    file(REMOVE "${entry}")
  endif()
  # A link where the file system has them; a copy of the program otherwise.
  file(CREATE_LINK "${to_program}" "${entry}" RESULT link_status SYMBOLIC)
  if(NOT link_status EQUAL 0)
    file(COPY_FILE "${VOK_PREFIX}/${VOK_BIN_SUBDIR}/${VOK_PROGRAM_NAME}" "${entry}")
  endif()
endforeach()

set(template_dir "${VOK_PREFIX}/${VOK_TEMPLATE_SUBDIR}")
file(REMOVE_RECURSE "${template_dir}")
file(MAKE_DIRECTORY "${template_dir}")
file(COPY "${VOK_TEMPLATE_SOURCE}/" DESTINATION "${template_dir}")

string(REPLACE ":" ";" doc_subdirs "${VOK_DOC_SUBDIRS}")
foreach(subdir IN LISTS doc_subdirs)
  file(MAKE_DIRECTORY "${VOK_PREFIX}/${subdir}")
endforeach()
