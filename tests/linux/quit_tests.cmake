# A host that quits without DSBye or DMBye while the audio thread mixes, as most games do: it
# returns from main, exits, or unloads the library and exits, many times over. Run on the build
# users get: a sanitizer's own exit order hides the race.
add_executable(velmora_quit_host ${CMAKE_CURRENT_LIST_DIR}/quit_host.c)
target_link_libraries(velmora_quit_host PRIVATE ${CMAKE_DL_LIBS})
foreach(_mode sound music both)
  add_test(NAME linux.quit_without_bye.${_mode}
    COMMAND ${CMAKE_COMMAND} -DHOST=$<TARGET_FILE:velmora_quit_host>
            -DLIBRARY=$<TARGET_FILE:velmora> -DMODE=${_mode} -DRUNS=14
            -DWORKDIR=${PROJECT_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/quit_test.cmake)
  set_tests_properties(linux.quit_without_bye.${_mode} PROPERTIES LABELS linux TIMEOUT 300
    ENVIRONMENT SDL_AUDIODRIVER=dummy)
endforeach()
