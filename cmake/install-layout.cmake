# The installed layout, and the same layout staged inside the build tree.
#
# vok finds its exec directory, its templates and its documentation below
# the installation prefix it lies under (the directory above "bin"), by the
# fixed relative paths below; the program itself knows the same texts. The
# build tree stages a prefix of its own, "stage/", so that a program run
# from the build tree finds everything an installed one finds. The exec
# directory holds one entry per built-in command ("vok-WORD", a link to the
# program), which is what "help -a" lists and what runs a command by its
# dashed name.
include(GNUInstallDirs)

set(VOK_BIN_SUBDIR "bin")
set(VOK_EXEC_SUBDIR "libexec/vok-core")
set(VOK_TEMPLATE_SUBDIR "share/vok-core/templates")
set(VOK_DOC_SUBDIRS "share/doc/vok" "share/man" "share/info")
set(VOK_STAGE_DIR "${CMAKE_BINARY_DIR}/stage")

foreach(subdir IN ITEMS CMAKE_INSTALL_BINDIR)
  if(NOT ${subdir} STREQUAL VOK_BIN_SUBDIR)
    message(WARNING "vok looks for its files relative to '${VOK_BIN_SUBDIR}'; ${subdir}=${${subdir}} will not be found")
  endif()
endforeach()

# Every word of the command table, main and second words alike.
file(STRINGS "${CMAKE_SOURCE_DIR}/cli/command_table.cpp" VOK_TABLE_ROWS REGEX "^ +\\{\"[a-z0-9-]+\", ")
set(VOK_COMMAND_WORDS)
foreach(row IN LISTS VOK_TABLE_ROWS)
  string(REGEX REPLACE "^ +\\{\"([a-z0-9-]+)\".*" "\\1" word "${row}")
  list(APPEND VOK_COMMAND_WORDS "${word}")
endforeach()
list(LENGTH VOK_COMMAND_WORDS VOK_COMMAND_COUNT)
if(NOT VOK_COMMAND_COUNT EQUAL 107)
  message(FATAL_ERROR "the command table has ${VOK_COMMAND_COUNT} words, not 107")
endif()

# The words go to the layout script through a file, one a line.
set(VOK_WORDS_FILE "${CMAKE_BINARY_DIR}/command-words.txt")
string(REPLACE ";" "\n" words_text "${VOK_COMMAND_WORDS}")
file(WRITE "${VOK_WORDS_FILE}" "${words_text}\n")

set_target_properties(vok PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VOK_STAGE_DIR}/${VOK_BIN_SUBDIR}")
set_target_properties(vok-repack PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VOK_STAGE_DIR}/${VOK_EXEC_SUBDIR}")
set_target_properties(vok-upload-pack PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VOK_STAGE_DIR}/${VOK_EXEC_SUBDIR}")
set_target_properties(vok-serve PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VOK_STAGE_DIR}/${VOK_EXEC_SUBDIR}")
foreach(helper IN ITEMS vok-merge-resolve vok-merge-octopus vok-local-changes vok-interactive-staging vok-submodule)
  set_target_properties(${helper} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${VOK_STAGE_DIR}/${VOK_EXEC_SUBDIR}")
endforeach()

# Lists reach the layout script joined with ':'.
string(REPLACE ";" ":" joined_docs "${VOK_DOC_SUBDIRS}")
set(VOK_LAYOUT_SCRIPT "${CMAKE_SOURCE_DIR}/cmake/make-layout.cmake")
set(VOK_LAYOUT_ARGS
  -DVOK_PROGRAM_NAME=vok${CMAKE_EXECUTABLE_SUFFIX}
  -DVOK_EXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}
  -DVOK_WORDS_FILE=${VOK_WORDS_FILE}
  -DVOK_BIN_SUBDIR=${VOK_BIN_SUBDIR}
  -DVOK_EXEC_SUBDIR=${VOK_EXEC_SUBDIR}
  -DVOK_TEMPLATE_SUBDIR=${VOK_TEMPLATE_SUBDIR}
  -DVOK_DOC_SUBDIRS=${joined_docs}
  -DVOK_TEMPLATE_SOURCE=${CMAKE_SOURCE_DIR}/refs/init/templates)

add_custom_target(vok_stage ALL
  COMMAND ${CMAKE_COMMAND} -DVOK_PREFIX=${VOK_STAGE_DIR} ${VOK_LAYOUT_ARGS} -P ${VOK_LAYOUT_SCRIPT}
  DEPENDS vok
  COMMENT "Staging the installed layout in ${VOK_STAGE_DIR}"
  VERBATIM)

install(TARGETS vok RUNTIME DESTINATION ${VOK_BIN_SUBDIR})
install(TARGETS vok-repack RUNTIME DESTINATION ${VOK_EXEC_SUBDIR})
install(TARGETS vok-upload-pack RUNTIME DESTINATION ${VOK_EXEC_SUBDIR})
install(TARGETS vok-serve RUNTIME DESTINATION ${VOK_EXEC_SUBDIR})
install(TARGETS vok-merge-resolve vok-merge-octopus vok-local-changes vok-interactive-staging vok-submodule RUNTIME DESTINATION ${VOK_EXEC_SUBDIR})
if(TARGET codepage)
  install(TARGETS codepage RUNTIME DESTINATION ${VOK_BIN_SUBDIR})
endif()
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\"
    \"-DVOK_PREFIX=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\"
    -DVOK_PROGRAM_NAME=vok${CMAKE_EXECUTABLE_SUFFIX}
    -DVOK_EXE_SUFFIX=${CMAKE_EXECUTABLE_SUFFIX}
    -DVOK_WORDS_FILE=${VOK_WORDS_FILE}
    -DVOK_BIN_SUBDIR=${VOK_BIN_SUBDIR}
    -DVOK_EXEC_SUBDIR=${VOK_EXEC_SUBDIR}
    -DVOK_TEMPLATE_SUBDIR=${VOK_TEMPLATE_SUBDIR}
    -DVOK_DOC_SUBDIRS=${joined_docs}
    -DVOK_TEMPLATE_SOURCE=${CMAKE_SOURCE_DIR}/refs/init/templates
    -P \"${VOK_LAYOUT_SCRIPT}\"
    RESULT_VARIABLE layout_status)
  if(NOT layout_status EQUAL 0)
    message(FATAL_ERROR \"could not lay out the exec directory and templates\")
  endif()
")
