# How the project's Windows binaries are linked.

# The threads library that the C++ runtime builds on, as a DLL with
# RELEASE_RUNTIME links it: a copy whose heap calls go to the DLL's own
# heap (MorlThreads* in common/threads_heap.cpp), destroyed at unload.
# The library never frees what it keeps for the process's life: a state
# block for each thread that used it, the inner part of each static mutex.
# The copy is named as the driver asks for it (-lpthread), in a folder
# searched first.
find_library(MORL_WINPTHREAD_ARCHIVE NAMES libwinpthread.a REQUIRED)
find_program(MORL_MINGW_OBJCOPY i686-w64-mingw32-objcopy REQUIRED)
set(MORL_PRIVATE_THREADS_DIR ${CMAKE_BINARY_DIR}/private-threads)
set(MORL_PRIVATE_THREADS_ARCHIVE ${MORL_PRIVATE_THREADS_DIR}/libpthread.a)
set(_morl_heap_calls)
foreach(call malloc calloc realloc free strdup)
    string(SUBSTRING ${call} 0 1 first)
    string(TOUPPER ${first} first)
    string(SUBSTRING ${call} 1 -1 rest)
    list(APPEND _morl_heap_calls --redefine-sym _${call}=_MorlThreads${first}${rest})
endforeach()
add_custom_command(OUTPUT ${MORL_PRIVATE_THREADS_ARCHIVE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${MORL_PRIVATE_THREADS_DIR}
    COMMAND ${MORL_MINGW_OBJCOPY} ${_morl_heap_calls} ${MORL_WINPTHREAD_ARCHIVE}
            ${MORL_PRIVATE_THREADS_ARCHIVE}
    DEPENDS ${MORL_WINPTHREAD_ARCHIVE}
    COMMENT "Copying the threads library with its heap calls renamed")
add_custom_target(morl_private_threads DEPENDS ${MORL_PRIVATE_THREADS_ARCHIVE})

# morl_windows_binary(<target> [STRIPPED] [STDCALL_FIXUP] [RELEASE_RUNTIME]
#                     [LINK_OPTIONS <option>...])
#
# Links the toolchain's runtimes into the binary (-static), so that it
# needs only system DLLs beside it.
#   LINK_OPTIONS   more options, right after -static.
#   STDCALL_FIXUP  a DLL whose .def file names stdcall functions without
#                  their decoration: the linker binds each name to its
#                  decorated symbol without a warning.
#   STRIPPED       a binary that users run: its symbols are left out of a
#                  Release build.
#   RELEASE_RUNTIME  a DLL with the C++ runtime and the threads library in
#                  it: its entry point gives back at unload what they take
#                  at each load (common/runtime_release.cpp), so that it can
#                  be loaded and freed any number of times in one process.
function(morl_windows_binary target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "STRIPPED;STDCALL_FIXUP;RELEASE_RUNTIME" "" "LINK_OPTIONS")
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "morl_windows_binary: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    set(options -static ${ARG_LINK_OPTIONS})
    if(ARG_STDCALL_FIXUP)
        list(APPEND options -Wl,--enable-stdcall-fixup)
    endif()
    if(ARG_STRIPPED)
        list(APPEND options $<$<CONFIG:Release>:-s>)
    endif()
    if(ARG_RELEASE_RUNTIME)
        target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/common/runtime_release.cpp
                                         ${PROJECT_SOURCE_DIR}/common/threads_heap.cpp)
        add_dependencies(${target} morl_private_threads)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${MORL_PRIVATE_THREADS_ARCHIVE})
        list(APPEND options -L${MORL_PRIVATE_THREADS_DIR})
        # The stdcall name as the objects spell it; LLD drops the leading
        # underscore of an i386 entry itself.
        list(APPEND options -Wl,-e,_ModuleEntry@12)
    endif()
    target_link_options(${target} PRIVATE ${options})
endfunction()

# morl_com_server(<target> [STRIPPED])
#
# An in-process COM server: a DLL named as its target is, with no "lib"
# in front, whose .def file exports the server's entry points. COM loads
# and frees it as often as a host's apartments come and go.
function(morl_com_server target)
    set_target_properties(${target} PROPERTIES PREFIX "")
    morl_windows_binary(${target} STDCALL_FIXUP RELEASE_RUNTIME ${ARGN})
endfunction()
