# cmake -DTREE_DOT=PATH [-DDOT=PATH] -P check_pictures.cmake
#
# Runs tree_dot (which exits 1 when a scenario's tree is not what the balance
# rule gives) for every picture, and checks that each graph draws exactly its
# scenario's nodes, one `k<key> [` line each. With DOT, Graphviz must also
# accept every graph.
set(expected_pictures
  bulk-chain 15 bulk-balanced 15
  partial-before 18 partial-after 18
  rebuild-start 12 rebuild-vine 12 rebuild-folded 12)

execute_process(COMMAND ${TREE_DOT} RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tree_dot failed (${status}): ${errors}")
endif()
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" listed "${listing}")

set(names)
set(list ${expected_pictures})
while(list)
  list(POP_FRONT list name count)
  list(APPEND names ${name})
  execute_process(COMMAND ${TREE_DOT} ${name} RESULT_VARIABLE status OUTPUT_VARIABLE graph ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tree_dot ${name} failed (${status}): ${errors}")
  endif()
  # Counted through a marker: a list of strings holding '[' would not split.
  string(REGEX REPLACE "\n  k[0-9]+ \\[" "\n@node@" marked "${graph}")
  string(REGEX MATCHALL "@node@" node_lines "${marked}")
  list(LENGTH node_lines drawn)
  if(NOT drawn EQUAL count)
    message(FATAL_ERROR "${name}: ${drawn} nodes drawn, ${count} expected")
  endif()
  if(DOT)
    file(WRITE ${name}.dot "${graph}")
    execute_process(COMMAND ${DOT} -Tcanon ${name}.dot RESULT_VARIABLE status
                    OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT status EQUAL 0 OR errors)
      message(FATAL_ERROR "${name}: dot refuses the graph (${status}): ${errors}")
    endif()
  endif()
endwhile()
if(NOT listed STREQUAL names)
  message(FATAL_ERROR "tree_dot lists '${listed}', expected '${names}'")
endif()
